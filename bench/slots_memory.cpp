// slots_memory: peak memory of the program's windows with all five picture
// slots holding large photographs, against the floor of five decoded
// pictures (width x height x 4 bytes each).
//
//   slots_memory PHOTO [PHOTO ...]
//
// The photographs are loaded into the five slots in turn (the last one given
// fills the remaining slots) through the slots' own loading, every case tab
// is shown so each slot paints, then every tab is printed to a PDF file and
// the preview of each tab is opened and closed once its page is painted.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Reports "key=value": the resident size of the program before any picture
// and the peak resident size after loading and painting, and after printing
// and previewing, each as MB and as a ratio to the floor.
#include "ui/Application.h"
#include "ui/Icons.h"
#include "app/PictureSlot.h"
#include "printing/Printer.h"
#include "app/MainWindow.h"
#include "preview/PreviewControl.h"
#include "preview/PreviewWindow.h"
#include "settings/Common.h"
#include "base/Platform.h"

#include <QAction>
#include <QFile>
#include <QPrinter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double Mb(long long kb) { return kb / 1024.0; }

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const QStringList photos = app.arguments().mid(1);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "usage: slots_memory PHOTO [PHOTO ...]\n");
        return 2;
    }

    QTemporaryDir dir;
    Platform::SetExecutableFolderForTests(dir.path());
    UpdateFormatSettings();
    IconsModule = new TIconsModule(&app);
    ProgramPrinter();
    MainWindow = new TMainWindow;
    PreviewWindow = new TPreviewWindow(MainWindow);
    ProgramQPrinter()->setOutputFileName(dir.filePath(QStringLiteral("covers.pdf")));
    MainWindow->show();
    Settle();
    const long long baseKb = StatusKb("VmRSS");

    TPictureSlot* faces[] = {MainWindow->imgFrontCD, MainWindow->imgBackCD, MainWindow->imgFrontDVD, MainWindow->imgFrontVHS,
                             MainWindow->imgCDSlim};
    long long floorBytes = 0;
    int index = 0;
    for (TPictureSlot* slot : faces) {
        const QString& photo = photos[std::min<qsizetype>(index++, photos.size() - 1)];
        try {
            slot->LoadFromFile(photo);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(photo), error.what());
            return 1;
        }
        floorBytes += 4LL * slot->Graphic()->Width() * slot->Graphic()->Height();
        Settle();
    }
    const int tabs = MainWindow->CaseTabs->count();
    for (int tab = 0; tab < tabs; ++tab) {
        MainWindow->CaseTabs->setCurrentIndex(tab);
        Settle();
    }
    const long long loadedKb = StatusKb("VmHWM");

    for (int tab = 0; tab < tabs; ++tab) {
        MainWindow->CaseTabs->setCurrentIndex(tab);
        MainWindow->PrintCovers(false, nullptr).RaiseFailure();
        Settle();
    }
    TPreviewControl* control = PreviewWindow->PreviewControl;
    for (int tab = 0; tab < tabs; ++tab) {
        MainWindow->CaseTabs->setCurrentIndex(tab);
        // Closed as soon as its page has been painted.
        QTimer::singleShot(0, PreviewWindow, [control] {
            control->viewport()->repaint();
            PreviewWindow->close();
        });
        MainWindow->PreviewAction->trigger();
        Settle();
    }
    const long long printedKb = StatusKb("VmHWM");

    const double floorMb = floorBytes / 1048576.0;
    std::printf("base_rss_mb=%.1f floor_mb=%.1f loaded_peak_mb=%.1f loaded_ratio=%.2f loaded_above_base_ratio=%.2f "
                "printed_peak_mb=%.1f printed_ratio=%.2f printed_above_base_ratio=%.2f\n",
                Mb(baseKb), floorMb, Mb(loadedKb), Mb(loadedKb) / floorMb, Mb(loadedKb - baseKb) / floorMb,
                Mb(printedKb), Mb(printedKb) / floorMb, Mb(printedKb - baseKb) / floorMb);
    delete MainWindow;
    MainWindow = nullptr;
    PreviewWindow = nullptr;
    FreeProgramPrinter();
    return 0;
}
