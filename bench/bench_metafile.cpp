// bench_metafile FILE...
//
// Metafile speed: for each WMF or EMF file, the time to load it (parse once)
// and the median time to replay it onto a screen-sized slot (1024 x 768
// pixels), onto a 12 x 12 cm cover at 600 dpi (an image of 2835 x 2835
// pixels, as a raster printer driver receives it) and onto a 600 dpi PDF
// page. Prints a Markdown table.
#include "base/Error.h"
#include "pictures/PictureRegistry.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double MedianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_metafile FILE...\n");
        return 2;
    }
    std::printf("| file | size (px) | load (ms) | screen 1024x768 (ms) | 600 dpi cover 2835x2835 (ms) | 600 dpi PDF (ms) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        try {
            std::unique_ptr<TGraphic> graphic;
            const double load = MedianMs(5, [&] { graphic = PictureRegistry::LoadFromFile(path); });
            // Warm the font caches once, as a running program has them.
            {
                QImage warm(64, 64, QImage::Format_ARGB32_Premultiplied);
                QPainter p(&warm);
                graphic->Draw(p, warm.rect());
            }
            QImage screen(1024, 768, QImage::Format_ARGB32_Premultiplied);
            const double onScreen = MedianMs(5, [&] {
                screen.fill(Qt::white);
                QPainter p(&screen);
                graphic->Draw(p, screen.rect());
            });
            QImage page(2835, 2835, QImage::Format_ARGB32_Premultiplied);
            const double onPage = MedianMs(3, [&] {
                page.fill(Qt::white);
                QPainter p(&page);
                graphic->Draw(p, page.rect());
            });
            const double onPdf = MedianMs(3, [&] {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                QPdfWriter pdf(&buffer);
                pdf.setResolution(600);
                QPainter p(&pdf);
                graphic->Draw(p, QRect(118, 118, 2835, 2835));
            });
            std::printf("| %s | %dx%d | %.2f | %.1f | %.1f | %.1f |\n", qPrintable(QFileInfo(path).fileName()),
                        graphic->Width(), graphic->Height(), load, onScreen, onPage, onPdf);
        } catch (const EError& e) {
            std::printf("| %s | %s | | | | |\n", qPrintable(QFileInfo(path).fileName()), qPrintable(e.Message()));
        }
    }
    return 0;
}
