// Truevision Targa reader (tga, win, vst, vda, icb).
//
// Reads colour-mapped (8- or 16-bit indices into a map of 15-, 16-, 24- or
// 32-bit entries), true-colour (15, 16, 24 and 32 bits) and greyscale (8 bits,
// or 16 bits of grey and alpha) pictures, raw or run-length encoded, stored
// from any of the four corners. Runs may continue from one row into the next.
// The image ID field is skipped; a TGA 2.0 footer and extension area are
// tolerated, and the extension area's attributes type is honoured.
//
// Alpha: a pixel's attribute bits are used as alpha when the descriptor
// declares attribute bits (a 32-bit colour map carries its own alpha, since
// the descriptor describes the index, not the map). A TGA 2.0 extension area
// has the last word: attributes type 3 (alpha) or 4 (premultiplied alpha)
// keeps the alpha, 0 (none) or 1 and 2 (undefined data in the alpha field)
// make the picture opaque.
//
// Written here rather than taken from Qt's TGA plugin, which reads only some
// of these variants.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("TGA");

enum TImageType : std::uint8_t {
    ColourMapped = 1,
    TrueColour = 2,
    Greyscale = 3,
    RleFlag = 8,
};

// How the stored pixels become picture pixels.
enum class TPixelKind {
    Grey8,      // 8-bit grey                      -> Grayscale8
    GreyLow16,  // 16-bit grey, second byte unused -> Grayscale8
    GreyAlpha,  // 16-bit grey and alpha           -> ARGB32
    Index8,     // 8-bit index                     -> Indexed8
    Index16,    // 16-bit index                    -> (A)RGB32 through the map
    Rgb555,     // 15/16-bit 5-5-5 colour          -> (A)RGB32
    Bgr24,      // 24-bit colour                   -> RGB32
    Bgra32,     // 32-bit colour and alpha         -> (A)RGB32
};

inline std::uint32_t Expand5(std::uint32_t v)
{
    return (v << 3) | (v >> 2);
}

// A 5-5-5 value with its attribute bit (bit 15) as alpha when asked.
inline QRgb From555(std::uint32_t v, bool alpha)
{
    const std::uint32_t a = alpha ? ((v & 0x8000) ? 0xFF000000u : 0u) : 0xFF000000u;
    return a | (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
}

// The attributes type of a TGA 2.0 extension area, or -1 when the file has
// no valid footer and extension area.
int ExtensionAttributesType(QByteArrayView data)
{
    static const char Signature[] = "TRUEVISION-XFILE.";  // and its terminating zero
    const std::size_t size = static_cast<std::size_t>(data.size());
    if (size < 18 + 26 || std::memcmp(data.data() + size - 18, Signature, 18) != 0)
        return -1;
    TByteReader file(data, FormatName);
    const std::uint64_t offset = file.Sub(size - 26, 4).U32LE();
    // The extension area lies between the header and the footer and is at
    // least 495 bytes long; the attributes type is its last byte.
    if (offset < 18 || offset + 495 > size - 26)
        return -1;
    TByteReader area = file.Sub(offset, 495);
    if (area.U16LE() < 495)
        return -1;
    area.Seek(494);
    return area.U8();
}

// Run-length decoding that carries a packet over from one row to the next.
class TRleDecoder {
public:
    TRleDecoder(TByteReader& reader, int pixelBytes) : FReader(reader), FPixelBytes(pixelBytes) {}

    // Decodes the next count pixels into out (count * pixelBytes bytes).
    void Decode(std::uint8_t* out, std::size_t count)
    {
        while (count > 0) {
            if (FLeft == 0) {
                const std::uint8_t head = FReader.U8();
                FLeft = (head & 0x7F) + 1u;
                FRun = (head & 0x80) != 0;
                if (FRun)
                    std::memcpy(FRunPixel, FReader.Bytes(FPixelBytes).data(), FPixelBytes);
            }
            const std::size_t n = std::min<std::size_t>(FLeft, count);
            if (FRun) {
                if (FPixelBytes == 1) {
                    std::memset(out, FRunPixel[0], n);
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        std::memcpy(out + i * FPixelBytes, FRunPixel, FPixelBytes);
                }
            } else {
                std::memcpy(out, FReader.Bytes(n * FPixelBytes).data(), n * FPixelBytes);
            }
            out += n * FPixelBytes;
            count -= n;
            FLeft -= static_cast<unsigned>(n);
        }
    }

private:
    TByteReader& FReader;
    const int FPixelBytes;
    unsigned FLeft = 0;
    bool FRun = false;
    std::uint8_t FRunPixel[4] = {};
};

struct TDecodeSetup {
    TPixelKind Kind;
    int PixelBytes;     // stored bytes per pixel
    bool Alpha;         // pixels carry alpha
    bool Premultiplied; // ... premultiplied by it
    std::vector<QRgb> Map;          // Index8: 256 entries; Index16: 65536 entries
    std::vector<std::uint8_t> Valid; // per index: 1 when the map has that entry
};

// Converts one row of stored pixels into the picture's scan line. Returns
// false when a colour-mapped pixel has no map entry.
bool ConvertRow(const TDecodeSetup& s, const std::uint8_t* src, uchar* dst, int width)
{
    switch (s.Kind) {
    case TPixelKind::Grey8:
        std::memcpy(dst, src, static_cast<std::size_t>(width));
        return true;
    case TPixelKind::GreyLow16:
        for (int x = 0; x < width; ++x)
            dst[x] = src[2 * x];
        return true;
    case TPixelKind::GreyAlpha: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t g = src[2 * x];
            out[x] = (std::uint32_t(src[2 * x + 1]) << 24) | (g << 16) | (g << 8) | g;
        }
        return true;
    }
    case TPixelKind::Index8: {
        std::uint8_t valid = 1;
        for (int x = 0; x < width; ++x)
            valid &= s.Valid[src[x]];
        std::memcpy(dst, src, static_cast<std::size_t>(width));
        return valid != 0;
    }
    case TPixelKind::Index16: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        std::uint8_t valid = 1;
        for (int x = 0; x < width; ++x) {
            const unsigned i = src[2 * x] | (unsigned(src[2 * x + 1]) << 8);
            valid &= s.Valid[i];
            out[x] = s.Map[i];
        }
        return valid != 0;
    }
    case TPixelKind::Rgb555: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < width; ++x)
            out[x] = From555(src[2 * x] | (std::uint32_t(src[2 * x + 1]) << 8), s.Alpha);
        return true;
    }
    case TPixelKind::Bgr24: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < width; ++x, src += 3)
            out[x] = 0xFF000000u | (std::uint32_t(src[2]) << 16) | (std::uint32_t(src[1]) << 8) | src[0];
        return true;
    }
    case TPixelKind::Bgra32: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        const std::uint32_t opaque = s.Alpha ? 0u : 0xFF000000u;
        if (s.Premultiplied) {
            // A colour channel cannot exceed its premultiplied alpha.
            for (int x = 0; x < width; ++x, src += 4) {
                const std::uint8_t a = src[3];
                out[x] = (std::uint32_t(a) << 24) | (std::uint32_t(std::min(src[2], a)) << 16) |
                         (std::uint32_t(std::min(src[1], a)) << 8) | std::min(src[0], a);
            }
        } else {
            for (int x = 0; x < width; ++x, src += 4)
                out[x] = opaque | (std::uint32_t(src[3]) << 24) | (std::uint32_t(src[2]) << 16) |
                         (std::uint32_t(src[1]) << 8) | src[0];
        }
        return true;
    }
    }
    return false;
}

// Reads the colour map entries into setup.Map / setup.Valid at indices
// first .. first + count - 1 (those an index of the picture can reach).
void ReadColourMap(TByteReader& r, TDecodeSetup& setup, unsigned first, unsigned count, int entryBits,
                   bool alpha)
{
    const std::size_t mapSize = setup.Map.size();
    const int entryBytes = (entryBits + 7) / 8;
    const QByteArrayView bytes = r.Bytes(std::uint64_t(count) * entryBytes);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (unsigned i = 0; i < count; ++i, p += entryBytes) {
        const std::size_t index = std::size_t(first) + i;
        if (index >= mapSize)
            break;
        QRgb c;
        switch (entryBits) {
        case 15:
        case 16:
            c = From555(p[0] | (std::uint32_t(p[1]) << 8), alpha && entryBits == 16);
            break;
        case 24:
            c = qRgb(p[2], p[1], p[0]);
            break;
        default:
            c = qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
            break;
        }
        setup.Map[index] = c;
        setup.Valid[index] = 1;
    }
}

// The 18-byte header.
struct THeader {
    std::uint8_t IdLength, MapType, ImageType;
    unsigned MapFirst, MapLength;
    int MapEntryBits;
    int Width, Height, Depth;
    std::uint8_t Descriptor;

    bool Rle() const { return (ImageType & RleFlag) != 0; }
    int BaseType() const { return ImageType & ~RleFlag; }
    int AttributeBits() const { return Descriptor & 0x0F; }
    bool RightToLeft() const { return (Descriptor & 0x10) != 0; }
    bool TopToBottom() const { return (Descriptor & 0x20) != 0; }
};

THeader ReadHeader(TByteReader& r)
{
    THeader h;
    h.IdLength = r.U8();
    h.MapType = r.U8();
    h.ImageType = r.U8();
    h.MapFirst = r.U16LE();
    h.MapLength = r.U16LE();
    h.MapEntryBits = r.U8();
    r.Skip(4); // x and y origin: a screen position, not part of the picture
    h.Width = r.U16LE();
    h.Height = r.U16LE();
    h.Depth = r.U8();
    h.Descriptor = r.U8();
    if (h.ImageType > 11 || h.BaseType() < ColourMapped || h.BaseType() > Greyscale || h.MapType > 1)
        r.Fail();
    if (h.Width == 0 || h.Height == 0)
        r.Fail();
    return h;
}

bool ValidMapEntryBits(int bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Colour-mapped pixels: the map, read after the image ID field.
void SetUpColourMapped(TByteReader& r, const THeader& h, bool extensionAllowsAlpha, TDecodeSetup& setup,
                       QImage::Format& format)
{
    if (h.MapType != 1 || h.MapLength == 0 || (h.Depth != 8 && h.Depth != 16) || !ValidMapEntryBits(h.MapEntryBits))
        r.Fail();
    // 16-bit entries carry an attribute bit the descriptor may declare;
    // 32-bit entries always carry their alpha.
    const bool mapAlpha =
        extensionAllowsAlpha && (h.MapEntryBits == 32 || (h.MapEntryBits == 16 && h.AttributeBits() > 0));
    r.Skip(h.IdLength);
    const std::size_t mapSize = h.Depth == 8 ? 256 : 65536;
    setup.Map.assign(mapSize, 0xFF000000u);
    setup.Valid.assign(mapSize, 0);
    ReadColourMap(r, setup, h.MapFirst, h.MapLength, h.MapEntryBits, mapAlpha);
    setup.Alpha = mapAlpha;
    setup.Kind = h.Depth == 8 ? TPixelKind::Index8 : TPixelKind::Index16;
    setup.PixelBytes = h.Depth / 8;
    format = h.Depth == 8 ? QImage::Format_Indexed8 : (mapAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// True-colour and grey pixels; a colour map beside them is skipped unused.
void SetUpDirect(TByteReader& r, const THeader& h, bool extensionAllowsAlpha, bool premultiplied,
                 TDecodeSetup& setup, QImage::Format& format)
{
    r.Skip(h.IdLength);
    if (h.MapType == 1) {
        if (!ValidMapEntryBits(h.MapEntryBits))
            r.Fail();
        r.Skip(std::uint64_t(h.MapLength) * ((h.MapEntryBits + 7) / 8));
    }
    const bool alpha = extensionAllowsAlpha && h.AttributeBits() > 0;
    const int depth = h.Depth;
    if (h.BaseType() == Greyscale) {
        if (depth == 8) {
            setup.Kind = TPixelKind::Grey8;
            format = QImage::Format_Grayscale8;
        } else if (depth == 16) {
            setup.Kind = alpha ? TPixelKind::GreyAlpha : TPixelKind::GreyLow16;
            format = alpha ? QImage::Format_ARGB32 : QImage::Format_Grayscale8;
        } else {
            r.Fail();
        }
        setup.Alpha = alpha;
    } else if (depth == 15 || depth == 16) {
        setup.Kind = TPixelKind::Rgb555;
        setup.Alpha = alpha && depth == 16;
    } else if (depth == 24) {
        setup.Kind = TPixelKind::Bgr24;
    } else if (depth == 32) {
        setup.Kind = TPixelKind::Bgra32;
        setup.Alpha = alpha;
        setup.Premultiplied = alpha && premultiplied;
    } else {
        r.Fail();
    }
    if (h.BaseType() == TrueColour)
        format = !setup.Alpha ? QImage::Format_RGB32
                              : (setup.Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    setup.PixelBytes = (depth + 7) / 8;
}

// Decodes the rows, in the order the file stores them, into the picture.
void DecodeRows(TByteReader& r, const THeader& h, const TDecodeSetup& setup, QImage& image, TProgress& progress)
{
    const int width = h.Width, height = h.Height;
    const std::size_t rowBytes = std::size_t(width) * setup.PixelBytes;
    std::vector<std::uint8_t> rowBuffer(h.Rle() ? rowBytes : 0);
    TRleDecoder decoder(r, setup.PixelBytes);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* src;
        if (h.Rle()) {
            decoder.Decode(rowBuffer.data(), static_cast<std::size_t>(width));
            src = rowBuffer.data();
        } else {
            src = reinterpret_cast<const std::uint8_t*>(r.Bytes(rowBytes).data());
        }
        const int y = h.TopToBottom() ? row : height - 1 - row;
        uchar* line = image.scanLine(y);
        if (!ConvertRow(setup, src, line, width))
            r.Fail();
        if (h.RightToLeft()) {
            if (image.depth() == 8)
                std::reverse(line, line + width);
            else
                std::reverse(reinterpret_cast<QRgb*>(line), reinterpret_cast<QRgb*>(line) + width);
        }
        progress.Done(row + 1);
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadTarga(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const THeader h = ReadHeader(r);

    const int extensionType = ExtensionAttributesType(ctx.Data);
    // The extension area, when present, decides whether the alpha field
    // holds alpha; 4 means premultiplied alpha.
    const bool extensionAllowsAlpha = extensionType < 0 || extensionType == 3 || extensionType == 4;
    TDecodeSetup setup{};
    QImage::Format format = QImage::Format_RGB32;
    if (h.BaseType() == ColourMapped)
        SetUpColourMapped(r, h, extensionAllowsAlpha, setup, format);
    else
        SetUpDirect(r, h, extensionAllowsAlpha, extensionType == 4, setup, format);

    // A picture over the size limit is refused first; then the data must be
    // able to fill the picture before it is allocated: raw pixels in full,
    // run-length data at its best ratio (128 pixels a packet).
    CheckPictureSize(FormatName, h.Width, h.Height, QImage::toPixelFormat(format).bitsPerPixel() / 8);
    const std::uint64_t pixels = std::uint64_t(h.Width) * std::uint64_t(h.Height);
    const std::uint64_t needed =
        h.Rle() ? (pixels + 127) / 128 * (1u + std::uint64_t(setup.PixelBytes)) : pixels * setup.PixelBytes;
    if (needed > r.Remaining())
        r.Fail();

    QImage image = AllocatePicture(FormatName, h.Width, h.Height, format);
    if (format == QImage::Format_Indexed8)
        image.setColorTable(QList<QRgb>(setup.Map.begin(), setup.Map.end()));
    TProgress progress(ctx.Progress, image,
                       h.TopToBottom() ? TProgress::TOrder::TopDown : TProgress::TOrder::BottomUp);
    DecodeRows(r, h, setup, image, progress);
    return std::make_unique<TRasterGraphic>(std::move(image));
}
