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
//
// Colour: an iCCP profile converts the picture to sRGB; without one, an sRGB
// chunk means the pixels are sRGB already, and gAMA together with cHRM
// describe the colour space the pixels are converted from. gAMA alone is not
// applied (most writers set it without meaning it).
#include "../Readers.h"
#include "../ByteReader.h"
#include "../ColourProfile.h"
#include "Decoders.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <cstring>
#include <zlib.h>

namespace {

// zlib's deflate never packs more than 1032 bytes into one.
constexpr std::int64_t MaxDeflateRatio = 1032;

// The chunks that tell the pixels' colour space.
struct TPngColour {
    QByteArrayView CompressedProfile; // iCCP's zlib data
    bool Srgb = false;
    std::uint32_t Gamma = 0; // gAMA, times 100000
    bool HasChromaticities = false;
    ColourProfile::TChromaticities Chromaticities;
};

struct TPngLayout {
    std::int64_t Width = 0, Height = 0;
    int BitDepth = 0, ColourType = 0;
    std::int64_t CompressedBytes = 0;
    TPngColour Colour;
};

// Colour chunks are metadata: a damaged one is left out, never an error.
void ReadColourChunk(QByteArrayView type, TByteReader chunk, TPngColour& colour)
{
    if (type == "iCCP") {
        // A name of 1 to 79 bytes, its terminating zero, the compression
        // method (0, zlib), the compressed profile.
        const QByteArrayView data = chunk.Bytes(chunk.Size());
        const qsizetype end = data.indexOf('\0');
        if (end >= 1 && end <= 79 && end + 2 < data.size() && data[end + 1] == 0)
            colour.CompressedProfile = data.sliced(end + 2);
    } else if (type == "sRGB") {
        colour.Srgb = true;
    } else if (type == "gAMA" && chunk.Size() == 4) {
        colour.Gamma = chunk.U32BE();
    } else if (type == "cHRM" && chunk.Size() == 32) {
        double v[8];
        for (double& x : v)
            x = chunk.U32BE() / 100000.0;
        colour.Chromaticities = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        colour.HasChromaticities = true;
    }
}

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
        } else {
            ReadColourChunk(type, chunk, layout.Colour);
        }
    }
}

// iCCP's profile, inflated to at most the largest profile used; empty when
// damaged or larger.
QByteArray InflateProfile(QByteArrayView compressed)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    QByteArray profile;
    int rc = Z_OK;
    while (rc == Z_OK && profile.size() < ColourProfile::MaxProfileBytes) {
        const qsizetype done = profile.size();
        profile.resize(std::min(ColourProfile::MaxProfileBytes, std::max<qsizetype>(4096, 2 * done)));
        z.next_out = reinterpret_cast<Bytef*>(profile.data() + done);
        z.avail_out = uInt(profile.size() - done);
        rc = inflate(&z, Z_NO_FLUSH);
        profile.truncate(profile.size() - qsizetype(z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? profile : QByteArray();
}

// The profile the pixels are in: iCCP's, or one built from gAMA and cHRM;
// empty for sRGB pixels and for none said.
QByteArray SourceProfile(const TPngColour& colour)
{
    if (!colour.CompressedProfile.isEmpty())
        return InflateProfile(colour.CompressedProfile);
    if (colour.Srgb || colour.Gamma == 0 || !colour.HasChromaticities)
        return {};
    return ColourProfile::FromChromaticities(colour.Chromaticities, colour.Gamma / 100000.0);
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
    // Qt's reader notes what it makes of the colour chunks; the pixels are
    // converted here or taken as they are stored.
    image.setColorSpace(QColorSpace());
    ColourProfile::ConvertToSrgb(image, SourceProfile(layout.Colour));
    return image;
}

std::unique_ptr<TGraphic> Readers::ReadPng(const TReadContext& ctx)
{
    return std::make_unique<TRasterGraphic>(Decoders::DecodePng(ctx.Data, QStringLiteral("PNG")));
}
