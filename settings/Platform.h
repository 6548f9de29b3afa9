// Platform: everything that differs between the systems the program runs on
// lives here, and only here.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>

namespace Platform {

// Line ending of a settings file the program creates.
#ifdef Q_OS_WIN
inline constexpr const char NewLine[] = "\r\n";
#else
inline constexpr const char NewLine[] = "\n";
#endif

// Whether a program can be any file marked executable (Unix) rather than only
// a file named *.exe: the program pickers then show both.
#ifdef Q_OS_WIN
inline constexpr bool ProgramsByPermission = false;
#else
inline constexpr bool ProgramsByPermission = true;
#endif

// The folder of the running executable, without a trailing separator.
QString ExecutableFolder();

// Tests run the program's windows against a folder of their own.
void SetExecutableFolderForTests(const QString& folder);

// The folder of the settings file. A Config.dat beside the executable is the
// settings file, whether or not it can be written (a copy unpacked anywhere
// keeps its settings with it). Without one, the executable's folder when the
// program may write there; for a program installed where users cannot write,
// the user's own configuration folder.
QString SettingsFolder();

// Gives a freshly written file (open as fd) the owner, group and mode of the
// file it is about to replace. The owner and group are kept as far as the
// system lets this user set them.
void KeepOwnership(int fd, const QString& replacedFile);

// Hands an address to the desktop's default handler; true when it was taken.
bool OpenAddress(const QString& url);

// Starts a program detached, with the given arguments and no shell between;
// true when it started.
bool StartProgram(const QString& program, const QStringList& arguments);

// Where the news panel's plugin lives (beside the executable, or in the
// library folder of an installed program).
QString WebPanelPluginPath();

// Settles what the web engine needs before its first use: Chromium's sandbox
// cannot run for the administrator, so it is turned off then.
void PrepareWebEngine();

// Loads the translations of Qt's own dialogs (file, print, message boxes) for
// the user's language, where the system has them.
void InstallSystemDialogTranslations();

// Makes the windows' typeface available where the system lacks it (Tahoma,
// from Wine's fonts where those are installed).
void RegisterInterfaceFonts();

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
