#include "Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTranslator>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <cstdint>
#include <sys/mman.h>
#endif

namespace Platform {

static QString GExecutableFolderForTests;

QString ExecutableFolder()
{
    return GExecutableFolderForTests.isEmpty() ? QCoreApplication::applicationDirPath() : GExecutableFolderForTests;
}

void SetExecutableFolderForTests(const QString& folder)
{
    GExecutableFolderForTests = folder;
}

QString SettingsFolder()
{
    const QString beside = ExecutableFolder();
    if (QFileInfo::exists(beside + QStringLiteral("/Config.dat")) || QFileInfo(beside).isWritable())
        return beside;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (own.isEmpty() || !QDir().mkpath(own))
        return beside;
    return own;
}

void KeepOwnership(int fd, const QString& replacedFile)
{
#ifdef Q_OS_UNIX
    struct stat old {};
    if (fd < 0 || ::stat(QFile::encodeName(replacedFile).constData(), &old) != 0)
        return;
    // Without the rights to give the file away, it stays the writer's; the
    // mode is set after, as a change of owner may clear some of its bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
#else
    // Nothing to copy on Windows: the new file takes its folder's access
    // rights, as the old one did.
    (void)fd;
    (void)replacedFile;
#endif
}

bool OpenAddress(const QString& url)
{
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
    for (const QString& candidate : {beside, installed}) {
        for (const char* suffix : {".so", ".dll", ".dylib"}) {
            if (QFileInfo::exists(candidate + QLatin1String(suffix)))
                return candidate + QLatin1String(suffix);
        }
    }
    return beside;
}

void PrepareWebEngine()
{
#ifdef Q_OS_UNIX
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

static QChar FirstOr(const QString& text, QChar fallback)
{
    return text.isEmpty() ? fallback : text.front();
}

QChar LocaleDecimalSeparator()
{
    return FirstOr(QLocale::system().decimalPoint(), u'.');
}

QChar LocaleThousandSeparator()
{
    return FirstOr(QLocale::system().groupSeparator(), u',');
}

void HintLargeBuffer(void* data, std::size_t size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    // Only whole 2 MiB pages inside the buffer can be huge.
    constexpr std::uintptr_t Huge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + Huge - 1) & ~(Huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(Huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace Platform
