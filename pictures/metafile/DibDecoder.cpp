/*
 * Decodes Windows device-independent bitmaps into QImages. DecodePackedDib splits one block into
 * header with colour table and pixel bits; DecodeDib takes the two apart already, reads the header
 * through ReadDibInfo and branches to an embedded JPEG or PNG, to run-length data or to plain scan
 * lines. Pictures are charged to the script's ImageBytes before their pixels are decoded, so one
 * script's bitmaps share a single memory budget. Malformed data raises the format's error, while a
 * null image means there is nothing to draw: an unsupported compression, an embedded picture Qt
 * cannot read, or no scan lines.
 */
#include "DibDecoder.h"

#include "MetafileScript.h"
#include "../ByteReader.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <bit>
#include <cstring>

namespace Metafile {

namespace {

// Values of the header's compression field, fixed by the bitmap format. DecodeDib answers any
// other value with a null image.
enum : std::uint32_t {
    BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6
};

// Put together byte by byte, so p needs no alignment and the host's byte order does not matter.
// The caller makes sure that four bytes are there.
std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// One channel of a bit-field mask: where it sits and how to widen it to 8 bits.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    // The mask 0x07E0 gives Shift 5 and Bits 6. A zero mask must return early: its trailing zeros
    // count as 32, and shifting a 32-bit value that far is undefined. Bits then stays 0, which
    // marks the channel as absent.
    explicit TChannel(std::uint32_t mask = 0) : Mask(mask)
    {
        if (mask == 0)
            return;
        Shift = std::countr_zero(mask);
        // Mask 0x0F0F has eight bits set but a low run of four, so Bits ends as 4 and the upper
        // run is ignored.
        Bits = std::popcount(mask >> Shift);
        // Only contiguous masks make sense; others read as their low run.
        Bits = std::min(Bits, std::countr_one(mask >> Shift));
    }

    int Value(std::uint32_t pixel) const
    {
        if (Bits == 0)
            return 0;
        // A mask of all 32 bits gets its own constant, since 1u << 32 is undefined.
        const std::uint32_t v = (pixel >> Shift) & ((Bits >= 32) ? 0xFFFFFFFFu : ((1u << Bits) - 1));
        // Wide channels keep their top eight bits: the 10-bit value 0x3FF becomes 0xFF.
        if (Bits >= 8)
            return static_cast<int>(v >> (Bits - 8));
        // Replicate the high bits into the low ones: 5 bits 0x1F gives 0xFF.
        std::uint32_t out = 0;
        // The 5-bit value 0x10 is written twice, giving the ten bits 1000010000, and the top eight
        // of them are 0x84. A 1-bit channel goes round eight times, so it becomes 0 or 255.
        int filled = 0;
        while (filled < 8) {
            out = (out << Bits) | v;
            filled += Bits;
        }
        return static_cast<int>(out >> (filled - 8));
    }
};

// Returns up to entries colours and stops early where the data ends, so the pixel loops must check
// each index against the table's size. data must hold at least HeaderSize bytes, or the unsigned
// subtraction for available wraps round; ReadDibInfo has checked that for the same data.
QList<QRgb> ReadColorTable(const TDibInfo& info, QByteArrayView data, std::uint32_t usage, std::uint32_t entries,
                           const QList<QRgb>* palette)
{
    QList<QRgb> table;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) + info.HeaderSize;
    const std::size_t available = static_cast<std::size_t>(data.size()) - info.HeaderSize;
    table.reserve(static_cast<qsizetype>(entries));
    if (usage == DIB_PAL_COLORS) {
        for (std::uint32_t i = 0; i < entries && (i + 1) * 2 <= available; ++i) {
            const std::uint16_t index = Le16(p + i * 2);
            // An entry is an index into the palette. Without a palette, or past its end, the
            // index's low byte serves as a grey level.
            if (palette && index < palette->size())
                table.append(palette->at(index));
            else
                table.append(qRgb(index & 0xFF, index & 0xFF, index & 0xFF));
        }
    } else {
        // The 12-byte header is followed by three-byte entries, the longer ones by four-byte
        // entries whose last byte is not read. Both store blue first.
        const std::size_t step = info.HeaderSize == 12 ? 3 : 4;
        for (std::uint32_t i = 0; i < entries && (i + 1) * step <= available; ++i)
            table.append(qRgb(p[i * step + 2], p[i * step + 1], p[i * step]));
    }
    return table;
}

QImage Allocate(TScript& script, const QString& format, int width, int height, QImage::Format pixelFormat)
{
    const int depth = QImage::toPixelFormat(pixelFormat).bitsPerPixel();
    // Charged first, so a picture over the script's budget raises before its memory is taken.
    ChargeBitmap(script, format, width, height, std::max(1, depth / 8));
    return AllocatePicture(format, width, height, pixelFormat);
}

QImage DecodeCompressedImage(QByteArrayView bits, const char* kind, TScript& script, const QString& format)
{
    QByteArray copy(bits.data(), bits.size());
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    // The size comes from the embedded picture's own header, not the DIB's, and is charged at four
    // bytes a pixel before read decodes anything.
    ChargeBitmap(script, format, size.width(), size.height(), 4);
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    // Callers get one of two 32-bit formats, whatever depth the file had.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// RLE4 and RLE8: runs and escapes into an ARGB32 image; pixels the data skips
// stay transparent, as GDI leaves them untouched.
QImage DecodeRle(const TDibInfo& info, QByteArrayView bits, const QList<QRgb>& table, TScript& script,
                 const QString& format)
{
    const int w = info.Width;
    const int h = info.Height;
    // A run of two bytes paints at most 255 pixels; an image far larger than
    // its data could describe is refused before anything is allocated.
    const std::int64_t plausible = 65536 + std::int64_t(bits.size()) * 1024;
    // The flat 65536 lets a 256 by 256 picture pass with hardly any data, as a blank one may have.
    // With 100 bytes the limit is 167936 pixels, so 1000 by 1000 is refused.
    if (std::int64_t(w) * h > plausible)
        RaiseInvalidFormat(format);
    QImage image = Allocate(script, format, w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Painted pixels are made opaque to tell them from skipped ones. An index past the table
    // paints black.
    auto color = [&](int index) -> QRgb {
        return index < table.size() ? (table[index] | 0xFF000000u) : 0xFF000000u;
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(bits.data());
    const std::size_t n = static_cast<std::size_t>(bits.size());
    std::size_t pos = 0;
    int x = 0;
    int y = 0; // from the bottom
    const bool four = info.Compression == BI_RLE4;
    // x moves on even where nothing is drawn, so an absolute run past the right edge is clipped
    // and does not wrap to the next line. This bounds check is also what makes a delta that leaves
    // the picture harmless to memory.
    auto put = [&](int index) {
        if (x < w && y < h) {
            const int row = info.TopDown ? y : h - 1 - y;
            reinterpret_cast<QRgb*>(image.scanLine(row))[x] = color(index);
        }
        ++x;
    };
    // Data that ends without an end-of-bitmap code simply stops the loop, and what has been
    // painted so far is kept.
    while (pos + 2 <= n && y < h) {
        const int count = p[pos];
        const int value = p[pos + 1];
        pos += 2;
        if (count > 0) {
            // In RLE4 the two halves of the byte alternate, high half first: count 5 with value
            // 0x12 paints 1, 2, 1, 2, 1.
            for (int i = 0; i < count && x < w; ++i)
                put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            if (pos + 2 > n)
                break;
            // Both offsets are unsigned, so a delta moves only to the right and to later lines.
            x += p[pos];
            y += p[pos + 1];
            pos += 2;
        } else { // absolute run
            const int length = value;
            // Absolute runs are padded to an even number of bytes: five RLE4 pixels take three
            // bytes and occupy four.
            const std::size_t bytes = four ? (static_cast<std::size_t>(length) + 1) / 2 : static_cast<std::size_t>(length);
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (pos + bytes > n)
                break;
            for (int i = 0; i < length; ++i) {
                const int byte = p[pos + (four ? i / 2 : i)];
                put(four ? ((i & 1) ? (byte & 0x0F) : (byte >> 4)) : byte);
            }
            // The last run may lack its padding byte; the minimum keeps pos from passing n.
            pos += std::min(padded, n - pos);
        }
    }
    return image;
}

} // namespace

// Adds a picture's bytes to the script's running total, or raises without changing it. Nothing
// here gives bytes back, so the budget covers all bitmaps charged to the script, not just those
// still held.
void ChargeBitmap(TScript& script, const QString& format, std::int64_t width, std::int64_t height,
                  std::int64_t bytesPerPixel)
{
    CheckPictureSize(format, width, height, bytesPerPixel);
    const std::int64_t bytes = width * height * bytesPerPixel;
    // Compared by subtraction, so the total is never added up beyond the limit.
    if (bytes > MaxBitmapBytes - script.ImageBytes)
        RaisePictureTooLarge(width, height);
    script.ImageBytes += bytes;
}

// Checks the header and fills out only on success. ColorTableBytes is what the header promises,
// which the data may fall short of; DecodePackedDib allows for that.
bool ReadDibInfo(QByteArrayView data, std::uint32_t usage, TDibInfo& out)
{
    if (data.size() < 4)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::uint32_t size = Le32(p);
    TDibInfo info;
    info.HeaderSize = size;
    std::uint32_t used = 0;
    // The short header has unsigned 16-bit sizes and no compression field, so its bitmaps are
    // always bottom-up and uncompressed.
    if (size == 12) {
        if (data.size() < 12)
            return false;
        info.Width = Le16(p + 4);
        info.Height = Le16(p + 6);
        info.BitCount = Le16(p + 10);
        info.Compression = BI_RGB;
    } else if (size >= 40 && size <= 0x10000) {
        if (static_cast<std::uint64_t>(data.size()) < size)
            return false;
        const std::int32_t width = static_cast<std::int32_t>(Le32(p + 4));
        const std::int32_t height = static_cast<std::int32_t>(Le32(p + 8));
        info.BitCount = Le16(p + 14);
        info.Compression = Le32(p + 16);
        used = Le32(p + 32);
        // INT32_MIN is refused because it has no positive counterpart, and a negative height is
        // negated below.
        if (width <= 0 || height == 0 || height == INT32_MIN)
            return false;
        info.Width = width;
        info.TopDown = height < 0;
        info.Height = height < 0 ? -height : height;
    } else {
        return false;
    }
    if (info.Width <= 0 || info.Height <= 0)
        return false;
    switch (info.BitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    // A depth of 0 is valid only for an embedded JPEG or PNG, which states its own.
    case 0: if (info.Compression == BI_JPEG || info.Compression == BI_PNG) break; return false;
    default: return false;
    }
    // Bytes between the header and the bits in a packed DIB.
    std::uint64_t table = 0;
    // Three or four 4-byte masks follow a 40-byte header. Longer headers hold them inside, so they
    // add nothing there.
    if (info.Compression == BI_BITFIELDS && size == 40)
        table = 12;
    else if (info.Compression == BI_ALPHABITFIELDS && size == 40)
        table = 16;
    if (info.BitCount <= 8 && info.BitCount > 0) {
        // A count of 0 means the full table: at 8 bits after a 40-byte header that is 256 entries,
        // or 1024 bytes. With DIB_PAL_COLORS and a count of 16 it is 32 bytes. DIB_PAL_INDICES
        // stores no table at all.
        const std::uint64_t entries = used ? std::min<std::uint64_t>(used, 1u << info.BitCount) : (1u << info.BitCount);
        if (usage != DIB_PAL_INDICES)
            table += entries * (usage == DIB_PAL_COLORS ? 2 : (size == 12 ? 3 : 4));
    } else if (used && used <= 0x10000 && usage == DIB_RGB_COLORS) {
        table += std::uint64_t(used) * 4; // an optimisation palette some writers keep
    }
    info.ColorTableBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(table, 0x7FFFFFFF));
    out = info;
    return true;
}

// ScanLines, when not negative, limits how many lines are read and thus the height of an
// uncompressed result; run-length and embedded pictures ignore it.
QImage DecodeDib(const TDibRequest& request, TScript& script, const QString& format)
{
    TDibInfo info;
    if (!ReadDibInfo(request.Info, request.Usage, info))
        RaiseInvalidFormat(format);
    const QByteArrayView bits = request.Bits;
    if (info.Compression == BI_JPEG)
        return DecodeCompressedImage(bits, "JPEG", script, format);
    if (info.Compression == BI_PNG)
        return DecodeCompressedImage(bits, "PNG", script, format);
    if (info.Compression != BI_RGB && info.Compression != BI_RLE8 && info.Compression != BI_RLE4 &&
        info.Compression != BI_BITFIELDS && info.Compression != BI_ALPHABITFIELDS)
        return QImage(); // CMYK and the like: not drawn

    const auto* hp = reinterpret_cast<const std::uint8_t*>(request.Info.data());
    QList<QRgb> table;
    if (info.BitCount <= 8) {
        std::uint32_t entries = 1u << info.BitCount;
        if (info.HeaderSize >= 40) {
            const std::uint32_t used = Le32(hp + 32);
            if (used)
                entries = std::min(entries, used);
        }
        if (request.Usage == DIB_PAL_INDICES) {
            for (std::uint32_t i = 0; i < entries; ++i) {
                // Pixels are palette indices with no colours given, so they become an even grey
                // ramp: at 4 bits, index 1 gives 17 and index 15 gives 255.
                const int v = static_cast<int>(i * 255 / std::max(1u, (1u << info.BitCount) - 1));
                table.append(qRgb(v, v, v));
            }
        } else {
            table = ReadColorTable(info, request.Info, request.Usage, entries, request.Palette);
        }
        if (table.isEmpty()) // no colour table: a grey ramp
            for (std::uint32_t i = 0; i < entries; ++i) {
                // The maximum avoids a division by zero when the header claims a single colour.
                const int v = static_cast<int>(i * 255 / std::max(1u, entries - 1));
                table.append(qRgb(v, v, v));
            }
    }

    if (info.Compression == BI_RLE8 || info.Compression == BI_RLE4) {
        if ((info.Compression == BI_RLE8 && info.BitCount != 8) || (info.Compression == BI_RLE4 && info.BitCount != 4))
            RaiseInvalidFormat(format);
        return DecodeRle(info, bits, table, script, format);
    }

    // Uncompressed: every scan line present must be there in full.
    const std::uint64_t stride = ((std::uint64_t(info.Width) * std::uint64_t(info.BitCount) + 31) / 32) * 4;
    int lines = info.Height;
    if (request.ScanLines >= 0)
        lines = std::min(lines, request.ScanLines);
    if (lines <= 0)
        return QImage();
    // Lines are padded to four bytes: ten pixels at 24 bits need 30 bytes and take 32. This check
    // is what lets the loops below read s without testing bounds.
    if (stride * std::uint64_t(lines) > static_cast<std::uint64_t>(bits.size()))
        RaiseInvalidFormat(format);

    TChannel red, green, blue, alpha;
    bool hasMasks = false;
    if (info.BitCount == 16 || info.BitCount == 32) {
        if (info.Compression == BI_BITFIELDS || info.Compression == BI_ALPHABITFIELDS) {
            // Masks follow a 40-byte header, or sit inside a longer one.
            const std::size_t count = (info.Compression == BI_ALPHABITFIELDS || info.HeaderSize >= 56) ? 4 : 3;
            // ReadDibInfo only made sure of the header itself, and masks after a 40-byte header
            // lie beyond it, so their presence is checked here.
            if (info.HeaderSize < 40 || 40 + count * 4 > static_cast<std::size_t>(request.Info.size()))
                RaiseInvalidFormat(format);
            const std::uint8_t* m = hp + 40;
            red = TChannel(Le32(m));
            green = TChannel(Le32(m + 4));
            blue = TChannel(Le32(m + 8));
            if (count == 4)
                alpha = TChannel(Le32(m + 12));
            hasMasks = true;
        } else if (info.BitCount == 16) {
            // Without masks, 16-bit pixels hold five bits a channel and the top bit is ignored:
            // 0x7FFF comes out as white.
            red = TChannel(0x7C00);
            green = TChannel(0x03E0);
            blue = TChannel(0x001F);
            hasMasks = true;
        }
    } else if (info.Compression != BI_RGB) {
        RaiseInvalidFormat(format);
    }

    const bool indexedOut = request.KeepIndexed && info.BitCount == 1;
    bool alphaOut = false;
    if (request.KeepAlpha && info.BitCount == 32) {
        // Plain 32-bit pixels have no alpha mask, so with KeepAlpha their top byte is taken as
        // alpha. Where masks exist, an empty alpha mask gives an opaque picture instead.
        if (!hasMasks)
            alpha = TChannel(0xFF000000u);
        alphaOut = alpha.Bits > 0;
    } else {
        alpha = TChannel();
    }
    const QImage::Format pixelFormat = indexedOut ? QImage::Format_Indexed8
                                       : alphaOut ? QImage::Format_ARGB32_Premultiplied
                                                  : QImage::Format_RGB32;
    // Only as tall as the lines read, which may be fewer than the header's height.
    QImage image = Allocate(script, format, info.Width, lines, pixelFormat);
    if (indexedOut) {
        QList<QRgb> colors = table;
        // Pixels will be 0 or 1, so both need a colour; a missing one becomes white.
        while (colors.size() < 2)
            colors.append(qRgb(255, 255, 255));
        image.setColorTable(colors);
    }
    const auto* src = reinterpret_cast<const std::uint8_t*>(bits.data());
    const int w = info.Width;
    for (int line = 0; line < lines; ++line) {
        const std::uint8_t* s = src + stride * std::uint64_t(line);
        // Scan lines are stored bottom-up unless the height was negative; a
        // partial set of lines fills the bottom (or top) of the bitmap.
        const int row = info.TopDown ? line : lines - 1 - line;
        uchar* out = image.scanLine(row);
        if (indexedOut) {
            // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1.
            for (int x = 0; x < w; ++x)
                out[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
            continue;
        }
        auto* o = reinterpret_cast<QRgb*>(out);
        switch (info.BitCount) {
        case 1: case 2: case 4: case 8: {
            const int bpp = info.BitCount;
            const int perByte = 8 / bpp;
            const int mask = (1 << bpp) - 1;
            for (int x = 0; x < w; ++x) {
                // At 4 bits, pixel 3 lies in byte 1 with a shift of 0, the low half.
                const int index = bpp == 8 ? s[x] : (s[x / perByte] >> ((perByte - 1 - x % perByte) * bpp)) & mask;
                o[x] = index < table.size() ? (table[index] | 0xFF000000u) : 0xFF000000u;
            }
            break;
        }
        case 16:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = Le16(s + 2 * x);
                o[x] = qRgb(red.Value(v), green.Value(v), blue.Value(v));
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x)
                o[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = Le32(s + 4 * x);
                int r, g, b;
                if (hasMasks) {
                    r = red.Value(v);
                    g = green.Value(v);
                    b = blue.Value(v);
                } else {
                    r = (v >> 16) & 0xFF;
                    g = (v >> 8) & 0xFF;
                    b = v & 0xFF;
                }
                if (alphaOut) {
                    // Colours are taken as already multiplied by alpha, so they are capped and not
                    // scaled: red 200 with alpha 128 becomes 128.
                    const int a = alpha.Value(v);
                    // Premultiplied data must not exceed its alpha.
                    o[x] = qRgba(std::min(r, a), std::min(g, a), std::min(b, a), a);
                } else {
                    o[x] = qRgb(r, g, b);
                }
            }
            break;
        }
    }
    return image;
}

// Finds where the bits begin in a block that holds everything, then leaves the decoding to
// DecodeDib. The request only borrows the block and the palette.
QImage DecodePackedDib(QByteArrayView packed, std::uint32_t usage, TScript& script, const QString& format,
                       bool keepIndexed, const QList<QRgb>* palette)
{
    TDibInfo info;
    if (!ReadDibInfo(packed, usage, info))
        RaiseInvalidFormat(format);
    std::uint64_t offset = std::uint64_t(info.HeaderSize) + info.ColorTableBytes;
    const auto size = static_cast<std::uint64_t>(packed.size());
    if ((info.Compression == BI_RGB || info.Compression == BI_BITFIELDS) && info.BitCount > 0) {
        // Some writers keep fewer colours than the header promises; the
        // uncompressed bits end the block, so their start is known.
        const std::uint64_t stride = ((std::uint64_t(info.Width) * std::uint64_t(info.BitCount) + 31) / 32) * 4;
        const std::uint64_t bits = stride * std::uint64_t(info.Height);
        // A 16 by 16 bitmap at 8 bits promises 1024 bytes of colours, so its bits would start at
        // 1064. In a block of 360 bytes the 256 bytes of bits start at 104 instead, leaving 64
        // bytes for 16 colours. The start may not fall inside the header, which DecodeDib reads
        // again from Info.
        if (offset + bits > size && bits <= size && size - bits >= info.HeaderSize)
            offset = size - bits;
    }
    if (offset > size)
        RaiseInvalidFormat(format);
    TDibRequest request;
    request.Info = packed.first(static_cast<qsizetype>(offset));
    request.Bits = packed.sliced(static_cast<qsizetype>(offset));
    request.Usage = usage;
    request.KeepIndexed = keepIndexed;
    request.Palette = palette;
    return DecodeDib(request, script, format);
}

} // namespace Metafile
