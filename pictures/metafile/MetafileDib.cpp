#include "pictures/metafile/MetafileDib.h"

#include "pictures/metafile/MetafileScript.h"
#include "pictures/ByteReader.h"

#include "base/Error.h"

#include <algorithm>

namespace Metafile {

namespace {

// A grey ramp over count entries, from black to white in steps of 255 / span.
QList<QRgb> GreyRamp(std::int64_t count, std::int64_t span)
{
    QList<QRgb> table;
    for (std::int64_t i = 0; i < count; ++i) {
        const int v = static_cast<int>(i * 255 / std::max<std::int64_t>(1, span));
        table.append(qRgb(v, v, v));
    }
    return table;
}

// The colour table of the given usage: colours, indexes into the logical
// palette (an index past it reads as a grey of its low byte), or indexes
// into the system palette, taken as a grey ramp. A bitmap whose table is
// missing altogether is drawn as a grey ramp too.
QList<QRgb> RecordColours(const Dib::THeader& header, const TDibRequest& request)
{
    if (!header.Indexed())
        return {};
    const std::int64_t entries = std::min(header.StoredColours(), header.TableSize());
    if (request.Usage == DIB_PAL_INDICES)
        return GreyRamp(entries, header.TableSize() - 1);
    const QByteArrayView table =
        header.TableOffset <= request.Info.size() ? request.Info.sliced(header.TableOffset) : QByteArrayView();
    QList<QRgb> colours;
    if (request.Usage == DIB_PAL_COLORS) {
        TByteReader r(table, QString());
        for (std::int64_t i = 0; i < entries && r.Has(2); ++i) {
            const std::uint16_t index = r.U16LE();
            const QList<QRgb>* palette = request.Palette;
            colours.append(palette && index < palette->size() ? palette->at(index)
                                                               : qRgb(index & 0xFF, index & 0xFF, index & 0xFF));
        }
    } else {
        colours = Dib::ReadColourTable(table, header.EntrySize, entries);
    }
    if (colours.isEmpty())
        colours = GreyRamp(entries, entries - 1);
    if (request.KeepIndexed && header.BitCount == 1)
        while (colours.size() < 2)
            colours.append(qRgb(255, 255, 255));
    return colours;
}

} // namespace

void ChargeBitmap(TScript& script, const QString& format, std::int64_t width, std::int64_t height,
                  std::int64_t bytesPerPixel)
{
    CheckPictureSize(format, width, height, bytesPerPixel);
    const std::int64_t bytes = width * height * bytesPerPixel;
    if (bytes > MaxBitmapBytes - script.ImageBytes)
        RaisePictureTooLarge(width, height);
    script.ImageBytes += bytes;
}

std::optional<Dib::THeader> ReadDibHeader(QByteArrayView info)
{
    return Dib::ReadHeader(info, Dib::THeaders::Gdi);
}

std::uint64_t PackedBitsOffset(const Dib::THeader& header, std::uint32_t usage)
{
    const int entry = usage == DIB_PAL_INDICES ? 0 : usage == DIB_PAL_COLORS ? 2 : header.EntrySize;
    return header.TableOffset + std::uint64_t(header.StoredColours()) * entry;
}

QImage DecodeDib(const TDibRequest& request, TScript& script, const QString& format)
{
    const std::optional<Dib::THeader> header = ReadDibHeader(request.Info);
    if (!header)
        RaiseInvalidFormat(format);
    const Dib::TCompression compression = header->Compression;
    const bool uncompressed = compression == Dib::TCompression::Rgb || compression == Dib::TCompression::BitFields;
    if (compression == Dib::TCompression::Unknown || (uncompressed && request.ScanLines == 0))
        return QImage(); // CMYK and the like, or no scan lines: nothing drawn

    Dib::TBitmap bitmap{*header, RecordColours(*header, request), request.Bits};
    Dib::TOptions options;
    // GDI draws bitmaps opaque; AlphaBlend takes a 32-bit one's alpha.
    options.Alpha = request.KeepAlpha && header->BitCount == 32 ? Dib::TAlpha::Premultiplied : Dib::TAlpha::Opaque;
    options.TrueColour = true;
    options.KeepMonochrome = request.KeepIndexed;
    options.TransparentSkips = true;
    options.LenientRle = true;
    options.ScanLines = request.ScanLines;
    if (compression == Dib::TCompression::Jpeg || compression == Dib::TCompression::Png) {
        // GDI hands JPEG and PNG to the device, which draws nothing of data it
        // cannot read. The bitmaps of GDI records are drawn without an
        // origin, so a JPEG's pixels count as lossless there.
        QImage image;
        try {
            image = Dib::Decode(bitmap, options, format).Image;
        } catch (const EError&) {
            return QImage();
        }
        ChargeBitmap(script, format, image.width(), image.height(), 4);
        return image;
    }
    options.Charge = [&](std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
        ChargeBitmap(script, format, width, height, bytesPerPixel);
    };
    return Dib::Decode(bitmap, options, format).Image;
}

QImage DecodePackedDib(QByteArrayView packed, std::uint32_t usage, TScript& script, const QString& format,
                       bool keepIndexed, const QList<QRgb>* palette)
{
    const std::optional<Dib::THeader> header = ReadDibHeader(packed);
    if (!header)
        RaiseInvalidFormat(format);
    std::uint64_t offset = PackedBitsOffset(*header, usage);
    const auto size = static_cast<std::uint64_t>(packed.size());
    if (header->Compression == Dib::TCompression::Rgb || header->Compression == Dib::TCompression::BitFields) {
        // Some writers keep fewer colours than the header promises; the
        // uncompressed bits end the block, so their start is known.
        const std::uint64_t bits = std::uint64_t(header->Stride()) * std::uint64_t(header->Height);
        if (offset + bits > size && bits <= size && size - bits >= header->Size)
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
