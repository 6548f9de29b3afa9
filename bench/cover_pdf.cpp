// cover_pdf: prints one DVD cover (27.6 x 18.4 cm on landscape A4) carrying
// a photograph to a PDF file at 600 dpi, the way the program prints, and
// reports the time taken and the PDF's size against the photograph's.
//
//   cover_pdf PHOTO OUT.pdf [--runs N] [--format rgb32|argb32|rgb888]
//
// The photograph is loaded through the picture registry, as the program loads
// it (the "load" time), then the cover printer prints it through the
// program's printer device to a file, recorded and built into the PDF as
// every job is (the "print" time, up to the file being complete on disk).
// --format converts the picture before printing (losing where its pixels
// came from) to show what the job makes of each pixel format.
// One line per run, then the medians, as "key=value" pairs.
#include "base/Error.h"
#include "covers/CoverPrinter.h"
#include "pictures/Graphic.h"
#include "pictures/PictureRegistry.h"
#include "printing/Printer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <algorithm>
#include <ctime>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

// CPU time of the process in milliseconds: on a shared machine the wall
// clock also counts the time other programs held the processor.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage()
{
    std::fprintf(stderr, "usage: cover_pdf PHOTO OUT.pdf [--runs N] [--format rgb32|argb32|rgb888]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return Usage();
    const QString photo = args[1], out = args[2];
    int runs = 1;
    QImage::Format format = QImage::Format_Invalid; // as the reader gives it
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--format" && i + 1 < args.size()) {
            const QString f = args[++i];
            format = f == u"rgb32"    ? QImage::Format_RGB32
                     : f == u"argb32" ? QImage::Format_ARGB32
                     : f == u"rgb888" ? QImage::Format_RGB888
                                      : QImage::Format_Invalid;
            if (format == QImage::Format_Invalid)
                return Usage();
        } else
            return Usage();
    }
    std::vector<double> loadMs, printMs, totalMs, loadCpu, printCpu;
    qint64 pdfSize = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = CpuMs();
        std::unique_ptr<TGraphic> picture;
        try {
            picture = PictureRegistry::LoadFromFile(photo);
        } catch (const EError& e) {
            std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(photo), e.what());
            return 1;
        }
        if (format != QImage::Format_Invalid) {
            const auto* raster = dynamic_cast<const TRasterGraphic*>(picture.get());
            if (!raster) {
                std::fprintf(stderr, "--format needs a raster picture\n");
                return 1;
            }
            picture = std::make_unique<TRasterGraphic>(raster->Image().convertToFormat(format));
        }
        const double load = clock.nsecsElapsed() / 1e6;
        const double cpu1 = CpuMs();

        TCoverCollection covers;
        TCover* cover = covers.Add();
        cover->Width = 27.6;
        cover->Height = 18.4;
        cover->Graphic = picture.get();

        QElapsedTimer printClock;
        printClock.start();
        try {
            QPrinter qprinter(QPrinter::HighResolution);
            qprinter.setOutputFileName(out);
            qprinter.setResolution(600);
            qprinter.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
            TQPrinterDevice printer(&qprinter);
            TCoverPrinter coverPrinter(&covers);
            coverPrinter.Title = QStringLiteral("DVD cover");
            coverPrinter.Orientation = TPrinterOrientation::Landscape;
            coverPrinter.Print(printer).RaiseFailure();
        } catch (const EError& e) {
            std::fprintf(stderr, "print failed: %s\n", e.what());
            return 1;
        }
        const double print = printClock.nsecsElapsed() / 1e6;
        const double cpu2 = CpuMs();
        loadCpu.push_back(cpu1 - cpu0);
        printCpu.push_back(cpu2 - cpu1);
        loadMs.push_back(load);
        printMs.push_back(print);
        totalMs.push_back(clock.nsecsElapsed() / 1e6);
        pdfSize = QFileInfo(out).size();
        std::printf("run=%d load_ms=%.1f print_ms=%.1f total_ms=%.1f load_cpu_ms=%.1f print_cpu_ms=%.1f pdf_bytes=%lld\n",
                    run + 1, load, print, totalMs.back(), loadCpu.back(), printCpu.back(),
                    static_cast<long long>(pdfSize));
    }
    const qint64 photoSize = QFileInfo(photo).size();
    std::printf("median load_ms=%.1f print_ms=%.1f total_ms=%.1f load_cpu_ms=%.1f print_cpu_ms=%.1f "
                "pdf_bytes=%lld photo_bytes=%lld ratio=%.3f\n",
                Median(loadMs), Median(printMs), Median(totalMs), Median(loadCpu), Median(printCpu),
                static_cast<long long>(pdfSize),
                static_cast<long long>(photoSize), photoSize ? double(pdfSize) / photoSize : 0.0);
    return 0;
}
