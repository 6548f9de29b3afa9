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
// The pixels are decoded by the DIB decoder metafiles share (Dib.h); this
// file finds the parts of a file, and the images inside icons and cursors
// (Icon.cpp) with their AND mask.
#include "pictures/Readers.h"
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/readers/Decoders.h"
#include "pictures/readers/Dib.h"

#include "base/Error.h"

#include <algorithm>

namespace {

// --- icons: the AND mask -----------------------------------------------------

// Applies the 1-bit AND mask below an icon's colour image: set bits are
// transparent. 32-bit icons with any alpha use their alpha instead.
QImage ApplyIconMask(QImage image, const Dib::THeader& info, QByteArrayView data, std::int64_t maskPos,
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
    const std::int64_t stride = (w + 31) / 32 * 4;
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

// The colour table of a bitmap file: the entries the header promises, as
// far as the pixels' offset leaves room for them (an OS/2 1.x file may hold
// fewer); all of them must be in the file. Indexes past it draw black.
QList<QRgb> FileColours(QByteArrayView data, const Dib::THeader& info, std::int64_t tableStart, std::int64_t pixelPos,
                        const QString& format)
{
    std::int64_t count = std::min(info.StoredColours(), info.TableSize());
    if (pixelPos >= tableStart)
        count = std::min(count, (pixelPos - tableStart) / info.EntrySize);
    if (tableStart + count * info.EntrySize > data.size())
        RaiseInvalidFormat(format);
    return Dib::ReadColourTable(data.sliced(static_cast<qsizetype>(tableStart)), info.EntrySize, count);
}

} // namespace

TDecodedImage Decoders::DecodeDib(const TDibSource& source, const QString& format)
{
    const QByteArrayView data = source.Data;
    if (source.HeaderPos < 0 || source.HeaderPos > data.size())
        RaiseInvalidFormat(format);
    std::optional<Dib::THeader> header = Dib::ReadHeader(data.sliced(source.HeaderPos), Dib::THeaders::File);
    if (!header)
        RaiseInvalidFormat(format);
    Dib::THeader& info = *header;
    if (source.Icon) {
        // The colour image and the AND mask below it; never JPEG or PNG.
        info.Height /= 2;
        info.TopDown = false;
        if (info.Height == 0 || info.Compression == Dib::TCompression::Jpeg ||
            info.Compression == Dib::TCompression::Png)
            RaiseInvalidFormat(format);
    }

    const std::int64_t tableStart = std::int64_t(source.HeaderPos) + info.TableOffset;
    std::int64_t pixelPos = source.PixelPos;
    if (pixelPos >= 0 && pixelPos < std::int64_t(source.HeaderPos) + std::int64_t(info.Size))
        pixelPos = -1; // an offset into the header cannot be right
    if (pixelPos < 0)
        pixelPos = tableStart + info.StoredColours() * info.EntrySize;
    if (pixelPos > data.size())
        RaiseInvalidFormat(format);
    Dib::TBitmap bitmap;
    bitmap.Header = info;
    bitmap.Colours = FileColours(data, info, tableStart, pixelPos, format);
    bitmap.Bits = data.sliced(static_cast<qsizetype>(pixelPos));

    Dib::TOptions options;
    options.Alpha = source.Icon ? Dib::TAlpha::FourthByte : Dib::TAlpha::Masked;
    TDecodedImage decoded = Dib::Decode(bitmap, options, format);
    QImage& image = decoded.Image;
    const Dib::TCompression compression = info.Compression;
    const bool uncompressed = compression == Dib::TCompression::Rgb || compression == Dib::TCompression::BitFields;
    if (source.Icon && uncompressed)
        image = ApplyIconMask(std::move(image), info, data, pixelPos + info.Stride() * info.Height, format);
    if (uncompressed || compression == Dib::TCompression::Rle4 || compression == Dib::TCompression::Rle8 ||
        compression == Dib::TCompression::Rle24)
        ColourProfile::ConvertToSrgb(image, info.Profile);
    return decoded;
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
