// job_pdf: what a print job carries. Prints one picture as the program
// prints it (the program's printer device, print to file, the job builder)
// on a face of a case, and reports the job's time and the memory it adds
// above the loaded program, with the job's size beside the picture file's.
//
//   job_pdf PICTURE OUT.pdf --face dvd|cd [--runs N]
//   job_pdf --line-art OUT.png      (writes the benchmark's line-art PNG)
//   job_pdf --photo WxH OUT.ppm     (writes a photograph-like picture)
//
// The picture is loaded once through the picture registry; each run then
// prints it. Memory is the process's peak resident size during the job (the
// kernel's high-water mark, reset before each run) less its size before; the
// first job shows it best (later ones reuse memory the first left with the
// process), so the largest of the runs is reported. One line per run, then
// the median time and that memory, as "key=value" pairs.
#include "base/Error.h"
#include "covers/CoverPrinter.h"
#include "pictures/Graphic.h"
#include "pictures/PictureRegistry.h"
#include "printing/Printer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).simplified().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Sets the high-water mark back to the present size.
void ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Black title text, a red band and a thin blue line on white.
int WriteLineArt(const QString& path)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(QRect(0, 700, 1600, 150), QColor(200, 20, 30));
    p.setPen(QPen(QColor(20, 40, 220), 3));
    p.drawLine(QPoint(80, 1000), QPoint(1520, 1000));
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 90, QFont::Bold));
    p.drawText(QRect(0, 150, 1600, 400), Qt::AlignCenter, QStringLiteral("Título del disco"));
    p.end();
    return image.save(path) ? 0 : 1;
}

// A photograph-like picture, written row by row as binary PPM: smooth waves
// of colour with fine grain from a fixed seed, which compresses as camera
// pictures do (about 0.2 bytes a pixel as JPEG at quality 90).
int WritePhoto(const QString& sizeText, const QString& path)
{
    const QStringList wh = sizeText.split(u'x');
    const int w = wh.value(0).toInt(), h = wh.value(1).toInt();
    QFile file(path);
    if (w <= 0 || h <= 0 || !file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1());
    quint32 seed = 1;
    const auto grain = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28) - 8;
    };
    QByteArray row(3 * qsizetype(w), Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        const double v = double(y) / h;
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w;
            const double a = std::sin(7 * u + 3 * v) + std::sin(11 * v - 5 * u * v) + std::cos(23 * u * u + 17 * v);
            const int base = int(128 + 40 * a);
            const int r = base + int(60 * std::sin(3 * u)) + grain();
            const int g = base + int(50 * std::cos(4 * v)) + grain();
            const int b = base - int(50 * std::sin(5 * (u + v))) + grain();
            row[3 * x] = char(std::clamp(r, 0, 255));
            row[3 * x + 1] = char(std::clamp(g, 0, 255));
            row[3 * x + 2] = char(std::clamp(b, 0, 255));
        }
        if (file.write(row) != row.size())
            return 1;
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: job_pdf PICTURE OUT.pdf --face dvd|cd [--runs N]\n"
                         "       job_pdf --line-art OUT.png\n"
                         "       job_pdf --photo WxH OUT.ppm\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"--line-art")
        return WriteLineArt(args[2]);
    if (args.size() == 4 && args[1] == u"--photo")
        return WritePhoto(args[2], args[3]);
    if (args.size() < 3)
        return Usage();
    const QString picturePath = args[1], out = args[2];
    int runs = 1;
    QSizeF face(27.6, 18.4);
    bool landscape = true;
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--face" && i + 1 < args.size() && args[i + 1] == u"cd")
            face = QSizeF(12, 12), landscape = false, ++i;
        else if (args[i] == u"--face" && i + 1 < args.size() && args[i + 1] == u"dvd")
            ++i;
        else
            return Usage();
    }
    std::unique_ptr<TGraphic> picture;
    try {
        picture = PictureRegistry::LoadFromFile(picturePath);
    } catch (const EError& e) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(picturePath), e.what());
        return 1;
    }
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = face.width();
    cover->Height = face.height();
    cover->Graphic = picture.get();

    // The program's printer as print to file leaves it.
    QPrinter qprinter(QPrinter::HighResolution);
    qprinter.setOutputFileName(out);
    qprinter.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    TQPrinterDevice device(&qprinter);

    std::vector<double> jobMs, addedMb;
    for (int run = 0; run < runs; ++run) {
        const double before = StatusMb("VmRSS:");
        ResetPeak();
        QElapsedTimer clock;
        clock.start();
        TCoverPrinter printer(&covers);
        printer.Title = QStringLiteral("job_pdf");
        printer.Orientation = landscape ? TPrinterOrientation::Landscape : TPrinterOrientation::Portrait;
        const TPrintOutcome outcome = printer.Print(device);
        jobMs.push_back(clock.nsecsElapsed() / 1e6);
        addedMb.push_back(std::max(0.0, StatusMb("VmHWM:") - before));
        try {
            outcome.RaiseFailure();
        } catch (const EError& e) {
            std::fprintf(stderr, "print failed: %s\n", e.what());
            return 1;
        }
        std::printf("run=%d job_ms=%.1f added_mb=%.1f\n", run + 1, jobMs.back(), addedMb.back());
    }
    std::printf("median job_ms=%.1f added_mb=%.1f job_bytes=%lld file_bytes=%lld loaded_rss_mb=%.0f dpi=%d\n",
                Median(jobMs), *std::max_element(addedMb.begin(), addedMb.end()), static_cast<long long>(QFileInfo(out).size()),
                static_cast<long long>(QFileInfo(picturePath).size()), StatusMb("VmRSS:"), qprinter.resolution());
    return 0;
}
