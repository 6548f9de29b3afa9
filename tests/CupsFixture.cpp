#include "CupsFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <cups/cups.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

const QStringList SbinFolders{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")};
const QStringList ServerBinFolders{QStringLiteral("/usr/lib/cups"), QStringLiteral("/usr/libexec/cups"),
                                   QStringLiteral("/usr/local/lib/cups")};
const QString PdfPpd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd");
const QString PdfBackendConfig = QStringLiteral("/etc/cups/cups-pdf.conf");

QString FindTool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, SbinFolders);
    return path;
}

QString ServerBin()
{
    for (const QString& folder : ServerBinFolders)
        if (QFileInfo(folder + QStringLiteral("/backend")).isDir())
            return folder;
    return QString();
}

bool WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) == text.toUtf8().size();
}

void Pause(int ms)
{
    QCoreApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

TCupsFixture::TCupsFixture() : FDir(QDir::tempPath() + QStringLiteral("/cubrix-cups-XXXXXX")) {}

TCupsFixture::~TCupsFixture()
{
    Stop();
    if (!FPdfInstanceConfig.isEmpty()) {
        QFile::remove(FPdfInstanceConfig);
        return;
    }
    const QString out = PdfOutputFolder();
    if (!FOutputFolderExisted && QDir(out).exists() && QDir(out).isEmpty())
        QDir().rmdir(out);
}

bool TCupsFixture::Fail(const QString& message)
{
    FError = message;
    return false;
}

QString TCupsFixture::SocketPath() const
{
    return FDir.filePath(QStringLiteral("cupsd.sock"));
}

bool TCupsFixture::Running() const
{
    return FDaemon && FDaemon->state() == QProcess::Running;
}

QString TCupsFixture::PdfOutputFolder() const
{
    if (!FPdfInstance.isEmpty())
        return FDir.filePath(QStringLiteral("pdf"));
    QString out = QStringLiteral("${HOME}/PDF"); // the backend's own default
    QFile conf(PdfBackendConfig);
    if (conf.open(QIODevice::ReadOnly)) {
        static const QRegularExpression outLine(QStringLiteral("^\\s*Out\\s+(\\S.*?)\\s*$"));
        for (const QByteArray& line : conf.readAll().split('\n')) {
            const QRegularExpressionMatch m = outLine.match(QString::fromLocal8Bit(line));
            if (m.hasMatch())
                out = m.captured(1);
        }
    }
    // ${HOME} is the printing user's home from the user database, not the
    // environment.
    const passwd* user = getpwuid(getuid());
    out.replace(QStringLiteral("${HOME}"), user ? QString::fromLocal8Bit(user->pw_dir) : QDir::homePath());
    return QDir::cleanPath(out);
}

bool TCupsFixture::Start()
{
    if (Running())
        return true;
    if (!FDir.isValid())
        return Fail(QStringLiteral("cannot create a temporary folder: ") + FDir.errorString());
    const QString cupsd = FindTool(QStringLiteral("cupsd"));
    if (cupsd.isEmpty())
        return Fail(QStringLiteral("cupsd is not installed (Debian package cups)"));
    for (const char* tool : {"lpadmin", "lpstat", "pdftoppm", "pdfinfo"})
        if (FindTool(QString::fromLatin1(tool)).isEmpty())
            return Fail(QStringLiteral("%1 is not installed (Debian packages cups-client, poppler-utils)")
                            .arg(QString::fromLatin1(tool)));
    const QString serverBin = ServerBin();
    if (serverBin.isEmpty())
        return Fail(QStringLiteral("no CUPS filter and backend folder found"));
    if (!QFileInfo::exists(serverBin + QStringLiteral("/backend/cups-pdf")) || !QFileInfo::exists(PdfPpd))
        return Fail(QStringLiteral("the cups-pdf backend is not installed (Debian package printer-driver-cups-pdf)"));
    // cupsd runs a backend whose file is private to root (as cups-pdf's is)
    // as root only when cupsd itself runs as root.
    if (geteuid() != 0)
        return Fail(QStringLiteral("the cups-pdf backend needs a scheduler running as root; this test runs as uid %1")
                        .arg(geteuid()));

    // The scheduler drops to the lp user for filters: they must be able to
    // pass through the folder (cupsd sets the spool's own permissions).
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString root = FDir.path();
    for (const char* sub : {"conf/ppd", "spool/tmp", "cache", "state", "log"})
        if (!QDir().mkpath(root + u'/' + QString::fromLatin1(sub)))
            return Fail(QStringLiteral("cannot create %1 in %2").arg(QString::fromLatin1(sub), root));
    if (SocketPath().toLocal8Bit().size() >= 100)
        return Fail(QStringLiteral("the socket path is too long for a local socket: ") + SocketPath());

    const QString cupsdConf = QStringLiteral("# Private scheduler of a Cubrix test: a local socket only, no\n"
                                             "# browsing, no sharing, no web interface.\n"
                                             "LogLevel debug\n"
                                             "Listen %1\n"
                                             "Browsing No\n"
                                             "BrowseLocalProtocols none\n"
                                             "DefaultShared No\n"
                                             "WebInterface No\n"
                                             "DefaultAuthType None\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                             "<Policy default>\n  JobPrivateValues none\n"
                                             "  <Limit All>\n    Order deny,allow\n"
                                             "    Allow all\n  </Limit>\n</Policy>\n")
                                  .arg(SocketPath());
    // No User or Group: cupsd refuses root there and picks lp by itself.
    const QString filesConf = QStringLiteral("ServerRoot %1/conf\n"
                                             "RequestRoot %1/spool\n"
                                             "TempDir %1/spool/tmp\n"
                                             "CacheDir %1/cache\n"
                                             "StateDir %1/state\n"
                                             "AccessLog %1/log/access_log\n"
                                             "ErrorLog %1/log/error_log\n"
                                             "PageLog %1/log/page_log\n"
                                             "Printcap %1/printcap\n"
                                             "ServerBin %2\n"
                                             "FileDevice Yes\n")
                                  .arg(root, serverBin);
    const QString conf = root + QStringLiteral("/conf/cupsd.conf");
    const QString files = root + QStringLiteral("/conf/cups-files.conf");
    if (!WriteText(conf, cupsdConf) || !WriteText(files, filesConf) || !WriteText(root + QStringLiteral("/conf/client.conf"), QStringLiteral("ServerName %1\n").arg(SocketPath())))
        return Fail(QStringLiteral("cannot write the scheduler's configuration in ") + root);

    // Every CUPS client of this process (lpadmin, lpstat, Qt's printer
    // support) talks to the private scheduler and reads no system client
    // configuration.
    qputenv("CUPS_SERVER", SocketPath().toLocal8Bit());
    qputenv("CUPS_SERVERROOT", (root + QStringLiteral("/conf")).toLocal8Bit());
    // The default destination is the private scheduler's, not the user's;
    // and a home of its own, so that the user's ~/.cups/lpoptions (another
    // default printer, options of their own) plays no part.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    const QString home = root + QStringLiteral("/home");
    if (!QDir().mkpath(home + QStringLiteral("/.cups")))
        return Fail(QStringLiteral("cannot make a home in ") + root);
    qputenv("HOME", home.toLocal8Bit());

    FOutputFolderExisted = QFileInfo(PdfOutputFolder()).isDir();
    FDaemon = std::make_unique<QProcess>();
    FDaemon->setProcessChannelMode(QProcess::MergedChannels);
    FDaemon->setStandardOutputFile(root + QStringLiteral("/log/cupsd.out"));
#ifdef Q_OS_LINUX
    // The scheduler ends with the test even when the test crashes.
    FDaemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    FDaemon->start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), conf, QStringLiteral("-s"), files});
    if (!FDaemon->waitForStarted(10000))
        return Fail(QStringLiteral("cupsd did not start: ") + FDaemon->errorString());

    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!Running()) {
            QFile out(root + QStringLiteral("/log/cupsd.out"));
            out.open(QIODevice::ReadOnly);
            return Fail(QStringLiteral("cupsd stopped at once: %1\n%2").arg(QString::fromLocal8Bit(out.readAll()), Log()));
        }
        QString status;
        if (QFileInfo::exists(SocketPath()) && Run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &status)
            && status.contains(QStringLiteral("scheduler is running")))
            return true;
        Pause(100);
    }
    Stop();
    return Fail(QStringLiteral("cupsd did not answer on ") + SocketPath() + u'\n' + Log());
}

void TCupsFixture::Stop()
{
    if (!FDaemon)
        return;
    if (FDaemon->state() != QProcess::NotRunning) {
        FDaemon->terminate();
        if (!FDaemon->waitForFinished(15000)) {
            FDaemon->kill();
            FDaemon->waitForFinished(5000);
        }
    }
    FDaemon.reset();
}

QString TCupsFixture::Log() const
{
    QFile log(FDir.filePath(QStringLiteral("log/error_log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no scheduler log)");
    const QList<QByteArray> lines = log.readAll().split('\n');
    QStringList tail;
    for (qsizetype i = qMax<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
        tail << QString::fromLocal8Bit(lines[i]);
    return tail.join(u'\n');
}

bool TCupsFixture::Run(const QString& program, const QStringList& arguments, QString* output)
{
    const QString path = FindTool(program);
    if (path.isEmpty())
        return Fail(program + QStringLiteral(" is not installed"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path, arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return Fail(program + QStringLiteral(" did not finish"));
    }
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = text;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return Fail(QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(u' '), text.trimmed()));
    return true;
}

bool TCupsFixture::MakePdfInstance()
{
    if (!FPdfInstance.isEmpty())
        return true;
    const QString folder = QFileInfo(PdfBackendConfig).absolutePath();
    // Settings files a crashed test left behind: its process or its folder
    // is gone.
    static const QRegularExpression ownerLine(QStringLiteral("^# Test process (\\d+), folder (\\S.*)$"),
                                              QRegularExpression::MultilineOption);
    for (const QFileInfo& stale :
         QDir(folder).entryInfoList({QStringLiteral("cups-pdf-cubrix*.conf")}, QDir::Files)) {
        QFile file(stale.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch m = ownerLine.match(QString::fromLocal8Bit(file.readAll()));
        if (!m.hasMatch())
            continue;
        const bool ownerGone = kill(pid_t(m.captured(1).toLongLong()), 0) != 0 && errno == ESRCH;
        if (ownerGone || !QFileInfo::exists(m.captured(2)))
            QFile::remove(stale.absoluteFilePath());
    }
    // The instance is named after the fixture's folder (cubrix-cups-XXXXXX).
    const QString unique = QFileInfo(FDir.path()).fileName().section(u'-', -1);
    const QString instance = QStringLiteral("cubrix") + unique;
    const QString config = folder + QStringLiteral("/cups-pdf-") + instance + QStringLiteral(".conf");
    // As the shared settings, but every job into the fixture's folder.
    const QString text = QStringLiteral("# A Cubrix test's virtual PDF printer; removed when the test ends.\n"
                                        "# Test process %1, folder %2\n"
                                        "Out %3\n"
                                        "AnonDirName %3\n"
                                        "Grp lpadmin\n"
                                        "DecodeHexStrings 1\n")
                             .arg(getpid())
                             .arg(FDir.path(), FDir.filePath(QStringLiteral("pdf")));
    if (QFileInfo::exists(config) || !WriteText(config, text))
        return false;
    FPdfInstance = instance;
    FPdfInstanceConfig = config;
    return true;
}

bool TCupsFixture::AddPdfQueue(const QString& name, bool makeDefault, const QString& ppd)
{
    const QString device = QStringLiteral("cups-pdf:/") + (MakePdfInstance() ? FPdfInstance : QString());
    if (!Run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), device,
                                         QStringLiteral("-E"), QStringLiteral("-P"), ppd.isEmpty() ? PdfPpd : ppd}))
        return false;
    return !makeDefault || Run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name});
}

QString TCupsFixture::PdfPpdWithA4Area(const QString& area)
{
    QFile original(PdfPpd);
    if (!original.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read ") + PdfPpd);
        return QString();
    }
    QString text = QString::fromLatin1(original.readAll());
    static const QRegularExpression a4(QStringLiteral("^\\*ImageableArea A4/([^:]*):.*$"),
                                       QRegularExpression::MultilineOption);
    if (!a4.match(text).hasMatch()) {
        Fail(QStringLiteral("no A4 imageable area in ") + PdfPpd);
        return QString();
    }
    text.replace(a4, QStringLiteral("*ImageableArea A4/\\1: \"%1\"").arg(area));
    const QString path = FDir.filePath(QStringLiteral("area-%1.ppd").arg(QString(area).replace(u' ', u'_')));
    if (!WriteText(path, text)) {
        Fail(QStringLiteral("cannot write ") + path);
        return QString();
    }
    return path;
}

QString TCupsFixture::PostScriptOutput(const QString& name) const
{
    return FDir.filePath(QStringLiteral("ps/") + name + QStringLiteral(".ps"));
}

bool TCupsFixture::AddPostScriptQueue(const QString& name)
{
    if (!QDir().mkpath(QFileInfo(PostScriptOutput(name)).absolutePath()))
        return Fail(QStringLiteral("cannot create the folder of ") + PostScriptOutput(name));
    // The PPD of CUPS's own generic PostScript printer (the scheduler makes
    // it from its sample driver), on A4.
    return Run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), name, QStringLiteral("-v"), QStringLiteral("file://") + PostScriptOutput(name),
                QStringLiteral("-E"), QStringLiteral("-m"), QStringLiteral("drv:///sample.drv/generic.ppd"),
                QStringLiteral("-o"), QStringLiteral("PageSize=A4")});
}

bool TCupsFixture::RejectJobs(const QString& name)
{
    return Run(QStringLiteral("cupsreject"), {name});
}

bool TCupsFixture::PpdStrips(const QString& queue, QMarginsF& strips, const QString& paper)
{
    QFile ppd(FDir.filePath(QStringLiteral("conf/ppd/") + queue + QStringLiteral(".ppd")));
    if (!ppd.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("no PPD for ") + queue);
    const QString text = QString::fromLatin1(ppd.readAll());
    // *Keyword Paper[/Translation]: "numbers"
    const auto numbers = [&](const QString& keyword) {
        const QRegularExpression line(QStringLiteral("^\\*%1 %2(/[^:]*)?:\\s*\"([^\"]*)\"")
                                          .arg(keyword, QRegularExpression::escape(paper)),
                                      QRegularExpression::MultilineOption);
        QList<double> values;
        for (const QString& n : line.match(text).captured(2).split(u' ', Qt::SkipEmptyParts))
            values << n.toDouble();
        return values;
    };
    const QList<double> area = numbers(QStringLiteral("ImageableArea"));
    const QList<double> size = numbers(QStringLiteral("PaperDimension"));
    if (area.size() != 4 || size.size() != 2)
        return Fail(QStringLiteral("the PPD of %1 does not describe %2").arg(queue, paper));
    // PostScript measures upwards from the sheet's bottom-left corner.
    strips = QMarginsF(area[0], size[1] - area[3], size[0] - area[2], area[1]);
    return true;
}

QList<TCupsFixture::TJob> TCupsFixture::Jobs()
{
    QList<TJob> jobs;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* const wanted[] = {"job-id", "job-name", "job-printer-uri", "copies"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response) {
        Fail(QStringLiteral("Get-Jobs failed: ") + QString::fromUtf8(cupsLastErrorString()));
        return jobs;
    }
    // One group of attributes per job, the groups parted by separators.
    bool inJob = false;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
            inJob = false;
            continue;
        }
        if (!inJob)
            jobs.append(TJob{0, {}, {}, 1}); // copies: 1 unless the job says otherwise
        inJob = true;
        const QByteArray name = ippGetName(a);
        if (name == "job-id")
            jobs.last().Id = ippGetInteger(a, 0);
        else if (name == "job-name")
            jobs.last().Title = QString::fromUtf8(ippGetString(a, 0, nullptr));
        else if (name == "job-printer-uri")
            jobs.last().Queue = QString::fromUtf8(ippGetString(a, 0, nullptr)).section(u'/', -1);
        else if (name == "copies")
            jobs.last().Copies = ippGetInteger(a, 0);
    }
    std::sort(jobs.begin(), jobs.end(), [](const TJob& a, const TJob& b) { return a.Id < b.Id; });
    ippDelete(response);
    return jobs;
}

int TCupsFixture::PageLogLines() const
{
    QFile log(FDir.filePath(QStringLiteral("log/page_log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count('\n'));
}

bool TCupsFixture::WaitForJobs(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QString pending;
    while (!deadline.hasExpired()) {
        if (!Run(QStringLiteral("lpstat"), {QStringLiteral("-o")}, &pending))
            return false;
        if (pending.trimmed().isEmpty())
            return true;
        Pause(200);
    }
    return Fail(QStringLiteral("print jobs still pending:\n") + pending + u'\n' + Log());
}

QString TCupsFixture::TakeOutput(const QString& token, int timeoutMs, const QDateTime& notBefore)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!WaitForJobs(timeoutMs))
        return QString();
    const QString folder = PdfOutputFolder();
    while (!deadline.hasExpired()) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
        for (const QFileInfo& file : files) {
            if (!file.fileName().contains(token))
                continue;
            if (notBefore.isValid() && file.lastModified() < notBefore)
                continue;
            const QString target = FDir.filePath(QStringLiteral("job-%1.pdf").arg(FTaken.size() + 1));
            if (!QFile::rename(file.absoluteFilePath(), target)) {
                if (!QFile::copy(file.absoluteFilePath(), target)) {
                    Fail(QStringLiteral("cannot take ") + file.absoluteFilePath());
                    return QString();
                }
                QFile::remove(file.absoluteFilePath());
            }
            FTaken << target;
            return target;
        }
        Pause(200);
    }
    Fail(QStringLiteral("no PDF with \"%1\" in its name appeared in %2\n%3").arg(token, folder, Log()));
    return QString();
}

QString TCupsFixture::TakePostScript(const QString& queue, int timeoutMs)
{
    if (!WaitForJobs(timeoutMs))
        return QString();
    const QString target = FDir.filePath(QStringLiteral("job-%1.ps").arg(FTaken.size() + 1));
    if (!QFile::rename(PostScriptOutput(queue), target)) {
        Fail(QStringLiteral("no PostScript came out of ") + queue + u'\n' + Log());
        return QString();
    }
    FTaken << target;
    return target;
}

namespace {

// A binary 8-bit greymap (P5, maximum 255) as pdftoppm -gray writes it. Read
// here rather than through Qt's reader, which widens it to 32 bits a pixel
// (four times the memory of an A4 page at 600 dpi).
QImage ReadGreymap(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    qsizetype pos = 0;
    auto token = [&]() {
        while (pos < data.size() && (QChar::isSpace(data[pos]) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        const qsizetype start = pos;
        while (pos < data.size() && !QChar::isSpace(data[pos]))
            ++pos;
        return data.mid(start, pos - start);
    };
    bool ok1 = false, ok2 = false, ok3 = false;
    if (token() != "P5")
        return QImage();
    const int w = token().toInt(&ok1), h = token().toInt(&ok2), maxValue = token().toInt(&ok3);
    ++pos; // the single blank after the maximum
    if (!ok1 || !ok2 || !ok3 || w <= 0 || h <= 0 || w > 100000 || h > 100000 || maxValue != 255
        || data.size() - pos < qsizetype(w) * h)
        return QImage();
    QImage image(w, h, QImage::Format_Grayscale8);
    if (image.isNull())
        return QImage();
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(y), data.constData() + pos + qsizetype(y) * w, size_t(w));
    return image;
}

} // namespace

namespace {

// Runs a rasteriser that writes each page as a greymap page-<n>.pgm into a
// folder, and reads the pages back in order.
QList<QImage> Rasterise(const QString& program, const QString& package, const QStringList& arguments,
                        const QTemporaryDir& dir, const QString& input, QString* error)
{
    QList<QImage> pages;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty() || !dir.isValid()) {
        if (error)
            *error = QStringLiteral("%1 is not installed (Debian package %2)").arg(program, package);
        return pages;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(path, arguments);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 failed on %2: %3").arg(program, input, QString::fromLocal8Bit(p.readAll()));
        p.kill();
        p.waitForFinished();
        return pages;
    }
    // page-1.pgm, page-2.pgm ... (zero-padded to one width).
    QFileInfoList files = QDir(dir.path()).entryInfoList({QStringLiteral("page-*.pgm")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QImage page = ReadGreymap(file.absoluteFilePath());
        if (page.isNull()) {
            if (error)
                *error = QStringLiteral("cannot read the rasterised page ") + file.fileName();
            return {};
        }
        pages << page;
    }
    if (pages.isEmpty() && error)
        *error = QStringLiteral("%1 made no pages of %2").arg(program, input);
    return pages;
}

} // namespace

QList<QImage> RasterisePdf(const QString& pdfPath, int dpi, QString* error)
{
    QTemporaryDir dir;
    return Rasterise(QStringLiteral("pdftoppm"), QStringLiteral("poppler-utils"),
                     {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), pdfPath,
                      dir.filePath(QStringLiteral("page"))},
                     dir, pdfPath, error);
}

QList<QImage> RasterisePostScript(const QString& path, int dpi, QString* error)
{
    QTemporaryDir dir;
    return Rasterise(QStringLiteral("gs"), QStringLiteral("ghostscript"),
                     {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                      QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pgmraw"), QStringLiteral("-r%1").arg(dpi),
                      QStringLiteral("-sOutputFile=") + dir.filePath(QStringLiteral("page-%03d.pgm")), path},
                     dir, path, error);
}

QString PdfInfo(const QString& pdfPath, const QString& key)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdfPath});
    if (!p.waitForFinished(60000))
        return QString();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(key + u':'))
            return text.mid(key.size() + 1).trimmed();
    }
    return QString();
}
