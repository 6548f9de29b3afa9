#include "pictures/readers/Dib.h"

#include "pictures/ByteReader.h"
#include "pictures/readers/Decoders.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace Dib {

namespace {

// The compression codes of the header.
enum : std::uint32_t {
    BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6
};

constexpr std::uint32_t ProfileEmbedded = 0x4D424544; // 'MBED', a V5 header's profile kind

bool IsWindowsSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// A code means Huffman 1D and RLE24 to OS/2, bit fields and JPEG to Windows.
TCompression CompressionOf(std::uint32_t code, bool os2)
{
    switch (code) {
    case BI_RGB: return TCompression::Rgb;
    case BI_RLE8: return TCompression::Rle8;
    case BI_RLE4: return TCompression::Rle4;
    case BI_BITFIELDS: return os2 ? TCompression::Huffman1D : TCompression::BitFields;
    case BI_JPEG: return os2 ? TCompression::Rle24 : TCompression::Jpeg;
    case BI_PNG: return os2 ? TCompression::Unknown : TCompression::Png;
    case BI_ALPHABITFIELDS: return os2 ? TCompression::Unknown : TCompression::BitFields;
    default: return TCompression::Unknown;
    }
}

bool BitCountFits(TCompression compression, int bpp)
{
    switch (compression) {
    case TCompression::Rgb:
        return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 64;
    case TCompression::Rle8: return bpp == 8;
    case TCompression::Rle4: return bpp == 4;
    case TCompression::Rle24: return bpp == 24;
    case TCompression::Huffman1D: return bpp == 1;
    case TCompression::BitFields: return bpp == 16 || bpp == 32;
    case TCompression::Jpeg:
    case TCompression::Png:
    case TCompression::Unknown: return true;
    }
    return false;
}

// A V5 header's embedded profile: its offset (from the header) and size are
// in the header; where they point outside the data, the bitmap has none.
QByteArrayView EmbeddedProfile(QByteArrayView data)
{
    TByteReader h(data, QString());
    if (!h.Has(124))
        return {};
    h.Skip(56);
    if (h.U32LE() != ProfileEmbedded)
        return {};
    h.Seek(112);
    const std::uint64_t offset = h.U32LE(), size = h.U32LE();
    if (offset > std::uint64_t(data.size()) || size > std::uint64_t(data.size()) - offset)
        return {};
    return data.sliced(static_cast<qsizetype>(offset), static_cast<qsizetype>(size));
}

// The fields after the size: core headers hold 16-bit sizes, the others
// 32-bit ones and as many further fields as their size covers.
bool ReadFields(TByteReader& h, bool core, THeader& out, std::uint32_t& compression)
{
    std::int64_t height;
    if (core) {
        out.Width = h.U16LE();
        height = h.U16LE();
        h.Skip(2); // planes
        out.BitCount = h.U16LE();
        out.EntrySize = 3;
    } else {
        out.Width = h.I32LE();
        height = h.I32LE();
        h.Skip(2); // planes
        out.BitCount = h.U16LE();
        if (h.Has(4))
            compression = h.U32LE();
        if (h.Has(4))
            out.ImageSize = h.U32LE();
        if (h.Has(12)) {
            h.Skip(8); // resolution
            out.ColorsUsed = h.U32LE();
        }
    }
    if (out.Width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    out.TopDown = height < 0;
    out.Height = height < 0 ? -height : height;
    return true;
}

// The bit-field masks: inside a V2 or later header, after a 40-byte one.
bool ReadMasks(QByteArrayView data, std::uint32_t compression, THeader& out)
{
    const std::uint32_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
    TByteReader m(data, QString());
    if (!m.Has(40 + count * 4))
        return false;
    m.Skip(40);
    for (std::uint32_t i = 0; i < count; ++i)
        out.Masks[i] = m.U32LE();
    if (out.Size >= 56 && count == 3)
        out.Masks[3] = TByteReader(data.sliced(52), QString()).U32LE();
    out.TableOffset = std::max(out.Size, 40 + count * 4);
    return true;
}

} // namespace

bool THeader::Indexed() const
{
    return BitCount <= 8 && Compression != TCompression::Jpeg && Compression != TCompression::Png;
}

std::int64_t THeader::TableSize() const
{
    return Indexed() ? std::int64_t(1) << BitCount : 0;
}

std::int64_t THeader::StoredColours() const
{
    if (ColorsUsed != 0 && EntrySize == 4)
        return std::min<std::int64_t>(ColorsUsed, 256);
    return TableSize();
}

std::optional<THeader> ReadHeader(QByteArrayView data, THeaders rule)
{
    TByteReader file(data, QString());
    if (!file.Has(4))
        return std::nullopt;
    THeader out;
    out.Size = file.U32LE();
    const std::uint32_t size = out.Size;
    const bool core = size == 12;
    const bool windows = rule == THeaders::Gdi ? size >= 40 && size <= 0x10000 : IsWindowsSize(size);
    const bool os2 = rule == THeaders::File && !core && !windows && size >= 16 && size <= 64;
    if (!core && !windows && !os2)
        return std::nullopt;
    // A header the data cuts short is none; a whole one holds every field
    // ReadFields reads without asking.
    std::optional<TByteReader> h = file.Probe(4, size - 4);
    if (!h)
        return std::nullopt;
    std::uint32_t compression = BI_RGB;
    if (!ReadFields(*h, core, out, compression))
        return std::nullopt;
    out.Compression = CompressionOf(compression, os2);
    if ((out.Compression == TCompression::Unknown && rule == THeaders::File) ||
        !BitCountFits(out.Compression, out.BitCount))
        return std::nullopt;
    out.TableOffset = size;
    if (out.Compression == TCompression::BitFields) {
        if (!ReadMasks(data, compression, out))
            return std::nullopt;
    } else if (out.BitCount == 16) {
        out.Masks[0] = 0x7C00;
        out.Masks[1] = 0x03E0;
        out.Masks[2] = 0x001F;
    } else if (out.BitCount == 32) {
        out.Masks[0] = 0x00FF0000;
        out.Masks[1] = 0x0000FF00;
        out.Masks[2] = 0x000000FF;
    }
    if (size == 124)
        out.Profile = EmbeddedProfile(data);
    return out;
}

QList<QRgb> ReadColourTable(QByteArrayView data, int entrySize, std::int64_t count)
{
    QList<QRgb> table;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    count = std::clamp<std::int64_t>(count, 0, data.size() / entrySize);
    table.reserve(static_cast<qsizetype>(count));
    for (std::int64_t i = 0; i < count; ++i, p += entrySize)
        table.append(qRgb(p[2], p[1], p[0]));
    return table;
}

TChannel::TChannel(std::uint32_t mask)
{
    if (mask == 0)
        return;
    FShift = std::countr_zero(mask);
    // Only contiguous masks make sense; others count as their lowest run.
    FBits = std::countr_one(mask >> FShift);
    FMask = static_cast<std::uint32_t>((std::uint64_t(1) << FBits) - 1);
    if (FBits <= 8)
        for (std::uint32_t v = 0; v <= FMask; ++v)
            FWiden[v] = static_cast<std::uint8_t>((v * 255 + FMask / 2) / FMask);
}

namespace {

// ---------------------------------------------------------------------------
// Uncompressed rows

// The 64-bit format's samples: signed 2.13 fixed point, linear light.
struct TLinear64 {
    std::array<std::uint8_t, 8193> Colour{}, Alpha{};
    TLinear64()
    {
        for (int i = 0; i <= 8192; ++i) {
            const double v = i / 8192.0;
            const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            Colour[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
            Alpha[i] = static_cast<std::uint8_t>(std::lround(v * 255));
        }
    }
    static int Index(std::int16_t sample) { return std::clamp<int>(sample, 0, 8192); }
};

const TLinear64& Linear64()
{
    static const TLinear64 table;
    return table;
}

// The colours an indexed bitmap draws: its table, padded with black.
QList<QRgb> PaddedTable(const TBitmap& b)
{
    QList<QRgb> table = b.Colours.mid(0, static_cast<qsizetype>(b.Header.TableSize()));
    while (table.size() < b.Header.TableSize())
        table.append(qRgb(0, 0, 0));
    return table;
}

// The pixel format an uncompressed bitmap decodes to.
QImage::Format UncompressedFormat(const THeader& h, const TOptions& o, bool alpha)
{
    if (h.BitCount <= 8) {
        if (o.TrueColour && !(o.KeepMonochrome && h.BitCount == 1))
            return QImage::Format_RGB32;
        return h.BitCount == 1 && !o.TrueColour ? QImage::Format_Mono : QImage::Format_Indexed8;
    }
    if (!alpha)
        return QImage::Format_RGB32;
    return o.Alpha == TAlpha::Premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
}

// Where a bitmap's alpha comes from; 0 for none.
std::uint32_t AlphaMask(const THeader& h, TAlpha alpha)
{
    if (alpha == TAlpha::Opaque)
        return 0;
    if (h.Masks[3] || h.BitCount != 32 || h.Compression != TCompression::Rgb)
        return h.Masks[3];
    return alpha == TAlpha::Masked ? 0 : 0xFF000000u;
}

// One row of indexes into a row of Indexed8 pixels.
void IndexRow(const std::uint8_t* src, uchar* dst, int width, int bpp)
{
    switch (bpp) {
    case 1:
        for (int x = 0; x < width; ++x)
            dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 2:
        for (int x = 0; x < width; ++x)
            dst[x] = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        break;
    case 4:
        for (int x = 0; x < width; ++x)
            dst[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        break;
    default:
        std::memcpy(dst, src, static_cast<std::size_t>(width));
        break;
    }
}

// Decodes the rows of one uncompressed bitmap into its picture.
class TRowDecoder {
public:
    TRowDecoder(const TBitmap& b, const TOptions& o, QImage& image)
        : FImage(image), FWidth(static_cast<int>(b.Header.Width)), FBpp(b.Header.BitCount),
          FRed(b.Header.Masks[0]), FGreen(b.Header.Masks[1]), FBlue(b.Header.Masks[2]),
          FAlpha(AlphaMask(b.Header, o.Alpha)), FPremultiplied(o.Alpha == TAlpha::Premultiplied)
    {
        if (FBpp <= 8) {
            FTable = PaddedTable(b);
            FIndexes.resize(static_cast<std::size_t>(FWidth));
        }
        const std::uint32_t* m = b.Header.Masks;
        FStandard32 = FBpp == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF &&
                      (!FAlpha.Present() || AlphaMask(b.Header, o.Alpha) == 0xFF000000u) && !FPremultiplied;
    }

    void Row(const std::uint8_t* src, int row)
    {
        uchar* dst = FImage.scanLine(row);
        switch (FImage.format()) {
        case QImage::Format_Mono:
            std::memcpy(dst, src, static_cast<std::size_t>((FWidth + 7) / 8));
            break;
        case QImage::Format_Indexed8:
            IndexRow(src, dst, FWidth, FBpp);
            break;
        default:
            if (FBpp <= 8)
                Lookup(src, reinterpret_cast<QRgb*>(dst));
            else
                Colours(src, reinterpret_cast<QRgb*>(dst));
            break;
        }
    }

private:
    QImage& FImage;
    const int FWidth;
    const int FBpp;
    const TChannel FRed, FGreen, FBlue, FAlpha;
    const bool FPremultiplied;
    bool FStandard32 = false;
    QList<QRgb> FTable;
    std::vector<uchar> FIndexes;

    // Indexes to their colours.
    void Lookup(const std::uint8_t* src, QRgb* out)
    {
        IndexRow(src, FIndexes.data(), FWidth, FBpp);
        const QRgb* table = FTable.constData();
        const uchar* index = FIndexes.data();
        for (int x = 0, width = FWidth; x < width; ++x)
            out[x] = table[index[x]] | 0xFF000000u;
    }

    void Colours(const std::uint8_t* src, QRgb* out) const
    {
        const int width = FWidth;
        switch (FBpp) {
        case 16:
            BitFields(width, out, [src](int x) { return src[2 * x] | (std::uint32_t(src[2 * x + 1]) << 8); });
            break;
        case 24:
            for (int x = 0; x < width; ++x)
                out[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            if (FStandard32) {
                const bool alpha = FAlpha.Present();
                for (int x = 0; x < width; ++x)
                    out[x] = qRgba(src[4 * x + 2], src[4 * x + 1], src[4 * x], alpha ? src[4 * x + 3] : 255);
                break;
            }
            BitFields(width, out, [src](int x) { return qFromLittleEndian<std::uint32_t>(src + 4 * x); });
            break;
        case 64:
            Linear(src, out);
            break;
        }
    }

    template <typename TPixelAt>
    void BitFields(int width, QRgb* out, TPixelAt pixelAt) const
    {
        const TChannel red = FRed, green = FGreen, blue = FBlue, alpha = FAlpha;
        if (!alpha.Present()) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = pixelAt(x);
                out[x] = qRgb(red.Value(p), green.Value(p), blue.Value(p));
            }
            return;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixelAt(x);
            out[x] = Colour(red.Value(p), green.Value(p), blue.Value(p), alpha.Value(p));
        }
    }

    QRgb Colour(int r, int g, int b, int a) const
    {
        // Premultiplied colours must not exceed their alpha.
        return FPremultiplied ? qRgba(std::min(r, a), std::min(g, a), std::min(b, a), a) : qRgba(r, g, b, a);
    }

    void Linear(const std::uint8_t* src, QRgb* out) const
    {
        const TLinear64& lin = Linear64();
        const bool alpha = FImage.hasAlphaChannel();
        for (int x = 0; x < FWidth; ++x) {
            const std::uint8_t* s = src + 8 * x;
            auto sample = [s](int i) { return TLinear64::Index(qFromLittleEndian<std::int16_t>(s + 2 * i)); };
            out[x] = Colour(lin.Colour[sample(2)], lin.Colour[sample(1)], lin.Colour[sample(0)],
                            alpha ? lin.Alpha[sample(3)] : 255);
        }
    }
};

int BytesPerPixel(QImage::Format format)
{
    return std::max(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

// Allocates a decoded bitmap's picture, charged to the reader's budget.
QImage Allocate(const TOptions& o, const QString& format, std::int64_t width, std::int64_t height,
                QImage::Format pixelFormat)
{
    if (o.Charge)
        o.Charge(width, height, BytesPerPixel(pixelFormat));
    return AllocatePicture(format, width, height, pixelFormat);
}

// Rows stored one after the other, each padded to four bytes.
QImage DecodeUncompressed(const TBitmap& b, const TOptions& o, const QString& format)
{
    const THeader& h = b.Header;
    const std::int64_t w = h.Width;
    const std::int64_t rows = o.ScanLines >= 0 ? std::min(h.Height, o.ScanLines) : h.Height;
    const bool alpha = h.BitCount == 64 ? o.Alpha != TAlpha::Opaque : AlphaMask(h, o.Alpha) != 0;
    const QImage::Format pixelFormat = UncompressedFormat(h, o, alpha);
    CheckPictureSize(format, w, rows, BytesPerPixel(pixelFormat));
    // Every row must be there (the last one's padding may be cut off).
    const std::int64_t stride = h.Stride();
    const std::int64_t rowBytes = (w * h.BitCount + 7) / 8;
    const std::int64_t size = b.Bits.size();
    if (rowBytes > size || (rows - 1) > (size - rowBytes) / stride)
        RaiseInvalidFormat(format);

    QImage image = Allocate(o, format, w, rows, pixelFormat);
    if (pixelFormat == QImage::Format_Mono || pixelFormat == QImage::Format_Indexed8)
        image.setColorTable(PaddedTable(b));
    TRowDecoder decoder(b, o, image);
    const auto* base = reinterpret_cast<const std::uint8_t*>(b.Bits.data());
    for (std::int64_t stored = 0; stored < rows; ++stored)
        decoder.Row(base + stored * stride, static_cast<int>(h.TopDown ? stored : rows - 1 - stored));
    return image;
}

// ---------------------------------------------------------------------------
// RLE4, RLE8, RLE24

enum class TWalk { Complete, Truncated };

// Walks a run-length stream, handing every pixel inside the picture to
// put(x, storedRow, value): a colour index, or 0xRRGGBB for RLE24. Runs past
// the right edge are cut off there. Complete at the end-of-bitmap code or
// below the last row; Truncated when the data stops before either (a run
// whose data is cut off draws none of it).
template <typename TPut>
TWalk WalkRle(QByteArrayView data, int bits, std::int64_t width, std::int64_t height, TPut put)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t n = static_cast<std::size_t>(data.size());
    const std::size_t pixelBytes = bits == 24 ? 3 : 1;
    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;
    auto value = [&](std::size_t at, int i) -> std::uint32_t {
        if (bits == 24)
            return (std::uint32_t(p[at + 2]) << 16) | (std::uint32_t(p[at + 1]) << 8) | p[at];
        if (bits == 8)
            return p[at];
        return (i & 1) ? p[at] & 15 : p[at] >> 4;
    };
    while (y < height) {
        if (pos >= n)
            return TWalk::Truncated;
        const int count = p[pos++];
        if (count > 0) { // a run of one value (two alternating nibbles in RLE4)
            if (n - pos < pixelBytes)
                return TWalk::Truncated;
            for (int i = 0; i < count && x + i < width; ++i)
                put(x + i, y, value(pos, i));
            pos += pixelBytes;
            x += count;
            continue;
        }
        if (pos >= n)
            return TWalk::Truncated;
        const int code = p[pos++];
        if (code == 0) { // end of line
            x = 0;
            ++y;
        } else if (code == 1) { // end of bitmap
            return TWalk::Complete;
        } else if (code == 2) { // delta
            if (n - pos < 2)
                return TWalk::Truncated;
            x += p[pos];
            y += p[pos + 1];
            pos += 2;
        } else { // absolute: `code` pixels, padded to a 16-bit boundary
            const std::size_t bytes = bits == 4 ? (std::size_t(code) + 1) / 2 : code * pixelBytes;
            if (n - pos < bytes)
                return TWalk::Truncated;
            for (int i = 0; i < code; ++i)
                if (x + i < width)
                    put(x + i, y, value(pos + (bits == 4 ? i / 2 : i * pixelBytes), i));
            pos += bytes;
            if (bytes & 1) {
                if (pos >= n)
                    return TWalk::Truncated;
                ++pos;
            }
            x += code;
        }
    }
    return TWalk::Complete;
}

QImage DecodeRle(const TBitmap& b, const TOptions& o, const QString& format)
{
    const THeader& h = b.Header;
    const std::int64_t w = h.Width, height = h.Height;
    const int bits = h.Compression == TCompression::Rle4 ? 4 : h.Compression == TCompression::Rle8 ? 8 : 24;
    CheckPictureSize(format, w, height, bits == 24 ? 4 : 1);
    // A run of two bytes draws at most 255 pixels; allow generously for the
    // pixels deltas skip, but not a huge picture from a few bytes.
    if (w * height / 255 / 128 > b.Bits.size() + 2)
        RaiseInvalidFormat(format);
    // Strict: the whole stream is checked before anything is allocated.
    if (!o.LenientRle &&
        WalkRle(b.Bits, bits, w, height, [](std::int64_t, std::int64_t, std::uint32_t) {}) == TWalk::Truncated)
        RaiseInvalidFormat(format);

    auto row = [&](std::int64_t stored) { return static_cast<int>(h.TopDown ? stored : height - 1 - stored); };
    if (bits != 24 && !o.TransparentSkips && !o.TrueColour) {
        // Skipped pixels keep index 0, as in a cleared bitmap.
        QImage image = Allocate(o, format, w, height, QImage::Format_Indexed8);
        image.setColorTable(PaddedTable(b));
        image.fill(0);
        WalkRle(b.Bits, bits, w, height, [&](std::int64_t x, std::int64_t y, std::uint32_t value) {
            image.scanLine(row(y))[x] = static_cast<uchar>(value);
        });
        return image;
    }
    const QList<QRgb> table = bits == 24 ? QList<QRgb>() : PaddedTable(b);
    QImage image = Allocate(o, format, w, height, o.TransparentSkips ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(o.TransparentSkips ? 0u : bits == 24 ? 0xFF000000u : table.value(0) | 0xFF000000u);
    WalkRle(b.Bits, bits, w, height, [&](std::int64_t x, std::int64_t y, std::uint32_t value) {
        reinterpret_cast<QRgb*>(image.scanLine(row(y)))[x] = 0xFF000000u | (bits == 24 ? value : table[value]);
    });
    return image;
}

// ---------------------------------------------------------------------------
// Huffman 1D, JPEG, PNG

// Only OS/2 bitmap files hold Huffman data.
QImage DecodeHuffman(const TBitmap& b, const QString& format)
{
    const THeader& h = b.Header;
    QImage image = Decoders::DecodeFaxG3(b.Bits, static_cast<int>(std::min<std::int64_t>(h.Width, INT32_MAX)),
                                         static_cast<int>(std::min<std::int64_t>(h.Height, INT32_MAX)), format);
    // White runs are colour 0, black runs colour 1.
    image.setColorTable(PaddedTable(b));
    if (!h.TopDown)
        image.mirror(false, true);
    return image;
}

// JPEG or PNG data: its pixels and, for JPEG, that they are lossy.
TDecodedImage DecodeEmbedded(const TBitmap& b, const TOptions& o, const QString& format)
{
    // The header's image size, where it fits, gives the embedded file's length.
    const std::uint32_t length = b.Header.ImageSize;
    const QByteArrayView data = length && length <= b.Bits.size() ? b.Bits.first(length) : b.Bits;
    TDecodedImage decoded = b.Header.Compression == TCompression::Jpeg
                                ? Decoders::DecodeJpeg(data, format)
                                : TDecodedImage{Decoders::DecodePng(data, format), {}};
    QImage& image = decoded.Image;
    if (o.Charge)
        o.Charge(image.width(), image.height(), o.TrueColour ? 4 : std::max(1, image.depth() / 8));
    if (o.TrueColour)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return decoded;
}

} // namespace

TDecodedImage Decode(const TBitmap& bitmap, const TOptions& options, const QString& format)
{
    switch (bitmap.Header.Compression) {
    case TCompression::Rgb:
    case TCompression::BitFields: return {DecodeUncompressed(bitmap, options, format), {}};
    case TCompression::Rle4:
    case TCompression::Rle8:
    case TCompression::Rle24: return {DecodeRle(bitmap, options, format), {}};
    case TCompression::Huffman1D: return {DecodeHuffman(bitmap, format), {}};
    case TCompression::Jpeg:
    case TCompression::Png: return DecodeEmbedded(bitmap, options, format);
    case TCompression::Unknown: break;
    }
    RaiseInvalidFormat(format);
}

} // namespace Dib
