/*
 * Does the windows' system-dependent work: opening addresses, starting programs, finding the
 * plugin, and preparing the web engine, translations and fonts. The functions keep no state here,
 * but the last three change the whole process: its environment, its translators and its font
 * database. The translator belongs to the application object, which must therefore exist first.
 */
#include "ui/Platform.h"

#include "base/Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTranslator>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Platform {

bool OpenAddress(const QString& url)
{
    // Strict mode makes a malformed address an invalid QUrl instead of letting Qt repair it.
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

bool StartProgram(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

QString WebPanelPluginPath()
{
    const QString folder = ExecutableFolder();
    const QString beside = folder + QStringLiteral("/cubrix_webpanel");
    const QString installed = folder + QStringLiteral("/../lib/cubrix/cubrix_webpanel");
    // The folder beside the executable wins over the library folder, whatever the suffix.
    for (const QString& candidate : {beside, installed}) {
        for (const char* suffix : {".so", ".dll", ".dylib"}) {
            if (QFileInfo::exists(candidate + QLatin1String(suffix)))
                return candidate + QLatin1String(suffix);
        }
    }
    // With no file found the result is still a path, without suffix, not an empty string.
    return beside;
}

void PrepareWebEngine()
{
#ifdef Q_OS_UNIX
    // A value already in the environment is kept, whatever it is.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

void InstallSystemDialogTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void RegisterInterfaceFonts()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Listing the installed families would cost more than the whole window:
    // the file's presence is the test.
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        if (QFileInfo::exists(QLatin1String(file)))
            QFontDatabase::addApplicationFont(QLatin1String(file));
#endif
}

} // namespace Platform
