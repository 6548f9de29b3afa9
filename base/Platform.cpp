#include "base/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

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
    // The program's own folder of the user's configuration, whatever name
    // the program was started under.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString own = config + u'/' + QLatin1String(SettingsFolderName);
    if (config.isEmpty() || !QDir().mkpath(own))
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
