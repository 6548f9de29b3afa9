// TApplication: the program's application object. It carries the title
// shown in the task bar and on error boxes, and the program-wide way of
// reporting errors: an event handler that raises an EError (or any other
// exception) ends there, and the default error box shows the message; the
// program then goes on with the state it had. Every handler runs through
// Guarded; a signal is wired to its handler with ConnectGuarded.
#pragma once

#include <QApplication>
#include <QObject>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    static TApplication* Instance();

    QString Title; // the program's title (ProgramTitle) unless set otherwise

    // Shows the default error box for a message: the message with a full stop
    // added by the usual rule, under the application's title, error icon, one
    // OK button.
    void ShowException(const QString& message);

    // Shows the error of the exception being handled; call inside catch (...).
    static void HandleException();

    // Tests replace the error box with a hook that receives the box's text.
    using TErrorBoxHook = std::function<void(const QString& text)>;
    static void SetErrorBoxHook(TErrorBoxHook hook);

    // Asks a question with "Sí" and "No" under the application's title;
    // true for "Sí". Tests answer it with a hook that receives the question.
    static bool Ask(const QString& question);
    using TQuestionHook = std::function<bool(const QString& question)>;
    static void SetQuestionHook(TQuestionHook hook);

    // The last line of defence: an exception that escapes an event handler
    // is shown the same way instead of ending the program.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs one event handler: an error ends it and is shown by the error box.
template <class F>
void Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        TApplication::HandleException();
    }
}

// Wires a signal to a handler of the receiver that runs guarded.
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection ConnectGuarded(const Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)())
{
    return QObject::connect(sender, signal, receiver,
                            [receiver, handler] { Guarded([&] { (receiver->*handler)(); }); });
}
