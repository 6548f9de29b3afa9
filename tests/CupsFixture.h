// TCupsFixture: a private CUPS scheduler for print tests.
//
// It runs its own cupsd in the foreground with every file it owns (its
// configuration, spool, cache, state, logs and socket) in a temporary folder,
// listening only on a local socket in that folder, with browsing and sharing
// off. CUPS_SERVER and CUPS_SERVERROOT of the test process point at it, so
// lpadmin, lpstat and Qt's printer support reach this scheduler and nothing
// else; set them before Qt first asks for printers (the CUPS client library
// keeps the server it found first). HOME is a folder of the fixture's too,
// so that a user's own ~/.cups/lpoptions (another default printer) plays no
// part. The scheduler ends with the test process even when that crashes.
//
// A virtual PDF queue uses the cups-pdf backend, which writes each job as
// <title>.pdf into its Out folder. The backend reads its settings from the
// system's folder only: /etc/cups/cups-pdf.conf (Out normally ${HOME}/PDF of
// the printing user, one folder for every test and scheduler), or, for a
// queue of device cups-pdf:/<instance>, /etc/cups/cups-pdf-<instance>.conf.
// The fixture's queues are such an instance, with a settings file of its
// own (removed by the destructor, or by a later fixture when a crash left it)
// that sends their jobs into the fixture's folder, so that tests running at
// the same time never see each other's PDFs. The fixture finds a job's file
// by a token in the job title, hands it over and deletes it when done.
//
// A PostScript queue prints through CUPS's own filters (the generic
// PostScript printer's PPD) into a file of the fixture's folder (FileDevice
// is on for this scheduler only).
//
// Measuring: RasterisePdf turns a PDF's pages into grey images with
// pdftoppm, RasterisePostScript a PostScript file's with Ghostscript;
// CoverFrames::FindFrames finds the cutting frames in them. Where the
// printer's printable area lies is read from the PPD the scheduler keeps for
// the queue (PpdStrips), never from the code under test.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QMarginsF>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Starts a test's scheduler in fixture (a std::unique_ptr<TCupsFixture>):
// where CUPS cannot run here the test is skipped with the reason, or fails
// where CUBRIX_REQUIRE_CUPS=1 says it must run (continuous integration).
#define CUBRIX_START_CUPS(fixture)                                                                                   \
    do {                                                                                                             \
        (fixture) = std::make_unique<TCupsFixture>();                                                                \
        if (!(fixture)->Start()) {                                                                                   \
            const QString reason = (fixture)->ErrorString();                                                         \
            if (qEnvironmentVariableIntValue("CUBRIX_REQUIRE_CUPS") != 0)                                            \
                QFAIL(qPrintable(QStringLiteral("CUPS is required here but cannot be used: ") + reason));            \
            QSKIP(qPrintable(QStringLiteral("CUPS cannot be used here: ") + reason));                                \
        }                                                                                                            \
    } while (false)

class TCupsFixture {
public:
    TCupsFixture();
    ~TCupsFixture(); // stops the scheduler, removes the PDFs it collected

    TCupsFixture(const TCupsFixture&) = delete;
    TCupsFixture& operator=(const TCupsFixture&) = delete;

    // Starts the scheduler and waits until it answers. False, with the reason
    // in ErrorString(), where CUPS cannot run here.
    bool Start();
    void Stop();
    bool Running() const;

    // Adds a cups-pdf queue, enabled and accepting jobs; optionally the
    // default destination. Its PPD is cups-pdf's own (the whole sheet
    // printable) unless another is given.
    bool AddPdfQueue(const QString& name, bool makeDefault, const QString& ppd = QString());
    // A copy of cups-pdf's PPD in the fixture's folder whose A4 sheet has
    // another imageable area ("llx lly urx ury" in points, from the sheet's
    // bottom-left corner); its path, or empty.
    QString PdfPpdWithA4Area(const QString& area);
    // Adds a generic PostScript printer whose output goes through the
    // scheduler's filters into the file PostScriptOutput(name).
    bool AddPostScriptQueue(const QString& name);
    QString PostScriptOutput(const QString& name) const;
    // Makes a queue refuse new jobs (cupsreject).
    bool RejectJobs(const QString& name);

    // The unprintable strips of a paper size as the queue's PPD gives them
    // (its *ImageableArea against its *PaperDimension), in points, for the
    // sheet upright: left, top, right, bottom. False, with ErrorString()
    // set, when the PPD does not say.
    bool PpdStrips(const QString& queue, QMarginsF& strips, const QString& paper = QStringLiteral("A4"));

    // The jobs the scheduler knows of, finished or not, in order.
    struct TJob {
        int Id = 0;
        QString Queue;
        QString Title;
        int Copies = 0;
    };
    QList<TJob> Jobs();
    // Lines in the scheduler's page log: one for every page printed.
    int PageLogLines() const;

    // Waits until the scheduler has no pending job left.
    bool WaitForJobs(int timeoutMs);

    // The PDF cups-pdf wrote for the job whose title contains token: waits
    // for the job to finish and the file to appear, then moves it into the
    // fixture's folder and returns its path there (empty on failure). With
    // notBefore, files last written before that time are passed over (a job
    // title that cannot carry a unique token).
    QString TakeOutput(const QString& token, int timeoutMs, const QDateTime& notBefore = QDateTime());
    // The PostScript a PostScript queue wrote: waits for the jobs to finish,
    // then moves the file into the fixture's folder and returns its path
    // there (empty on failure).
    QString TakePostScript(const QString& queue, int timeoutMs);

    // Where cups-pdf writes the jobs of this fixture's queues: the fixture's
    // own folder, or, where the backend's instance settings cannot be
    // written, the backend's shared folder for the current user.
    QString PdfOutputFolder() const;

    QString SocketPath() const;
    QString ErrorString() const { return FError; }
    // The scheduler's error log, for failure messages.
    QString Log() const;

    // Runs a CUPS command-line tool against the private scheduler; false with
    // ErrorString() set when it fails.
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);

private:
    bool Fail(const QString& message);
    // The backend instance of the fixture's queues, with its settings file;
    // false (and the shared settings used) when the file cannot be written.
    bool MakePdfInstance();

    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FDaemon;
    QString FError;
    QStringList FTaken; // PDFs moved out of the output folder
    bool FOutputFolderExisted = true;
    QString FPdfInstance;       // cups-pdf instance of the queues, once made
    QString FPdfInstanceConfig; // its settings file
};

// The pages of a PDF as 8-bit grey images at a resolution (pdftoppm -gray).
// Empty, with error set, when the PDF cannot be rasterised.
QList<QImage> RasterisePdf(const QString& pdfPath, int dpi, QString* error);

// The pages of a PostScript file as 8-bit grey images at a resolution
// (Ghostscript, each page on the paper size the file asks for).
QList<QImage> RasterisePostScript(const QString& path, int dpi, QString* error);

// A document property of a PDF as pdfinfo reports it ("Title", "Pages").
QString PdfInfo(const QString& pdfPath, const QString& key);
