// The program end to end, as a user meets it. The real cubrix executable runs
// on an X server of its own (Xvfb), printing to a private CUPS scheduler whose
// virtual PDF printer is the default, and is driven only from outside with
// the keyboard and the mouse (xdotool, through the XTEST extension):
//
//  1. a picture into each slot of the CD tab through the picture-open dialog
//     (two Targa files the test writes, each in two colours); then a damaged
//     one, which brings the error box and leaves the slot as it was;
//  2. Print (Ctrl+I), confirmed in the print dialog;
//  3. Preview (Ctrl+V), its print button, confirmed; the preview closed;
//  4. Opciones > Configurar (Alt+O, C): the front CD height to 13, Aceptar;
//  5. Print again.
//
// Each PDF is rasterised at 600 dpi as it comes and its cutting frames
// measured, the pictures checked inside them; Config.dat is compared byte
// for byte after every step that writes it, and the counter is read off the
// status bar at the end. From its first show until its news panel has loaded
// the main window keeps one X window.
//
// By default the program is a copy of the build's; the same scenario runs
// against an installed program as another user (CUBRIX_E2E_PROGRAM,
// CUBRIX_E2E_USER; see initTestCase), as the package test does.
//
// Where to click comes from the test's own copies of the windows (built by
// the same code, with the same fonts and style, on the same display, never
// put on the screen): a control's place inside its window, added to the
// window's place on the screen that xdotool reports. There is no window
// manager: every window the test types into is given the keyboard focus
// explicitly.
//
// Skips where Xvfb or xdotool is missing or CUPS cannot run here; with
// CUBRIX_REQUIRE_CUPS=1 in the environment a CUPS that cannot run is a
// failure instead. An error box of the program fails the step that meets it,
// with a screenshot in the build folder.
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "app/AppTestUtil.h"

#include "app/PictureSlot.h"
#include "ui/Platform.h"
#include "ui/SpinEdit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <limits>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AppTest;

namespace {

constexpr int RasterDpi = 600;
const QString Queue = QStringLiteral("cubrix_pdf");
const QString MainTitle = QStringLiteral("Cubrix 2.9"); // also the title of the error box

// Lets events in, then sleeps a little: one step of a bounded poll.
void Pause(int ms = 50)
{
    QCoreApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(ms));
}

QString FailureShotPath(const QString& name)
{
    return QStringLiteral(CUBRIX_BINARY_DIR "/e2e-%1.png").arg(name);
}

// ---------------------------------------------------------------------------
// The X server

// An Xvfb on a display number it picks itself (-displayfd), reachable only
// through its local socket. Started before the test's QApplication, which
// connects to it. It dies with the test process even when that crashes.
class TXServer {
public:
    ~TXServer() { Stop(); }

    bool Start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return Fail(QStringLiteral("Xvfb is not installed (Debian package xvfb)"));
        int fds[2];
        if (pipe(fds) != 0)
            return Fail(QStringLiteral("no pipe: ") + QString::fromLocal8Bit(strerror(errno)));
        FLog = QDir::tempPath() + QStringLiteral("/cubrix-e2e-xvfb-%1.log").arg(getpid());
        const QByteArray program = xvfb.toLocal8Bit(), log = FLog.toLocal8Bit(), displayFd = QByteArray::number(fds[1]);
        const pid_t parent = getpid();
        FPid = fork();
        if (FPid < 0)
            return Fail(QStringLiteral("cannot fork: ") + QString::fromLocal8Bit(strerror(errno)));
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            close(fds[0]);
            const int out = open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl(program.constData(), "Xvfb", "-displayfd", displayFd.constData(), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        QByteArray number;
        const QDeadlineTimer deadline(20000);
        while (!number.endsWith('\n') && !deadline.hasExpired()) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        close(fds[0]);
        bool ok = false;
        FDisplay = number.trimmed().toInt(&ok);
        if (!ok) {
            Stop();
            QFile logFile(FLog);
            logFile.open(QIODevice::ReadOnly);
            return Fail(QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(logFile.readAll()).trimmed());
        }
        return true;
    }

    void Stop()
    {
        if (FPid <= 0)
            return;
        kill(FPid, SIGTERM);
        const QDeadlineTimer deadline(10000);
        while (waitpid(FPid, nullptr, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                kill(FPid, SIGKILL);
                waitpid(FPid, nullptr, 0);
                break;
            }
            QThread::msleep(20);
        }
        FPid = -1;
        QFile::remove(FLog);
    }

    QString Display() const { return QStringLiteral(":%1").arg(FDisplay); }
    QString ErrorString() const { return FError; }

private:
    bool Fail(const QString& message)
    {
        FError = message;
        return false;
    }

    pid_t FPid = -1;
    int FDisplay = -1;
    QString FLog, FError;
};

TXServer& XServer()
{
    static TXServer server;
    return server;
}

// ---------------------------------------------------------------------------
// The driver

// A user the program can run as.
struct TUser {
    QString Name;
    uid_t Uid;
    gid_t Gid;
};

// Runs the real program and works it as a person would: finds its windows by
// their titles, clicks at places inside them, types and presses keys. Every
// wait is a bounded poll; while waiting it watches for the program's error
// box and for the program ending, and a failure leaves a screenshot.
class TDriver {
public:
    ~TDriver() { Stop(); }

    // Starts the program with the given environment and working folder (where
    // its output goes too), in a process group of its own so that its
    // helpers (the web engine's) are stopped with it; as another user when
    // one is given (the test must then be the administrator).
    bool Start(const QString& executable, const QString& folder, const QProcessEnvironment& environment,
        const std::optional<TUser>& user = std::nullopt)
    {
        FProgram = std::make_unique<QProcess>();
        FProgram->setProcessEnvironment(environment);
        FProgram->setWorkingDirectory(folder);
        FProgram->setProcessChannelMode(QProcess::MergedChannels);
        FOutput = folder + QStringLiteral("/output.log");
        FProgram->setStandardOutputFile(FOutput);
        FProgram->setChildProcessModifier([user] {
            setpgid(0, 0);
            if (user && (setgroups(0, nullptr) != 0 || setgid(user->Gid) != 0 || setuid(user->Uid) != 0))
                _exit(126);
            prctl(PR_SET_PDEATHSIG, SIGKILL); // after the change of user, which clears it
        });
        FProgram->start(executable, {});
        if (!FProgram->waitForStarted(20000))
            return Fail(QStringLiteral("the program did not start: ") + FProgram->errorString());
        return true;
    }

    // Ends the program: asked to end, then killed with its whole group.
    void Stop()
    {
        if (!FProgram)
            return;
        const qint64 pid = FProgram->processId();
        if (FProgram->state() != QProcess::NotRunning) {
            FProgram->terminate();
            if (!FProgram->waitForFinished(10000)) {
                FProgram->kill();
                FProgram->waitForFinished(5000);
            }
        }
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL); // helpers left in the group
        FProgram.reset();
    }

    bool Running() const { return FProgram && FProgram->state() == QProcess::Running; }
    QString ErrorString() const { return FError; }

    // The program's visible windows whose title matches the expression (a
    // POSIX one, matched against the title's bytes).
    QList<quint64> Windows(const QString& title)
    {
        QString out;
        // --all: the title and the process both must match (by default
        // xdotool takes either).
        const QString error = FError;
        if (!Xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(FProgram ? FProgram->processId() : 0),
                         QStringLiteral("--name"), title},
                &out)) {
            FError = error; // for xdotool, finding nothing is a failure
            return {};
        }
        QList<quint64> ids;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            if (const quint64 id = line.trimmed().toULongLong(); id != 0)
                ids << id;
        return ids;
    }

    // Waits for a window of the program with that title that is not among
    // the ones given; 0 on failure, with ErrorString() set.
    quint64 WaitForWindow(const QString& title, int timeoutMs = 30000, const QList<quint64>& except = {})
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!Healthy())
                return 0;
            for (quint64 id : Windows(title))
                if (!except.contains(id))
                    return id;
            if (deadline.hasExpired()) {
                Fail(QStringLiteral("no window titled \"%1\" appeared within %2 s").arg(title).arg(timeoutMs / 1000));
                return 0;
            }
            Pause(100);
        }
    }

    bool WaitForWindowGone(quint64 window, const QString& title, int timeoutMs = 30000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!Windows(title).contains(window))
                return Healthy();
            if (!Healthy())
                return false;
            if (deadline.hasExpired())
                return Fail(
                    QStringLiteral("the window \"%1\" is still open after %2 s").arg(title).arg(timeoutMs / 1000));
            Pause(100);
        }
    }

    // Waits until the condition holds, watching the program meanwhile.
    bool WaitFor(const std::function<bool()>& condition, const QString& what, int timeoutMs = 30000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (condition())
                return Healthy();
            if (!Healthy())
                return false;
            if (deadline.hasExpired())
                return Fail(QStringLiteral("timed out after %1 s waiting for %2").arg(timeoutMs / 1000).arg(what));
            Pause(100);
        }
    }

    // Moves the pointer off the program's windows (no tooltip comes up).
    bool PointerAway() { return Xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}); }

    // The window's place and size on the screen (no window manager: no frame).
    QRect Geometry(quint64 window)
    {
        QString out;
        if (!Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)}, &out))
            return QRect();
        QMap<QString, int> values;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                values[line.left(eq)] = line.mid(eq + 1).toInt();
        }
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    // Gives the window the keyboard focus and waits until it has it.
    bool Focus(quint64 window)
    {
        return Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
    }

    // A click at a place inside the window.
    bool Click(quint64 window, QPoint at, int button = 1)
    {
        const QRect geometry = Geometry(window);
        if (geometry.isEmpty())
            return Fail(QStringLiteral("the window to click in is gone"));
        const QPoint p = geometry.topLeft() + at;
        return Xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
            QStringLiteral("click"), QString::number(button)});
    }

    // Keys ("ctrl+i", "Return") or text typed into the window.
    bool Key(quint64 window, const QString& keys)
    {
        return (window == 0 || Focus(window))
            && Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
    }

    bool Type(quint64 window, const QString& text)
    {
        return Focus(window)
            && Xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), text});
    }

    // A part of a window as it is on the screen.
    static QImage Grab(quint64 window, const QRect& area)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(WId(window), area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The whole screen into the build folder; returns the file's path.
    static QString Screenshot(const QString& name)
    {
        const QString path = FailureShotPath(name);
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        return path;
    }

    // The program still runs and shows no error box: a second window with
    // the main window's title.
    bool Healthy()
    {
        if (!Running())
            return Fail(QStringLiteral("the program ended (exit code %1); its output:\n%2")
                            .arg(FProgram ? FProgram->exitCode() : -1)
                            .arg(Output()));
        if (!FErrorBoxAllowed && Windows(MainTitleExpression()).size() > 1)
            return Fail(QStringLiteral("the program shows an error box (screenshot %1); its windows:\n%2")
                            .arg(Screenshot(QStringLiteral("error-box")), Describe()));
        return true;
    }

    // The program's visible windows: id, place, size and title, a line each.
    QString Describe()
    {
        QStringList lines;
        for (quint64 id : Windows(QStringLiteral(".*"))) {
            QString title;
            Xdotool({QStringLiteral("getwindowname"), QString::number(id)}, &title);
            const QRect g = Geometry(id);
            lines << QStringLiteral("  %1 at %2,%3 %4 x %5 \"%6\"")
                         .arg(id)
                         .arg(g.x())
                         .arg(g.y())
                         .arg(g.width())
                         .arg(g.height())
                         .arg(title.trimmed());
        }
        return lines.join(u'\n');
    }

    // While a step expects an error box, it is not a failure.
    void AllowErrorBox(bool allow) { FErrorBoxAllowed = allow; }

    static QString MainTitleExpression() { return QStringLiteral("^") + QRegularExpression::escape(MainTitle) + u'$'; }

    // The main window as it is now; 0 when it is not there (or an error box
    // makes two of that title).
    quint64 MainWindow()
    {
        const QList<quint64> windows = Windows(MainTitleExpression());
        if (windows.size() == 1)
            return windows.front();
        if (windows.size() > 1 && FErrorBoxAllowed)
            return Fail(QStringLiteral("an error box is open")), 0;
        if (windows.isEmpty())
            Fail(QStringLiteral("the main window is not on the screen"));
        else
            Healthy();
        return 0;
    }

    // What the program wrote to its output and error streams, the end of it
    // unless all is asked for.
    QString Output(qsizetype last = 4000) const
    {
        QFile file(FOutput);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(last)) : QString();
    }

private:
    bool Fail(const QString& message)
    {
        FError = message;
        return false;
    }

    bool Xdotool(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), arguments);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return Fail(QStringLiteral("xdotool %1 did not finish").arg(arguments.join(u' ')));
        }
        if (output)
            *output = QString::fromLocal8Bit(p.readAllStandardOutput());
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return Fail(QStringLiteral("xdotool %1 failed: %2")
                            .arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()).trimmed()));
        return true;
    }

    std::unique_ptr<QProcess> FProgram;
    QString FOutput, FError;
    bool FErrorBoxAllowed = false;
};

// ---------------------------------------------------------------------------
// Pictures and measurements

// Two-toned test pictures: the top half one colour, the bottom half another,
// so that the print shows which picture went where and which way up.
struct TPicture {
    QString FileName;
    QSize Size;
    QRgb Top, Bottom;
    bool StoredBottomUp; // the file's rows from the bottom, as Targa allows
};

const TPicture FrontPicture{
    QStringLiteral("front.tga"), QSize(120, 120), qRgb(150, 170, 190), qRgb(215, 235, 215), false};
const TPicture BackPicture{QStringLiteral("back.tga"), QSize(150, 120), qRgb(240, 190, 140), qRgb(190, 150, 120), true};

QImage Render(const TPicture& picture)
{
    QImage image(picture.Size, QImage::Format_RGB32);
    const int half = picture.Size.height() / 2;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, y < half ? picture.Top : picture.Bottom);
    return image;
}

// An uncompressed 24-bit Targa file of the picture.
QByteArray TargaFile(const TPicture& picture)
{
    const QImage image = Render(picture);
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // true colour, raw
    bytes[12] = char(image.width() & 0xFF);
    bytes[13] = char(image.width() >> 8);
    bytes[14] = char(image.height() & 0xFF);
    bytes[15] = char(image.height() >> 8);
    bytes[16] = 24;
    bytes[17] = picture.StoredBottomUp ? 0x00 : 0x20; // first row at the bottom or the top
    for (int row = 0; row < image.height(); ++row) {
        const int y = picture.StoredBottomUp ? image.height() - 1 - row : row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            bytes.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        }
    }
    return bytes;
}

// The grey level pdftoppm -gray gives a colour.
int GreyOf(QRgb c)
{
    return qRound(0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c));
}

int ColourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The mean grey of a square of the page around a point.
double MeanGrey(const QImage& page, QPointF centre, int radius)
{
    double sum = 0;
    int n = 0;
    for (int y = int(centre.y()) - radius; y <= int(centre.y()) + radius; ++y)
        for (int x = int(centre.x()) - radius; x <= int(centre.x()) + radius; ++x)
            if (page.rect().contains(x, y)) {
                sum += page.constScanLine(y)[x];
                ++n;
            }
    return n ? sum / n : -1;
}

// One cover as it should come out: its top edge below the corner the covers
// are placed from, its size (cm), and its picture.
struct TCoverPlace {
    CoverFrames::TCoverPlace Place;
    const TPicture* Picture;
};

// Checks the cutting frames of a rasterised page: each cover's lines within
// a device pixel at 600 dpi of their true places (the covers 0.1 cm right of
// and the given distances below a corner given in 600 dpi pixels), and its
// picture inside, the right one and the right way up.
void VerifyPage(const QImage& page, QPointF corner, int printerDpi, const QList<TCoverPlace>& places)
{
    const QList<QRect> frames = CoverFrames::FindFrames(page, 128, 100, 1);
    QVERIFY2(frames.size() == places.size(),
        qPrintable(QStringLiteral("%1 cutting frames on the page, %2 expected").arg(frames.size()).arg(places.size())));
    for (int i = 0; i < places.size(); ++i) {
        const TCoverPlace& place = places[i];
        const CoverFrames::TFrameLines lines = CoverFrames::FrameLines(page, frames[i]);
        const CoverFrames::TFrameLines truth = CoverFrames::TrueLines(corner, place.Place, RasterDpi, printerDpi);
        const QString report = CoverFrames::LinesReport(i + 1, lines, truth);
        qInfo("%s", qPrintable(report));
        QVERIFY2(CoverFrames::LinesOff(lines, truth) <= 1, qPrintable(report));

        // The picture, stretched over the frame: its two halves.
        const double midX = (lines.Left + lines.Right) / 2, height = lines.Bottom - lines.Top;
        const double top = MeanGrey(page, QPointF(midX, lines.Top + height / 4), 20);
        const double bottom = MeanGrey(page, QPointF(midX, lines.Bottom - height / 4), 20);
        const int wantTop = GreyOf(place.Picture->Top), wantBottom = GreyOf(place.Picture->Bottom);
        const QString picture = QStringLiteral("cover %1 (%2): grey %3 above, %4 below; %5 and %6 expected")
                                    .arg(i + 1)
                                    .arg(place.Picture->FileName)
                                    .arg(top, 0, 'f', 1)
                                    .arg(bottom, 0, 'f', 1)
                                    .arg(wantTop)
                                    .arg(wantBottom);
        QVERIFY2(std::abs(top - wantTop) <= 12 && std::abs(bottom - wantBottom) <= 12, qPrintable(picture));
    }
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// ---------------------------------------------------------------------------
// The scenario

// Each step goes on from where the one before left the program.
#define SKIP_AFTER_FAILURE()                                                                                           \
    do {                                                                                                               \
        if (FFailedBefore)                                                                                             \
            QSKIP("an earlier step failed");                                                                           \
    } while (false)

class TestScenario : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void loadPictures();
    void damagedPicture();
    void print();
    void printFromPreview();
    void configureFrontHeight();
    void printAgain();
    void counterShown();

private:
    // Places inside the test's copies of the windows.
    static QPoint CentreIn(const QWidget* widget, const QWidget* window)
    {
        return widget->mapTo(window, widget->rect().center());
    }
    quint64 Main(); // the program's main window now
    void PrepareFolders();
    void PrepareCopiesOfWindows();
    void StartTheProgram();
    void WaitUntilUp();
    void VerifyConfig(const QByteArray& expected);
    void ChoosePicture(quint64 main, TPictureSlot* slot, const QString& path);
    void VerifySlotShows(quint64 main, TPictureSlot* slot, const TPicture& picture);
    void ConfirmPrintDialog(const QString& step);
    QString TakePdf(const QDateTime& since);
    void VerifyPdf(const QString& pdf, bool fromPrintableCorner, const QList<TCoverPlace>& places);
    QByteArray ExpectedConfig(int total) const;

    std::unique_ptr<TCupsFixture> FCups;
    TDriver FDriver;
    QTemporaryDir FDir; // the program's folder, pictures, home
    QTemporaryDir FCopyDir; // settings of the test's copies of the windows
    QString FProgram;       // the executable that runs
    QString FConfigFile;    // where its settings file is to be
    QString FPictureFolder, FHome;
    std::optional<TUser> FUser; // the user it runs as, when not the test's
    bool FStarted = false; // the program was started
    bool FFailedBefore = true; // until set up; then whether a step failed
    QPointF FPrintableCorner; // in 600 dpi pixels
    int FPrinterDpi = 0;
    QStringList FTimings;
    QElapsedTimer FClock;
};

// Which program the scenario runs, and as whom. By default a copy of the
// build's in a folder of its own, so that the settings file is the Config.dat
// beside it. CUBRIX_E2E_PROGRAM names an installed program instead, whose
// folder the user cannot write, so that its settings go to the user's
// ~/.config/cubrix/Config.dat; CUBRIX_E2E_USER names a user to run it as (the
// test must then be the administrator). The program's home, configuration,
// data, cache and runtime folders are the test's, owned by that user.
void TestScenario::initTestCase()
{
    FClock.start();
    if (!XServer().ErrorString().isEmpty())
        QSKIP(qPrintable(QStringLiteral("no X server for the program: ") + XServer().ErrorString()));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (Debian package xdotool)");
    if (const QString name = qEnvironmentVariable("CUBRIX_E2E_USER"); !name.isEmpty()) {
        const passwd* user = getpwnam(name.toLocal8Bit().constData());
        QVERIFY2(user, qPrintable(QStringLiteral("no user %1").arg(name)));
        QVERIFY2(geteuid() == 0, "running the program as another user needs the administrator");
        FUser = TUser{name, user->pw_uid, user->pw_gid};
    }

    CUBRIX_START_CUPS(FCups);
    QVERIFY2(FCups->AddPdfQueue(Queue, true), qPrintable(FCups->ErrorString()));
    QCOMPARE(QPrinterInfo::defaultPrinterName(), Queue);

    for (void (TestScenario::*part)() : {&TestScenario::PrepareFolders, &TestScenario::PrepareCopiesOfWindows,
             &TestScenario::StartTheProgram, &TestScenario::WaitUntilUp}) {
        (this->*part)();
        if (QTest::currentTestFailed())
            return;
    }
    FTimings << QStringLiteral("start-up %1 s").arg(FClock.elapsed() / 1000.0, 0, 'f', 1);
    FFailedBefore = false;
}

// The program (a copy, or the installed one), the pictures the test chooses,
// and the program's home and runtime folders.
void TestScenario::PrepareFolders()
{
    QVERIFY(FDir.isValid() && FCopyDir.isValid());
    FPictureFolder = FDir.filePath(QStringLiteral("pictures"));
    FHome = FDir.filePath(QStringLiteral("home"));
    const QString runtime = FDir.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {FPictureFolder, FHome, runtime})
        QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (const QString installed = qEnvironmentVariable("CUBRIX_E2E_PROGRAM"); !installed.isEmpty()) {
        FProgram = installed;
        FConfigFile = FHome + QStringLiteral("/.config/cubrix/Config.dat");
    } else {
        const QString folder = FDir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(folder));
        for (const char* file : {"cubrix", "cubrix_webpanel.so"}) {
            const QString from = QStringLiteral(CUBRIX_BINARY_DIR "/bin/") + QLatin1String(file);
            QVERIFY2(QFile::copy(from, folder + u'/' + QLatin1String(file)), qPrintable(from));
        }
        FProgram = folder + QStringLiteral("/cubrix");
        FConfigFile = folder + QStringLiteral("/Config.dat");
    }
    for (const TPicture* picture : {&FrontPicture, &BackPicture}) {
        QFile f(FPictureFolder + u'/' + picture->FileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(TargaFile(*picture));
    }
    {
        // A Targa header of an image type that does not exist.
        QByteArray damaged = TargaFile(FrontPicture);
        damaged[2] = char(99);
        QFile f(FPictureFolder + QStringLiteral("/damaged.tga"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    // Paths typed with xdotool: plain characters only.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._-]+$"));
    QVERIFY2(plain.match(FPictureFolder).hasMatch(), qPrintable(FPictureFolder));
    // Everything the test made belongs to the user the program runs as.
    if (FUser) {
        QStringList paths{FDir.path()};
        for (QDirIterator it(FDir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                 QDirIterator::Subdirectories);
             it.hasNext();)
            paths << it.next();
        for (const QString& path : paths)
            QVERIFY2(::lchown(QFile::encodeName(path).constData(), FUser->Uid, FUser->Gid) == 0, qPrintable(path));
    }
}

void TestScenario::PrepareCopiesOfWindows()
{
    // The test's copies of the windows, laid out but never put on the screen
    // (and the copy of the main window without a news panel of its own).
    CreateProgram(FCopyDir.path());
    MainWindow->NewsBrowser = new QWidget(MainWindow);
    MainWindow->NewsBrowser->hide();
    for (QWidget* window : std::initializer_list<QWidget*>{MainWindow, ConfigurationDialog, PreviewWindow}) {
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
    }
    // Both print dialogs are confirmed with Enter: their default button is
    // the one that prints.
    for (QDialog* dialog : std::initializer_list<QDialog*>{MainWindow->PrintDialog(), PreviewWindow->PrintDialog()}) {
        dialog->setAttribute(Qt::WA_DontShowOnScreen);
        dialog->show();
        QStringList defaults;
        for (const QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->isDefault())
                defaults << button->text();
        dialog->hide();
        QCOMPARE(defaults, QStringList{QStringLiteral("&Print")});
    }
    QCoreApplication::processEvents();
    // Where the print job's covers start: the printable area's corner, as
    // the queue's PPD gives it.
    QPrinter* printer = ProgramQPrinter();
    QCOMPARE(printer->printerName(), Queue);
    FPrinterDpi = printer->resolution();
    QMarginsF strips;
    QVERIFY2(FCups->PpdStrips(Queue, strips), qPrintable(FCups->ErrorString()));
    FPrintableCorner = QPointF(strips.left(), strips.top()) * RasterDpi / 72.0;
    qInfo("printer at %d dpi, printable area from (%g, %g) points", FPrinterDpi, strips.left(), strips.top());
}

void TestScenario::StartTheProgram()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // CUPS_SERVER among them
    environment.insert(QStringLiteral("DISPLAY"), XServer().Display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--proxy-server=127.0.0.1:9"));
    environment.insert(QStringLiteral("HOME"), FHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FHome + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), FHome + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), FHome + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir.filePath(QStringLiteral("runtime")));
    if (FUser) {
        environment.insert(QStringLiteral("USER"), FUser->Name);
        environment.insert(QStringLiteral("LOGNAME"), FUser->Name);
    }
    for (const char* name : {"LC_ALL", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    // Spanish numbers: a decimal comma.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_NUMERIC"), QStringLiteral("es_ES.UTF-8"));
    const QString folder = QFileInfo(FConfigFile).absolutePath() == QFileInfo(FProgram).absolutePath()
        ? QFileInfo(FProgram).absolutePath()
        : FHome;
    QVERIFY2(FDriver.Start(FProgram, folder, environment, FUser), qPrintable(FDriver.ErrorString()));
    FStarted = true;
}

// The program is up once its news panel shows its page (an error page, the
// network being out of reach: dark marks on white); should the page never
// show marks, a white panel for a few seconds will do. From its first show
// until then the main window keeps its one X window: the news panel's web
// engine comes in a window of its own.
void TestScenario::WaitUntilUp()
{
    const QRect panel(MainWindow->NewsPanel->mapTo(MainWindow, QPoint(0, 0)), MainWindow->NewsPanel->size());
    QVERIFY2(!panel.isEmpty(), "the copy of the main window has no news panel area");
    QList<quint64> mainWindows; // each X window the main window has had, in order
    QElapsedTimer whiteSince;
    const bool up = FDriver.WaitFor(
        [&] {
            const QList<quint64> windows = FDriver.Windows(TDriver::MainTitleExpression());
            if (windows.size() != 1)
                return false;
            if (!mainWindows.contains(windows.front()))
                mainWindows << windows.front();
            const QImage shown = TDriver::Grab(windows.front(), panel);
            int white = 0, dark = 0, samples = 0;
            for (int y = 0; y < shown.height(); y += 2)
                for (int x = 0; x < shown.width(); x += 2, ++samples) {
                    const QRgb c = shown.pixel(x, y);
                    white += ColourDistance(c, qRgb(255, 255, 255)) <= 16;
                    dark += qGray(c) < 100;
                }
            if (samples == 0 || white * 2 <= samples) {
                whiteSince.invalidate();
                return false;
            }
            if (!whiteSince.isValid())
                whiteSince.start();
            return dark > 0 || whiteSince.elapsed() >= 3000;
        },
        QStringLiteral("the main window with its news panel"), 90000);
    QVERIFY2(up, qPrintable(FDriver.ErrorString()));
    QStringList ids;
    for (quint64 id : mainWindows)
        ids << QString::number(id);
    QVERIFY2(mainWindows.size() == 1,
        qPrintable(QStringLiteral("the main window was made again: X windows %1").arg(ids.join(QStringLiteral(", ")))));
    QVERIFY2(FDriver.MainWindow() == mainWindows.front(), "the main window was made again after its panel loaded");
    // Qt had what the web engine needs before the application existed.
    const QString output = FDriver.Output(std::numeric_limits<qsizetype>::max());
    for (const char* complaint :
        {"Qt WebEngine seems to be initialized from a plugin", "must be set before QCoreApplication is created"})
        QVERIFY2(!output.contains(QLatin1String(complaint)), qPrintable(output));
    // The copy must match the program's window, or the clicks would miss.
    const QRect geometry = FDriver.Geometry(mainWindows.front());
    QVERIFY2(geometry.size() == MainWindow->size(),
        qPrintable(QStringLiteral("the program's window is %1 x %2, the test's copy %3 x %4")
                       .arg(geometry.width())
                       .arg(geometry.height())
                       .arg(MainWindow->width())
                       .arg(MainWindow->height())));
}

// The settings file holds what the steps so far wrote, in the place where it
// belongs, owned by the user the program runs as; and there is no other
// beside the program.
void TestScenario::VerifyConfig(const QByteArray& expected)
{
    const bool ok = FDriver.WaitFor([&] { return ReadFile(FConfigFile) == expected; },
        QStringLiteral("%1 to hold what was written").arg(FConfigFile));
    QVERIFY2(ok, qPrintable(FDriver.ErrorString() + QStringLiteral("; it holds: ") + QString::fromUtf8(ReadFile(FConfigFile))));
    if (FUser)
        QCOMPARE(QFileInfo(FConfigFile).ownerId(), FUser->Uid);
    const QString beside = QFileInfo(FProgram).absolutePath() + QStringLiteral("/Config.dat");
    if (beside != FConfigFile)
        QVERIFY2(!QFileInfo::exists(beside), qPrintable(beside));
}

quint64 TestScenario::Main()
{
    const quint64 main = FDriver.MainWindow();
    if (main == 0)
        qWarning("%s", qPrintable(FDriver.ErrorString()));
    return main;
}

void TestScenario::cleanup()
{
    if (QTest::currentTestFailed()) {
        FFailedBefore = true;
        qWarning("screenshot: %s", qPrintable(TDriver::Screenshot(QString::fromLatin1(QTest::currentTestFunction()))));
        qWarning("program output:\n%s", qPrintable(FDriver.Output()));
    }
    FTimings << QStringLiteral("%1 done at %2 s")
                    .arg(QString::fromLatin1(QTest::currentTestFunction()))
                    .arg(FClock.elapsed() / 1000.0, 0, 'f', 1);
}

void TestScenario::cleanupTestCase()
{
    if (FStarted && FTimings.isEmpty())
        qWarning("screenshot: %s", qPrintable(TDriver::Screenshot(QStringLiteral("initTestCase"))));
    FDriver.Stop();
    DestroyProgram();
    FCups.reset();
    if (!FTimings.isEmpty())
        qInfo("timings: %s", qPrintable(FTimings.join(QStringLiteral("; "))));
}

// Clicks the slot, types the path into the picture-open dialog's name box
// (which has the focus when the dialog opens) and presses Enter.
void TestScenario::ChoosePicture(quint64 main, TPictureSlot* slot, const QString& path)
{
    const QString title = QStringLiteral("^Open$");
    QVERIFY2(FDriver.Focus(main), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Click(main, CentreIn(slot, MainWindow)), qPrintable(FDriver.ErrorString()));
    const quint64 dialog = FDriver.WaitForWindow(title);
    QVERIFY2(dialog != 0, qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Type(dialog, path), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Key(dialog, QStringLiteral("Return")), qPrintable(FDriver.ErrorString()));
    // Enter may first close the name box's completion list; then it takes a
    // second one. Pressed again only while the dialog is still there.
    for (int attempt = 0; !FDriver.WaitForWindowGone(dialog, title, 3000); ++attempt) {
        QVERIFY2(FDriver.Healthy(), qPrintable(FDriver.ErrorString()));
        QVERIFY2(attempt < 2, "Enter does not close the picture-open dialog");
        QVERIFY2(FDriver.Key(dialog, QStringLiteral("Return")), qPrintable(FDriver.ErrorString()));
    }
}

// On the screen: the picture stretched over the slot, top and bottom.
void TestScenario::VerifySlotShows(quint64 main, TPictureSlot* slot, const TPicture& picture)
{
    const QRect area(slot->mapTo(MainWindow, QPoint(0, 0)), slot->size());
    const QPoint top(area.width() / 2, area.height() / 4), bottom(area.width() / 2, area.height() * 3 / 4);
    QImage shown;
    const bool ok = FDriver.WaitFor(
        [&] {
            shown = TDriver::Grab(main, area);
            return !shown.isNull() && ColourDistance(shown.pixel(top), picture.Top) <= 2
                && ColourDistance(shown.pixel(bottom), picture.Bottom) <= 2;
        },
        QStringLiteral("%1 to show in the slot").arg(picture.FileName), 10000);
    QVERIFY2(ok, qPrintable(FDriver.ErrorString()));
}

void TestScenario::loadPictures()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    for (auto [slot, picture] :
        {std::pair{MainWindow->imgFrontCD, &FrontPicture}, std::pair{MainWindow->imgBackCD, &BackPicture}}) {
        ChoosePicture(main, slot, FPictureFolder + u'/' + picture->FileName);
        if (QTest::currentTestFailed())
            return;
        VerifySlotShows(main, slot, *picture);
        if (QTest::currentTestFailed())
            return;
    }
}

// A damaged picture: the error box says so; once it is closed the slot still
// shows the picture it had. (This is also how the test knows an error box
// when it meets one.)
void TestScenario::damagedPicture()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    FDriver.AllowErrorBox(true);
    ChoosePicture(main, MainWindow->imgFrontCD, FPictureFolder + QStringLiteral("/damaged.tga"));
    if (QTest::currentTestFailed())
        return;
    const quint64 box = FDriver.WaitForWindow(TDriver::MainTitleExpression(), 30000, {main});
    QVERIFY2(box != 0, qPrintable(QStringLiteral("no error box: ") + FDriver.ErrorString()));

    // The message, read off the screen against the test's own box with the
    // expected text.
    QMessageBox expected(QMessageBox::Critical, MainTitle,
        ErrorBoxText(QStringLiteral("Cannot load image. Invalid or unexpected TGA image format.")), QMessageBox::Ok,
        MainWindow);
    expected.setAttribute(Qt::WA_DontShowOnScreen);
    expected.show();
    QCoreApplication::processEvents();
    const QRect geometry = FDriver.Geometry(box);
    const QLabel* label = expected.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    const QRect text(label->mapTo(&expected, QPoint(0, 0)), label->size());
    const QImage want = expected.grab(text).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = TDriver::Grab(box, text);
    expected.hide();
    QVERIFY2(geometry.size() == expected.size() && shown == want,
        qPrintable(QStringLiteral("the error box (%1 x %2) does not show \"%3\" (screenshot %4)")
                       .arg(geometry.width())
                       .arg(geometry.height())
                       .arg(label->text(), TDriver::Screenshot(QStringLiteral("error-box-message")))));

    // Enter presses OK.
    QVERIFY2(FDriver.Key(box, QStringLiteral("Return")), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.WaitFor([&] { return !FDriver.Windows(TDriver::MainTitleExpression()).contains(box); },
                 QStringLiteral("the error box to close")),
        qPrintable(FDriver.ErrorString()));
    FDriver.AllowErrorBox(false);
    VerifySlotShows(main, MainWindow->imgFrontCD, FrontPicture);
}

// The print dialog is up: Enter presses its default button, Print.
void TestScenario::ConfirmPrintDialog(const QString& step)
{
    const QString title = QStringLiteral("^Print$");
    const quint64 dialog = FDriver.WaitForWindow(title);
    QVERIFY2(dialog != 0, qPrintable(step + QStringLiteral(": ") + FDriver.ErrorString()));
    QVERIFY2(FDriver.Key(dialog, QStringLiteral("Return")), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.WaitForWindowGone(dialog, title, 10000),
        qPrintable(step + QStringLiteral(": Enter did not confirm the print dialog: ") + FDriver.ErrorString()));
}

QString TestScenario::TakePdf(const QDateTime& since)
{
    // The job's title is the program's: the newest such PDF since the job.
    const QString pdf = FCups->TakeOutput(QStringLiteral("Cubrix"), 120000, since);
    if (pdf.isEmpty())
        qWarning("%s", qPrintable(FCups->ErrorString()));
    return pdf;
}

void TestScenario::VerifyPdf(const QString& pdf, bool fromPrintableCorner, const QList<TCoverPlace>& places)
{
    QVERIFY2(!pdf.isEmpty(), "no PDF came out of the virtual printer");
    QVERIFY2(FDriver.Healthy(), qPrintable(FDriver.ErrorString()));
    QVERIFY(PdfInfo(pdf, QStringLiteral("Title")).contains(MainTitle));
    QString error;
    const QList<QImage> pages = RasterisePdf(pdf, RasterDpi, &error);
    QVERIFY2(pages.size() == 1, qPrintable(QStringLiteral("%1 pages: %2").arg(pages.size()).arg(error)));
    VerifyPage(pages[0], fromPrintableCorner ? FPrintableCorner : QPointF(0, 0), FPrinterDpi, places);
}

QByteArray TestScenario::ExpectedConfig(int total) const
{
    // The counter, written at the first print; then what Aceptar writes, in
    // the dialog's order, the measurements with the decimal comma.
    return "[Datos]\nTotal=" + QByteArray::number(total)
        + "\n"
          "[Configuracion]\nPhotoshop=\nCaratulas=\n"
          "[Medidas]\nAltoFrontalCD=13\nAnchoFrontalCD=12\nAltoTraseraCD=12\nAnchoTraseraCD=15\n"
          "AltoCompletaDVD=18,4\nAnchoCompletaDVD=27,6\nAltoCompletaVHS=19,6\nAnchoCompletaVHS=26,1\n"
          "AltoFrontalCDSlim=12,5\nAnchoFrontalCDSlim=14,2\n";
}

void TestScenario::print()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY2(FDriver.Key(main, QStringLiteral("ctrl+i")), qPrintable(FDriver.ErrorString()));
    ConfirmPrintDialog(QStringLiteral("Print"));
    if (QTest::currentTestFailed())
        return;
    VerifyConfig("[Datos]\nTotal=1\n");
    if (QTest::currentTestFailed())
        return;
    VerifyPdf(TakePdf(since), true, {{{0.1, 12, 12}, &FrontPicture}, {{13.1, 15, 12}, &BackPicture}});
}

void TestScenario::printFromPreview()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    const QString title = QStringLiteral("^Vista previa$");
    QVERIFY2(FDriver.Key(main, QStringLiteral("ctrl+v")), qPrintable(FDriver.ErrorString()));
    const quint64 preview = FDriver.WaitForWindow(title);
    QVERIFY2(preview != 0, qPrintable(FDriver.ErrorString()));
    QCOMPARE(FDriver.Geometry(preview).size(), PreviewWindow->size());

    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY2(
        FDriver.Click(preview, CentreIn(PreviewWindow->PrintButton, PreviewWindow)), qPrintable(FDriver.ErrorString()));
    ConfirmPrintDialog(QStringLiteral("Preview"));
    if (QTest::currentTestFailed())
        return;
    const QString pdf = TakePdf(since);
    QVERIFY2(
        FDriver.Click(preview, CentreIn(PreviewWindow->CloseButton, PreviewWindow)), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.WaitForWindowGone(preview, title), qPrintable(FDriver.ErrorString()));

    // The sheet as the preview shows it: the covers from the paper's corner.
    VerifyPdf(pdf, false, {{{0.1, 12, 12}, &FrontPicture}, {{13.1, 15, 12}, &BackPicture}});
    // Not counted.
    QCOMPARE(ReadFile(FConfigFile), QByteArray("[Datos]\nTotal=1\n"));
}

void TestScenario::configureFrontHeight()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    // Opciones > Configurar from the keyboard: Alt+O opens the menu, C
    // chooses the entry once the menu is up.
    QVERIFY2(FDriver.PointerAway(), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Key(main, QStringLiteral("alt+o")), qPrintable(FDriver.ErrorString()));
    // (The pointer is kept away so that no tooltip passes for the menu.)
    const quint64 menu = FDriver.WaitForWindow(QStringLiteral(".*"), 10000, {main});
    QVERIFY2(menu != 0, qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Key(0, QStringLiteral("c")), qPrintable(FDriver.ErrorString()));
    // (xdotool matches bytes: the "ó" is left out.)
    const QString title = QStringLiteral("^Configuraci");
    const quint64 dialog = FDriver.WaitForWindow(title);
    QVERIFY2(dialog != 0, qPrintable(FDriver.ErrorString()));
    QCOMPARE(FDriver.Geometry(dialog).size(), ConfigurationDialog->size());

    // The front CD height: into the field, all of it replaced by 13.
    QVERIFY2(FDriver.Focus(dialog), qPrintable(FDriver.ErrorString()));
    const auto* frontHeight = ConfigurationDialog->findChild<TSpinEdit*>(QStringLiteral("AlturaCDFrontal"));
    QVERIFY2(FDriver.Click(dialog, CentreIn(frontHeight, ConfigurationDialog)),
        qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Key(dialog, QStringLiteral("ctrl+a")), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Type(dialog, QStringLiteral("13")), qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.Click(dialog, CentreIn(ConfigurationDialog->AcceptButton, ConfigurationDialog)),
        qPrintable(FDriver.ErrorString()));
    QVERIFY2(FDriver.WaitForWindowGone(dialog, title), qPrintable(FDriver.ErrorString()));

    QCOMPARE(ReadFile(FConfigFile), ExpectedConfig(1));
}

void TestScenario::printAgain()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY2(FDriver.Key(main, QStringLiteral("ctrl+i")), qPrintable(FDriver.ErrorString()));
    ConfirmPrintDialog(QStringLiteral("Second print"));
    if (QTest::currentTestFailed())
        return;
    VerifyConfig(ExpectedConfig(2));
    if (QTest::currentTestFailed())
        return;
    // The front 13 cm high, the back moved down with it.
    VerifyPdf(TakePdf(since), true, {{{0.1, 12, 13}, &FrontPicture}, {{14.1, 15, 12}, &BackPicture}});
}

// The status bar's counter, read off the screen: the panel as it is there
// against the test's copy of it showing each candidate count.
void TestScenario::counterShown()
{
    SKIP_AFTER_FAILURE();
    const quint64 main = Main();
    QVERIFY2(main != 0, "the main window is not there");
    QLabel* panel = MainWindow->StatusPanels[1];
    const QRect area(panel->mapTo(MainWindow, QPoint(0, 0)), panel->size());
    auto rendered = [panel](const QString& text) {
        panel->setText(text);
        QImage image(panel->size(), QImage::Format_RGB32);
        image.fill(panel->palette().color(QPalette::Window));
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    auto difference = [](const QImage& a, const QImage& b) {
        qint64 sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                sum += ColourDistance(a.pixel(x, y), b.pixel(x, y));
        return sum;
    };
    QString best;
    QStringList scores;
    const bool ok = FDriver.WaitFor(
        [&] {
            const QImage shown = TDriver::Grab(main, area);
            if (shown.size() != area.size())
                return false;
            qint64 bestScore = -1;
            scores.clear();
            for (int count = 0; count <= 3; ++count) {
                const qint64 score = difference(shown, rendered(QString::number(count)));
                scores << QStringLiteral("%1: %2").arg(count).arg(score);
                if (bestScore < 0 || score < bestScore) {
                    bestScore = score;
                    best = QString::number(count);
                }
            }
            return best == QStringLiteral("2");
        },
        QStringLiteral("the counter to show 2"), 5000);
    qInfo("counter panel against 0..3: %s", qPrintable(scores.join(QStringLiteral(", "))));
    QVERIFY2(ok, qPrintable(FDriver.ErrorString() + QStringLiteral(" (it reads ") + best + u')'));
}

// The main of this test: its X server first, then the application on it.
int main(int argc, char** argv)
{
    if (XServer().Start()) {
        qputenv("DISPLAY", XServer().Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // initTestCase skips
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=127.0.0.1:9");
    int result;
    {
        PrepareWebPanel();
        TApplication app(argc, argv);
        app.Title = MainTitle;
        Platform::RegisterInterfaceFonts();
        QTEST_SET_MAIN_SOURCE_PATH
        TestScenario test;
        result = QTest::qExec(&test, argc, argv);
    }
    XServer().Stop();
    return result;
}

#include "tst_scenario.moc"
