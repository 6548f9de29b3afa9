// Platform (the core's): what differs between the systems the program runs
// on, as far as the core needs it, lives here and only here: where the
// program and its settings are, how a settings file is written and replaced,
// the user's number separators, and a hint for large buffers. What the
// windows need of the system lives in ui/Platform.
#pragma once

#include <QChar>
#include <QString>
#include <cstddef>

namespace Platform {

// Line ending of a settings file the program creates.
#ifdef Q_OS_WIN
inline constexpr const char NewLine[] = "\r\n";
#else
inline constexpr const char NewLine[] = "\n";
#endif

// The name of the program's folder in the user's configuration folder.
inline constexpr const char SettingsFolderName[] = "cubrix";

// The folder of the running executable, without a trailing separator.
QString ExecutableFolder();

// Tests run the program's windows against a folder of their own.
void SetExecutableFolderForTests(const QString& folder);

// The folder of the settings file. A Config.dat beside the executable is the
// settings file, whether or not it can be written (a copy unpacked anywhere
// keeps its settings with it). Without one, the executable's folder when the
// program may write there; for a program installed where users cannot write,
// the program's folder in the user's configuration folder
// (~/.config/cubrix), whatever name the program was started under.
QString SettingsFolder();

// Gives a freshly written file (open as fd) the owner, group and mode of the
// file it is about to replace. The owner and group are kept as far as the
// system lets this user set them.
void KeepOwnership(int fd, const QString& replacedFile);

// The user's decimal and thousands separators from the regional settings;
// '.' and ',' when they cannot be read.
QChar LocaleDecimalSeparator();
QChar LocaleThousandSeparator();

// Tells the system that a freshly allocated, not yet written buffer of many
// megabytes will be filled in full (on Linux: back it with huge pages, so
// filling it takes a few hundred page faults rather than tens of thousands).
// Only a hint; harmless where the system has no such thing.
void HintLargeBuffer(void* data, std::size_t size);

} // namespace Platform
