/*
 * Reports errors and asks yes-or-no questions for the whole program. An exception caught by notify
 * or by Guarded goes to HandleException, which turns it into a message and passes it to
 * ShowException. Two process-wide hooks, when set, take the place of the boxes, so no window
 * opens.
 */
#include "Application.h"

#include "ProgramInfo.h"
#include "base/Error.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
TApplication::TErrorBoxHook GErrorBoxHook;
TApplication::TQuestionHook GQuestionHook;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv), Title(QLatin1String(ProgramTitle)) {}

TApplication* TApplication::Instance()
{
    // Null when no application object exists or it is of another class, so callers check the
    // result.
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

void TApplication::SetQuestionHook(TQuestionHook hook)
{
    GQuestionHook = std::move(hook);
}

bool TApplication::Ask(const QString& question)
{
    if (GQuestionHook)
        return GQuestionHook(question);
    TApplication* app = Instance();
    QMessageBox box(QMessageBox::Question, app ? app->Title : QLatin1String(ProgramTitle), question,
                    QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    // Escape or closing the box counts as No, and No is also the default button.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void TApplication::HandleException()
{
    QString message;
    try {
        // Rethrows the current exception to sort it by type; outside a catch block this would end
        // the program. bad_alloc must come before its base std::exception to get its own text.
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
        // The sender is told the event was handled.
        return true;
    }
}
