// Platform (the windows'): what differs between the systems the program
// runs on, as far as the windows need it, lives here and only here: what
// counts as a program, opening an address and starting a program, the news
// panel's plugin and web engine, the system dialogs' translations and the
// interface's typeface. What the core needs lives in base/Platform.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// Whether a program can be any file marked executable (Unix) rather than only
// a file named *.exe: the program pickers then show both.
#ifdef Q_OS_WIN
inline constexpr bool ProgramsByPermission = false;
#else
inline constexpr bool ProgramsByPermission = true;
#endif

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

} // namespace Platform
