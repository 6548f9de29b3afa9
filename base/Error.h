// Error: the program's one exception type, at the bottom of the core. Every
// failure is raised as an EError carrying the message the user will read;
// the error box (ui/Application) shows it. Nothing here depends on the rest
// of the program.
#pragma once

#include <QString>
#include <exception>
#include <string>

// The program's error. The message is what the default error box shows.
class EError : public std::exception {
public:
    explicit EError(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// The text the default error box shows for a message: a full stop is added
// when the last character has a higher character code than the full stop.
QString ErrorBoxText(const QString& message);
