// Windows and OS/2 bitmaps (bmp, dib, rle).
//
// A file header ("BM") or a packed DIB without one; every info header from
// the OS/2 1.x core header (12 bytes) and the OS/2 2.x header (16 to 64 bytes)
// to BITMAPV5HEADER (124 bytes); bottom-up and top-down rows; 1, 2, 4 and
// 8-bit colour tables; 16 and 32-bit RGB and bit fields with any masks
// (alpha included); 24-bit RGB; 64-bit RGBA; RLE4, RLE8 and OS/2 RLE24 with
// deltas (pixels the data skips keep colour 0); OS/2 Huffman 1D; embedded
// JPEG and PNG. A BITMAPV5HEADER's embedded colour profile converts the
// picture to sRGB (a linked one, naming a file, is not followed; embedded JPEG
// and PNG data carry their own).
//
// Written here rather than taken from Qt's BMP reader, which refuses or
// mis-draws many of these variants (OS/2 2.x headers, 2-bit colour, RLE24,
// Huffman, bit fields other than 5-6-5/8-8-8, 64-bit, alpha bit fields).
//
// The same code decodes the images inside icons and cursors (Icon.cpp).
#include "../Readers.h"
#include "../ByteReader.h"
#include "../ColourProfile.h"
#include "Decoders.h"

#include "base/Error.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

enum class ECompression { Rgb, Rle8, Rle4, BitFields, Jpeg, Png, Huffman1D, Rle24 };

struct TDibInfo {
    std::uint32_t HeaderSize = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0; // rows of the picture (an icon's header counts the mask too)
    bool TopDown = false;
    int BitCount = 0;
    ECompression Compression = ECompression::Rgb;
    std::uint32_t ImageSize = 0;
    std::uint32_t ColorsUsed = 0;
    std::uint32_t Masks[4] = {}; // red, green, blue, alpha
    int PaletteEntrySize = 4;
    std::int64_t PaletteStart = 0; // offset in the data
    QByteArrayView Profile;        // a V5 header's embedded colour profile
};

// PROFILE_EMBEDDED: the profile's offset (from the header) and size are in
// the V5 header. Where they point outside the data, the picture has none.
QByteArrayView EmbeddedProfile(QByteArrayView data, qsizetype headerPos)
{
    constexpr std::uint32_t ProfileEmbedded = 0x4D424544; // 'MBED'
    try {
        TByteReader h = TByteReader(data, QString()).Sub(static_cast<std::uint64_t>(headerPos), 124);
        h.Seek(56);
        if (h.U32LE() != ProfileEmbedded)
            return {};
        h.Seek(112);
        const std::uint32_t offset = h.U32LE(), size = h.U32LE();
        TByteReader r(data, QString());
        return r.Sub(static_cast<std::uint64_t>(headerPos) + offset, size).Bytes(size);
    } catch (const EError&) {
        return {};
    }
}

// Reads the info header at headerPos and the bit-field masks after it.
TDibInfo ParseInfo(QByteArrayView data, qsizetype headerPos, bool icon, const QString& format)
{
    TByteReader file(data, format);
    file.Seek(static_cast<std::uint64_t>(headerPos));
    TDibInfo info;
    info.HeaderSize = file.U32LE();
    const std::uint32_t size = info.HeaderSize;
    const bool windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
    const bool os2Core = size == 12;
    const bool os2 = !windows && !os2Core && size >= 16 && size <= 64;
    if (!windows && !os2Core && !os2)
        file.Fail();
    TByteReader h = file.Sub(static_cast<std::uint64_t>(headerPos), size);
    h.Skip(4);

    std::int64_t height;
    std::uint32_t compression = 0;
    if (os2Core) {
        info.Width = h.U16LE();
        height = h.U16LE();
        h.Skip(2); // planes
        info.BitCount = h.U16LE();
        info.PaletteEntrySize = 3;
    } else {
        info.Width = h.I32LE();
        height = h.I32LE();
        h.Skip(2); // planes
        info.BitCount = h.U16LE();
        if (size >= 20)
            compression = h.U32LE();
        if (size >= 24)
            info.ImageSize = h.U32LE();
        if (size >= 36) {
            h.Skip(8); // resolution
            info.ColorsUsed = h.U32LE();
        }
    }
    if (info.Width <= 0 || height == 0 || height == INT32_MIN)
        file.Fail();
    info.TopDown = height < 0;
    info.Height = height < 0 ? -height : height;
    if (icon) {
        // The colour image and the AND mask below it.
        info.Height /= 2;
        info.TopDown = false;
        if (info.Height == 0)
            file.Fail();
    }

    // Compression codes 3 and 4 mean Huffman and RLE24 to OS/2, bit fields and
    // JPEG to Windows.
    switch (compression) {
    case 0: info.Compression = ECompression::Rgb; break;
    case 1: info.Compression = ECompression::Rle8; break;
    case 2: info.Compression = ECompression::Rle4; break;
    case 3: info.Compression = os2 ? ECompression::Huffman1D : ECompression::BitFields; break;
    case 4: info.Compression = os2 ? ECompression::Rle24 : ECompression::Jpeg; break;
    case 5:
    case 6:
        if (os2)
            file.Fail();
        info.Compression = compression == 5 ? ECompression::Png : ECompression::BitFields;
        break;
    default: file.Fail();
    }

    const int bpp = info.BitCount;
    bool bppOk = false;
    switch (info.Compression) {
    case ECompression::Rgb:
        bppOk = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 64;
        break;
    case ECompression::Rle8: bppOk = bpp == 8; break;
    case ECompression::Rle4: bppOk = bpp == 4; break;
    case ECompression::Rle24: bppOk = bpp == 24; break;
    case ECompression::Huffman1D: bppOk = bpp == 1; break;
    case ECompression::BitFields: bppOk = bpp == 16 || bpp == 32; break;
    case ECompression::Jpeg:
    case ECompression::Png: bppOk = !icon; break;
    }
    if (!bppOk)
        file.Fail();

    // Masks: inside V2 and later headers, after a 40-byte header otherwise.
    std::int64_t afterHeader = headerPos + std::int64_t(size);
    if (info.Compression == ECompression::BitFields) {
        const int count = compression == 6 ? 4 : 3;
        const std::int64_t maskBytes = std::int64_t(count) * 4;
        TByteReader m = size >= 40 + maskBytes ? h.Sub(40, static_cast<std::uint64_t>(maskBytes))
                                               : file.Sub(static_cast<std::uint64_t>(headerPos) + 40,
                                                          static_cast<std::uint64_t>(maskBytes));
        for (int i = 0; i < count; ++i)
            info.Masks[i] = m.U32LE();
        if (size >= 56 && count == 3)
            info.Masks[3] = h.Sub(52, 4).U32LE();
        if (size < 40 + maskBytes)
            afterHeader = headerPos + 40 + maskBytes;
    } else if (bpp == 16) {
        info.Masks[0] = 0x7C00;
        info.Masks[1] = 0x03E0;
        info.Masks[2] = 0x001F;
    } else if (bpp == 32) {
        info.Masks[0] = 0x00FF0000;
        info.Masks[1] = 0x0000FF00;
        info.Masks[2] = 0x000000FF;
        if (icon)
            info.Masks[3] = 0xFF000000; // icons keep alpha in the fourth byte
    }
    info.PaletteStart = afterHeader;
    if (size == 124)
        info.Profile = EmbeddedProfile(data, headerPos);
    return info;
}

// One bit-field channel scaled to 0..255.
class TChannel {
public:
    explicit TChannel(std::uint32_t mask) : FMask(mask)
    {
        if (mask) {
            FShift = std::countr_zero(mask);
            FMax = mask >> FShift;
        }
    }
    bool Present() const { return FMask != 0; }
    int Get(std::uint32_t pixel) const
    {
        if (!FMask)
            return 0;
        const std::uint64_t v = (pixel & FMask) >> FShift;
        return static_cast<int>((v * 255 + FMax / 2) / FMax);
    }

private:
    std::uint32_t FMask;
    int FShift = 0;
    std::uint64_t FMax = 1;
};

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

QList<QRgb> ReadPalette(QByteArrayView data, const TDibInfo& info, std::int64_t count, std::int64_t tableSize,
                        const QString& format)
{
    QList<QRgb> palette;
    palette.reserve(tableSize);
    TByteReader r = TByteReader(data, format).Sub(static_cast<std::uint64_t>(info.PaletteStart),
                                                  static_cast<std::uint64_t>(count * info.PaletteEntrySize));
    for (std::int64_t i = 0; i < count; ++i) {
        const int b = r.U8(), g = r.U8(), red = r.U8();
        if (info.PaletteEntrySize == 4)
            r.Skip(1);
        palette.append(qRgb(red, g, b));
    }
    // Indexes past the table draw black.
    while (palette.size() < tableSize)
        palette.append(qRgb(0, 0, 0));
    return palette;
}

int RowOf(const TDibInfo& info, std::int64_t fileRow)
{
    return static_cast<int>(info.TopDown ? fileRow : info.Height - 1 - fileRow);
}

QImage::Format UncompressedFormat(const TDibInfo& info)
{
    switch (info.BitCount) {
    case 1: return QImage::Format_Mono;
    case 2:
    case 4:
    case 8: return QImage::Format_Indexed8;
    case 64: return QImage::Format_ARGB32;
    default: return info.Masks[3] ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
}

std::int64_t Stride(std::int64_t width, int bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

// Rows stored one after the other, each padded to four bytes.
QImage DecodeUncompressed(const TDibInfo& info, const QList<QRgb>& palette, QByteArrayView pixels,
                          const QString& format)
{
    const std::int64_t w = info.Width, h = info.Height;
    const int bpp = info.BitCount;
    QImage::Format pixelFormat = UncompressedFormat(info);
    CheckPictureSize(format, w, h, std::max(1, QImage::toPixelFormat(pixelFormat).bitsPerPixel() / 8));
    // Every row must be there (the last one's padding may be cut off).
    const std::int64_t stride = Stride(w, bpp);
    const std::int64_t rowBytes = (w * bpp + 7) / 8;
    if (rowBytes > pixels.size() || (h - 1) > (pixels.size() - rowBytes) / stride)
        RaiseInvalidFormat(format);

    QImage image = AllocatePicture(format, w, h, pixelFormat);
    if (bpp <= 8)
        image.setColorTable(palette);
    const auto* base = reinterpret_cast<const std::uint8_t*>(pixels.data());
    const TChannel red(info.Masks[0]), green(info.Masks[1]), blue(info.Masks[2]), alpha(info.Masks[3]);
    const bool standard32 = bpp == 32 && info.Masks[0] == 0xFF0000 && info.Masks[1] == 0xFF00 &&
                            info.Masks[2] == 0xFF && (info.Masks[3] == 0 || info.Masks[3] == 0xFF000000u);
    const int width = static_cast<int>(w);

    for (std::int64_t fileRow = 0; fileRow < h; ++fileRow) {
        const std::uint8_t* src = base + fileRow * stride;
        uchar* dst = image.scanLine(RowOf(info, fileRow));
        auto* argb = reinterpret_cast<QRgb*>(dst);
        switch (bpp) {
        case 1:
            std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
            break;
        case 2:
            for (int x = 0; x < width; ++x)
                dst[x] = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                dst[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
            break;
        case 8:
            std::memcpy(dst, src, static_cast<std::size_t>(width));
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = src[2 * x] | (std::uint32_t(src[2 * x + 1]) << 8);
                argb[x] = qRgba(red.Get(p), green.Get(p), blue.Get(p), alpha.Present() ? alpha.Get(p) : 255);
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x)
                argb[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            if (standard32) {
                for (int x = 0; x < width; ++x)
                    argb[x] = qRgba(src[4 * x + 2], src[4 * x + 1], src[4 * x], alpha.Present() ? src[4 * x + 3] : 255);
            } else {
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t p = qFromLittleEndian<std::uint32_t>(src + 4 * x);
                    argb[x] = qRgba(red.Get(p), green.Get(p), blue.Get(p), alpha.Present() ? alpha.Get(p) : 255);
                }
            }
            break;
        case 64: {
            const TLinear64& lin = Linear64();
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* s = src + 8 * x;
                auto sample = [s](int i) { return TLinear64::Index(qFromLittleEndian<std::int16_t>(s + 2 * i)); };
                argb[x] = qRgba(lin.Colour[sample(2)], lin.Colour[sample(1)], lin.Colour[sample(0)],
                                lin.Alpha[sample(3)]);
            }
            break;
        }
        }
    }
    return image;
}

// --- RLE4, RLE8, RLE24 ------------------------------------------------------

// Walks a run-length stream, handing every pixel inside the picture to
// put(x, fileRow, value): a colour index, or 0xRRGGBB for RLE24. Runs past the
// right edge are cut off. Ends at the end-of-bitmap code or below the last
// row; data that stops before either is an error.
template <typename TPut>
void WalkRle(QByteArrayView data, int bits, std::int64_t width, std::int64_t height, const QString& format, TPut put)
{
    TByteReader r(data, format);
    std::int64_t x = 0, y = 0;
    auto pixel24 = [&r]() {
        const std::uint32_t b = r.U8(), g = r.U8(), red = r.U8();
        return (red << 16) | (g << 8) | b;
    };
    while (y < height) {
        const int count = r.U8();
        if (count > 0) {
            if (bits == 24) {
                const std::uint32_t value = pixel24();
                for (int i = 0; i < count && x + i < width; ++i)
                    put(x + i, y, value);
            } else {
                const int b = r.U8();
                for (int i = 0; i < count && x + i < width; ++i)
                    put(x + i, y, static_cast<std::uint32_t>(bits == 8 ? b : ((i & 1) ? b & 15 : b >> 4)));
            }
            x += count;
            continue;
        }
        const int code = r.U8();
        if (code == 0) { // end of line
            x = 0;
            ++y;
        } else if (code == 1) { // end of bitmap
            return;
        } else if (code == 2) { // delta
            x += r.U8();
            y += r.U8();
        } else { // absolute: `code` pixels, padded to a 16-bit boundary
            const std::size_t start = r.Pos();
            if (bits == 24) {
                for (int i = 0; i < code; ++i) {
                    const std::uint32_t value = pixel24();
                    if (x + i < width)
                        put(x + i, y, value);
                }
            } else if (bits == 8) {
                for (int i = 0; i < code; ++i) {
                    const std::uint32_t value = r.U8();
                    if (x + i < width)
                        put(x + i, y, value);
                }
            } else {
                int b = 0;
                for (int i = 0; i < code; ++i) {
                    if ((i & 1) == 0)
                        b = r.U8();
                    if (x + i < width)
                        put(x + i, y, static_cast<std::uint32_t>((i & 1) ? b & 15 : b >> 4));
                }
            }
            if ((r.Pos() - start) & 1)
                r.Skip(1);
            x += code;
        }
    }
}

QImage DecodeRle(const TDibInfo& info, const QList<QRgb>& palette, QByteArrayView pixels, const QString& format)
{
    const std::int64_t w = info.Width, h = info.Height;
    const int bits = info.Compression == ECompression::Rle4 ? 4 : info.Compression == ECompression::Rle8 ? 8 : 24;
    CheckPictureSize(format, w, h, bits == 24 ? 4 : 1);
    // A run of two bytes draws at most 255 pixels; allow generously for the
    // pixels deltas skip, but not a huge picture from a few bytes.
    if (w * h / 255 / 128 > pixels.size() + 2)
        RaiseInvalidFormat(format);
    // The whole stream is checked before anything is allocated.
    WalkRle(pixels, bits, w, h, format, [](std::int64_t, std::int64_t, std::uint32_t) {});

    // Pixels the stream skips keep the value zero, as when the platform
    // decodes into a cleared bitmap: colour 0, or black for RLE24.
    QImage image = AllocatePicture(format, w, h, bits == 24 ? QImage::Format_RGB32 : QImage::Format_Indexed8);
    if (bits == 24) {
        image.fill(qRgb(0, 0, 0));
        WalkRle(pixels, bits, w, h, format, [&](std::int64_t x, std::int64_t y, std::uint32_t value) {
            reinterpret_cast<QRgb*>(image.scanLine(RowOf(info, y)))[x] = 0xFF000000u | value;
        });
    } else {
        image.setColorTable(palette);
        image.fill(0);
        WalkRle(pixels, bits, w, h, format, [&](std::int64_t x, std::int64_t y, std::uint32_t value) {
            image.scanLine(RowOf(info, y))[x] = static_cast<uchar>(value);
        });
    }
    return image;
}

// --- icons: the AND mask -----------------------------------------------------

// Applies the 1-bit AND mask below an icon's colour image: set bits are
// transparent. 32-bit icons with any alpha use their alpha instead.
QImage ApplyIconMask(QImage image, const TDibInfo& info, QByteArrayView data, std::int64_t maskPos,
                     const QString& format)
{
    const std::int64_t w = info.Width, h = info.Height;
    if (info.BitCount == 32 && image.hasAlphaChannel()) {
        bool anyAlpha = false;
        for (int y = 0; y < image.height() && !anyAlpha; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(line[x]) != 0) {
                    anyAlpha = true;
                    break;
                }
        }
        if (anyAlpha)
            return image;
    }
    image.convertTo(QImage::Format_ARGB32);
    if (image.format() != QImage::Format_ARGB32)
        RaisePictureTooLarge(w, h);
    const std::int64_t stride = Stride(w, 1);
    if (maskPos >= data.size()) {
        // No mask at all: the picture is opaque.
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xFF000000u;
        }
        return image;
    }
    TByteReader r(data, format);
    TByteReader mask = r.Sub(static_cast<std::uint64_t>(maskPos), static_cast<std::uint64_t>(stride * h));
    const auto* bits = reinterpret_cast<const std::uint8_t*>(mask.Bytes(static_cast<std::uint64_t>(stride * h)).data());
    for (std::int64_t fileRow = 0; fileRow < h; ++fileRow) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(h - 1 - fileRow)));
        const std::uint8_t* m = bits + fileRow * stride;
        for (std::int64_t x = 0; x < w; ++x) {
            const bool transparent = (m[x >> 3] >> (7 - (x & 7))) & 1;
            line[x] = transparent ? 0 : (line[x] | 0xFF000000u);
        }
    }
    return image;
}

} // namespace

QImage Decoders::DecodeDib(const TDibSource& source, const QString& format)
{
    const QByteArrayView data = source.Data;
    const TDibInfo info = ParseInfo(data, source.HeaderPos, source.Icon, format);

    // The colour table: 2^bpp entries unless the header says fewer; an OS/2
    // 1.x file may hold fewer, as its pixel offset tells.
    const bool indexed = info.BitCount <= 8 && info.Compression != ECompression::Jpeg &&
                         info.Compression != ECompression::Png;
    const std::int64_t tableSize = indexed ? std::int64_t(1) << info.BitCount : 0;
    std::int64_t stored = info.ColorsUsed ? std::int64_t(info.ColorsUsed) : tableSize;
    if (!indexed && info.ColorsUsed == 0)
        stored = 0;
    std::int64_t count = std::min(stored, tableSize);
    std::int64_t pixelPos = source.PixelPos;
    if (pixelPos >= 0 && pixelPos < std::int64_t(source.HeaderPos) + std::int64_t(info.HeaderSize))
        pixelPos = -1; // an offset into the header cannot be right
    if (pixelPos >= 0 && pixelPos >= info.PaletteStart)
        count = std::min(count, (pixelPos - info.PaletteStart) / info.PaletteEntrySize);
    if (pixelPos < 0)
        pixelPos = info.PaletteStart + stored * info.PaletteEntrySize;
    if (pixelPos > data.size())
        RaiseInvalidFormat(format);
    const QList<QRgb> palette = indexed ? ReadPalette(data, info, count, tableSize, format) : QList<QRgb>();
    const QByteArrayView pixels = data.sliced(static_cast<qsizetype>(pixelPos));

    switch (info.Compression) {
    case ECompression::Rgb:
    case ECompression::BitFields: {
        QImage image = DecodeUncompressed(info, palette, pixels, format);
        if (source.Icon)
            image = ApplyIconMask(std::move(image), info, data,
                                  pixelPos + Stride(info.Width, info.BitCount) * info.Height, format);
        ColourProfile::ConvertToSrgb(image, info.Profile);
        return image;
    }
    case ECompression::Rle4:
    case ECompression::Rle8:
    case ECompression::Rle24: {
        QImage image = DecodeRle(info, palette, pixels, format);
        ColourProfile::ConvertToSrgb(image, info.Profile);
        return image;
    }
    case ECompression::Huffman1D: {
        QImage image = DecodeFaxG3(pixels, static_cast<int>(std::min<std::int64_t>(info.Width, INT32_MAX)),
                                   static_cast<int>(std::min<std::int64_t>(info.Height, INT32_MAX)), format);
        // White runs are colour 0, black runs colour 1.
        image.setColorTable(palette);
        if (!info.TopDown)
            image.mirror(false, true);
        return image;
    }
    case ECompression::Jpeg:
    case ECompression::Png: {
        const qsizetype length = info.ImageSize && info.ImageSize <= pixels.size() ? info.ImageSize : pixels.size();
        const QByteArrayView embedded = pixels.first(length);
        return info.Compression == ECompression::Jpeg ? DecodeJpeg(embedded, format) : DecodePng(embedded, format);
    }
    }
    RaiseInvalidFormat(format);
}

std::unique_ptr<TGraphic> Readers::ReadBitmap(const TReadContext& ctx)
{
    const QString format = QStringLiteral("BMP");
    TByteReader r(ctx.Data, format);
    Decoders::TDibSource source;
    source.Data = ctx.Data;
    if (r.Has(2) && ctx.Data[0] == 'B' && ctx.Data[1] == 'M') {
        // BITMAPFILEHEADER: type, file size, two reserved words, pixel offset.
        r.Skip(10);
        source.PixelPos = r.U32LE();
        source.HeaderPos = 14;
    } else {
        // A packed DIB: the info header comes first.
        source.HeaderPos = 0;
    }
    return std::make_unique<TRasterGraphic>(Decoders::DecodeDib(source, format));
}
