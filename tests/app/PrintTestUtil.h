// Helpers of the print and preview tests: a process without print queues,
// modal dialogs answered by kind, and pictures that show how covers use them.
#pragma once

#include "base/Error.h"
#include "pictures/Graphic.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace PrintTest {

// No print queues: the CUPS clients of this process (Qt's printer support
// among them) ask a scheduler whose socket does not exist. Call before Qt
// first asks for printers.
inline void UseNoPrinters(const QString& folder)
{
    qputenv("CUPS_SERVER", (folder + QStringLiteral("/no-scheduler.sock")).toLocal8Bit());
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
}

// The answers waiting for their window.
inline QList<QPointer<QTimer>>& PendingAnswers()
{
    static QList<QPointer<QTimer>> pending;
    return pending;
}

// Answers the next modal window of class T once it is shown (a window of
// another class that is modal meanwhile is left alone); the callback gets it.
// Returns the answer's timer: deleting it withdraws the answer.
template <class T>
QTimer* AnswerModal(std::function<void(T*)> answer, int timeoutMs = 30000)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, started, timeoutMs] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (started->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    PendingAnswers().append(timer);
    return timer;
}

// Withdraws every answer whose window has not come; returns how many there
// were. Call at the end of each test: an answer left over would otherwise
// meet a window of a later test.
inline int WithdrawPendingAnswers()
{
    int pending = 0;
    for (const QPointer<QTimer>& timer : PendingAnswers())
        if (timer && timer->isActive()) {
            ++pending;
            delete timer.data();
        }
    PendingAnswers().clear();
    return pending;
}

// A light picture with a darker cross through its middle: nothing in it is
// near the black of a cutting frame.
inline QImage CrossPicture(QSize size = QSize(300, 300))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(230, 210, 190));
    QPainter p(&image);
    p.fillRect(QRect(size.width() / 2 - 3, 0, 7, size.height()), QColor(170, 170, 200));
    p.fillRect(QRect(0, size.height() / 2 - 3, size.width(), 7), QColor(170, 170, 200));
    return image;
}

// A picture that writes down where it is drawn: itself, the rectangle, and
// the resolution of the device.
struct TDrawCall {
    const TGraphic* Graphic;
    QRect Rect;
    int Dpi;
};

class TSpyGraphic final : public TGraphic {
public:
    explicit TSpyGraphic(std::vector<TDrawCall>* log) : FLog(log) {}
    int Width() const override { return 100; }
    int Height() const override { return 100; }
    void Draw(QPainter& canvas, const QRect& rect) const override
    {
        FLog->push_back({this, rect, canvas.device() ? canvas.device()->logicalDpiY() : 0});
    }

private:
    std::vector<TDrawCall>* FLog;
};

// A picture that cannot draw itself.
class TFailingGraphic final : public TGraphic {
public:
    int Width() const override { return 100; }
    int Height() const override { return 100; }
    void Draw(QPainter&, const QRect&) const override
    {
        throw EError(QStringLiteral("The picture cannot be drawn"));
    }
};

} // namespace PrintTest
