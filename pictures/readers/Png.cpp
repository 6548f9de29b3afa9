// Portable network graphics (png): every bit depth, colour tables, alpha and
// tRNS transparency, Adam7 interlacing, through Qt's own PNG reader (libpng).
//
// Before Qt sees the data, the chunk layout is checked here: the header's
// size goes through the picture limit, the file must run up to its IEND chunk
// (Qt would otherwise show a cut-off file as far as it goes), and the
// compressed data must be able to fill the picture at zlib's best ratio, so a
// small hostile file cannot make us allocate a huge picture.
//
// 16-bit pictures are held at 8 bits per sample where Qt converts in place
// (opaque colour and grey); 16-bit pictures with alpha stay at 16 bits, which
// Qt draws directly, rather than holding a second copy while converting.
#include "../Readers.h"
#include "../ByteReader.h"
#include "Decoders.h"

#include <QBuffer>
#include <QImageReader>
#include <cstring>

namespace {

// zlib's deflate never packs more than 1032 bytes into one.
constexpr std::int64_t MaxDeflateRatio = 1032;

struct TPngLayout {
    std::int64_t Width = 0, Height = 0;
    int BitDepth = 0, ColourType = 0;
    std::int64_t CompressedBytes = 0;
};

TPngLayout CheckLayout(QByteArrayView data, const QString& format)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    TByteReader r(data, format);
    if (std::memcmp(r.Bytes(8).data(), signature, 8) != 0)
        r.Fail();
    TPngLayout layout;
    bool first = true;
    for (;;) {
        const std::uint32_t length = r.U32BE();
        const QByteArrayView type = r.Bytes(4);
        if (length > 0x7FFFFFFFu)
            r.Fail();
        TByteReader chunk = r.Sub(r.Pos(), length);
        r.Skip(length);
        r.Skip(4); // CRC, checked by libpng
        if (first) {
            if (type != "IHDR" || length != 13)
                r.Fail();
            layout.Width = chunk.U32BE();
            layout.Height = chunk.U32BE();
            layout.BitDepth = chunk.U8();
            layout.ColourType = chunk.U8();
            const int d = layout.BitDepth;
            bool valid = false;
            switch (layout.ColourType) {
            case 0: valid = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
            case 3: valid = d == 1 || d == 2 || d == 4 || d == 8; break;
            case 2:
            case 4:
            case 6: valid = d == 8 || d == 16; break;
            }
            if (!valid || layout.Width <= 0 || layout.Height <= 0 || layout.Width > 0x7FFFFFFF ||
                layout.Height > 0x7FFFFFFF)
                r.Fail();
            first = false;
        } else if (type == "IDAT") {
            layout.CompressedBytes += length;
        } else if (type == "IEND") {
            return layout;
        }
    }
}

int SamplesPerPixel(int colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

} // namespace

QImage Decoders::DecodePng(QByteArrayView data, const QString& format)
{
    const TPngLayout layout = CheckLayout(data, format);
    const std::int64_t w = layout.Width, h = layout.Height;
    // The size check first (a huge header is "too large", not "invalid").
    CheckPictureSize(format, w, h, 1);

    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(static_cast<int>(MaxPictureBytes >> 20));
    const QSize size = reader.size();
    if (size.width() != w || size.height() != h)
        RaiseInvalidFormat(format);
    // Again with the size of the pixels Qt will produce.
    const QImage::Format pixelFormat = reader.imageFormat();
    const int bits = pixelFormat == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(pixelFormat).bitsPerPixel();
    CheckPictureSize(format, w, h, std::max(1, bits / 8));
    // The compressed data must be able to fill the picture.
    const std::int64_t rowBytes = (w * layout.BitDepth * SamplesPerPixel(layout.ColourType) + 7) / 8;
    if (h * (rowBytes + 1) / MaxDeflateRatio > layout.CompressedBytes + 64)
        RaiseInvalidFormat(format);

    QImage image;
    if (!reader.read(&image) || image.isNull() || image.width() != w || image.height() != h)
        RaiseInvalidFormat(format);
    switch (image.format()) {
    case QImage::Format_RGBX64: image.convertTo(QImage::Format_RGB32); break;
    case QImage::Format_Grayscale16: image.convertTo(QImage::Format_Grayscale8); break;
    default: break;
    }
    return image;
}

std::unique_ptr<TGraphic> Readers::ReadPng(const TReadContext& ctx)
{
    return std::make_unique<TRasterGraphic>(Decoders::DecodePng(ctx.Data, QStringLiteral("PNG")));
}
