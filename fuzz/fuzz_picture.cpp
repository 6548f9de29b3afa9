// libFuzzer target for one picture reader: the bytes are loaded with the
// reader of FUZZ_EXTENSION, and a picture that loads is drawn, small and
// stretched, as a slot would draw it (and so are the rows it reports while
// loading).
#include "base/Error.h"
#include "pictures/PictureRegistry.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION names the reader under test"
#endif

// The font database (fontconfig, for metafile text) keeps its caches for the
// life of the process, like the application object above: not leaks of the
// readers.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // fonts and the paint engines need it
    return 0;
}

// The rows a reader reports while loading are drawn as a slot draws them.
static void DrawProgress(const QImage& picture, int top, int bottom)
{
    if (top < 0 || top >= bottom || bottom > picture.height())
        std::abort(); // a report names rows of the picture
    QImage canvas(31, 17, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // Smooth, as the slot paints it: Qt's unfiltered path for premultiplied
    // pictures crashes on extreme scale factors (a million pixels wide).
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(canvas.rect()), picture, QRectF(0, top, picture.width(), bottom - top));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto graphic = PictureRegistry::LoadFromData(
            QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
            QStringLiteral(FUZZ_EXTENSION), QString(), DrawProgress);
        if (graphic->Width() <= 0 || graphic->Height() <= 0)
            std::abort(); // a picture that loads has a size
        QImage canvas(97, 61, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        graphic->Draw(painter, canvas.rect());
    } catch (const EError&) {
        // a refused file is the expected outcome for most inputs
    }
    return 0;
}
