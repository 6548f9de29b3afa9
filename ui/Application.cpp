#include "Application.h"

#include "ProgramInfo.h"
#include "base/Error.h"

#include <QMessageBox>

namespace {
TApplication::TErrorBoxHook GErrorBoxHook;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv), Title(QLatin1String(ProgramTitle)) {}

TApplication* TApplication::Instance()
{
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::SetErrorBoxHook(TErrorBoxHook hook)
{
    GErrorBoxHook = std::move(hook);
}

void TApplication::ShowException(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (GErrorBoxHook) {
        GErrorBoxHook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Title, text, QMessageBox::Ok, activeWindow());
    box.exec();
}

void TApplication::HandleException()
{
    QString message;
    try {
        throw;
    } catch (const EError& e) {
        message = e.Message();
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unexpected error");
    }
    if (TApplication* app = Instance())
        app->ShowException(message);
    else if (GErrorBoxHook)
        GErrorBoxHook(ErrorBoxText(message));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return true;
    }
}
