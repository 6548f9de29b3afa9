// preview_bench: the Preview command on the DVD tab with a 6000 x 4000
// photograph, timed from the command to the preview window shown (its page
// painted), and the repaint of the shown preview at fit scale.
//
//   preview_bench [--runs N] [--repaints N] [--size WxH]
//
// Runs the program's windows on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise; the printer prints to a PDF file in a temporary folder (no
// print queue is needed). Reports each run, then medians, as "key=value".
#include "ui/Application.h"
#include "ui/Icons.h"
#include "app/PictureSlot.h"
#include "printing/Printer.h"
#include "app/MainWindow.h"
#include "preview/PreviewControl.h"
#include "preview/PreviewWindow.h"
#include "settings/Common.h"
#include "base/Platform.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPainter>
#include <QPrinter>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A photograph-like picture: smooth colour fields with grain.
QImage Photograph(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(2024);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x * 255 / size.width() + grain) & 255, (y * 255 / size.height() + grain) & 255,
                           (128 + grain) & 255);
        }
    }
    return image;
}

// Calls back once a widget has finished painting for the first time.
class TFirstPaint : public QObject {
public:
    std::function<void()> OnPainted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && OnPainted) {
            // After this paint event has been handled.
            QTimer::singleShot(0, this, [this] {
                if (auto done = std::exchange(OnPainted, nullptr))
                    done();
            });
        }
        return false;
    }
};

int Usage()
{
    std::fprintf(stderr, "usage: preview_bench [--runs N] [--repaints N] [--size WxH]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    int runs = 5, repaints = 50;
    QSize photoSize(6000, 4000);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--repaints" && i + 1 < args.size())
            repaints = std::max(1, args[++i].toInt());
        else if (args[i] == u"--size" && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(u'x');
            photoSize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            if (photoSize.isEmpty())
                return Usage();
        } else
            return Usage();
    }

    QTemporaryDir dir;
    Platform::SetExecutableFolderForTests(dir.path());
    UpdateFormatSettings();
    IconsModule = new TIconsModule(&app);
    ProgramPrinter();
    MainWindow = new TMainWindow;
    PreviewWindow = new TPreviewWindow(MainWindow);
    ProgramQPrinter()->setOutputFileName(dir.filePath(QStringLiteral("preview.pdf")));
    MainWindow->CaseTabs->setCurrentIndex(1); // DVD
    MainWindow->imgFrontDVD->SetPicture(std::make_unique<TRasterGraphic>(Photograph(photoSize)));
    TPreviewControl* control = PreviewWindow->PreviewControl;

    std::vector<double> shownMs, shownCpu, repaintMs, relayoutMs;
    TFirstPaint firstPaint;
    control->viewport()->installEventFilter(&firstPaint);
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        double cpu0 = 0, shown = 0, cpu = 0;
        firstPaint.OnPainted = [&] {
            shown = clock.nsecsElapsed() / 1e6;
            cpu = CpuMs() - cpu0;
            if (run == runs - 1) {
                // The last run: repaints of the window as shown.
                for (int i = 0; i < repaints; ++i) {
                    QElapsedTimer t;
                    t.start();
                    control->viewport()->repaint();
                    repaintMs.push_back(t.nsecsElapsed() / 1e6);
                }
                // A repaint after a change of size (the page drawn again from
                // its recording at the new scale).
                const QSize size = PreviewWindow->size();
                for (int i = 0; i < 6; ++i) {
                    // Laid out at once: the window is shown.
                    PreviewWindow->resize(size + QSize(i % 2 ? 0 : 40, i % 2 ? 0 : 30));
                    QElapsedTimer t;
                    t.start();
                    control->viewport()->repaint();
                    relayoutMs.push_back(t.nsecsElapsed() / 1e6);
                }
                PreviewWindow->resize(size);
            }
            PreviewWindow->close();
        };
        cpu0 = CpuMs();
        clock.start();
        MainWindow->PreviewAction->trigger();
        shownMs.push_back(shown);
        shownCpu.push_back(cpu);
        std::printf("run=%d preview_to_shown_ms=%.1f preview_to_shown_cpu_ms=%.1f scale=%d reduced_copies=%d\n", run + 1,
                    shown, cpu, control->Scale(), control->PageCount() ? control->Page(0).ProxyCount() : -1);
    }
    std::printf("median preview_to_shown_ms=%.1f preview_to_shown_cpu_ms=%.1f repaint_ms=%.3f repaint_max_ms=%.3f "
                "relayout_repaint_ms=%.1f window=%dx%d viewport=%dx%d scale=%d photo=%dx%d printer_dpi=%d\n",
                Median(shownMs), Median(shownCpu), Median(repaintMs),
                repaintMs.empty() ? 0.0 : *std::max_element(repaintMs.begin(), repaintMs.end()), Median(relayoutMs),
                PreviewWindow->width(), PreviewWindow->height(), control->viewport()->width(),
                control->viewport()->height(), control->Scale(), photoSize.width(), photoSize.height(),
                ProgramQPrinter()->resolution());
    delete MainWindow;
    MainWindow = nullptr;
    PreviewWindow = nullptr;
    FreeProgramPrinter();
    return 0;
}
