// WMF objects: pens, brushes (pattern brushes too), fonts, palettes and
// regions made into the lowest free slot of the object table, their
// selection and deletion, and the device-dependent bitmaps of old records.
#include "pictures/metafile/WmfParser.h"

#include <cmath>

namespace Metafile::Wmf {

void TWmfParser::CreateObject(TScriptBuilder::TObject object)
{
    // WMF objects take the lowest free slot; with the table full GDI keeps
    // no handle and the object cannot be selected.
    const int slot = FBuilder.FreeSlot();
    if (slot >= 0)
        FBuilder.Store(static_cast<std::size_t>(slot), object);
}

bool TWmfParser::ObjectRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    switch (function) {
    case META_SELECTOBJECT:
    case META_SELECTPALETTE: FBuilder.Select(r.U16LE()); break;
    case META_DELETEOBJECT: FBuilder.Delete(r.U16LE()); break;
    case META_CREATEPENINDIRECT: CreatePen(r); break;
    case META_CREATEBRUSHINDIRECT: CreateBrush(r); break;
    case META_DIBCREATEPATTERNBRUSH: CreateDibPatternBrush(r); break;
    case META_CREATEPATTERNBRUSH: CreatePatternBrush(r); break;
    case META_CREATEFONTINDIRECT: CreateFont(r); break;
    case META_CREATEPALETTE: CreatePalette(r); break;
    case META_CREATEREGION: CreateRegion(r); break;
    default: return false;
    }
    return true;
}

void TWmfParser::CreatePen(TByteReader& r)
{
    TPenDef pen;
    pen.Style = r.U16LE();
    pen.Width = std::abs(r.I16LE());
    r.Skip(2); // y of the width, unused
    pen.Color = ColorRef(r.U32LE());
    CreateObject(FBuilder.Keep(pen));
}

TBrushDef BlackBrush()
{
    TBrushDef brush;
    brush.Style = BS_SOLID;
    brush.Color = qRgb(0, 0, 0);
    return brush;
}

void TWmfParser::CreateBrush(TByteReader& r)
{
    TBrushDef brush;
    brush.Style = r.U16LE();
    brush.Color = ColorRef(r.U32LE());
    brush.Hatch = r.U16LE();
    // Pattern styles without a bitmap: a default (black) brush.
    if (brush.Style != BS_SOLID && brush.Style != BS_NULL && brush.Style != BS_HATCHED)
        brush = BlackBrush();
    CreateObject(FBuilder.Keep(brush));
}

void TWmfParser::CreateDibPatternBrush(TByteReader& r)
{
    const int style = r.U16LE();
    std::uint32_t usage = r.U16LE();
    if (style == BS_PATTERN)
        usage = DIB_RGB_COLORS;
    TBrushDef brush;
    brush.Style = BS_DIBPATTERNPT;
    const QByteArrayView target = r.Bytes(r.Remaining());
    if (style == BS_PATTERN && !ReadDibHeader(target)) {
        // Some writers give the pattern of this style as a Bitmap16.
        TByteReader bitmap(target, FBuilder.Format());
        brush.Image = Bitmap16(bitmap, brush.Monochrome);
    } else {
        brush.Image = FBuilder.AddImage(
            DecodePackedDib(target, usage, FScript, FBuilder.Format(), false, FBuilder.CurrentPalette()));
    }
    CreateObject(FBuilder.Keep(brush.Image < 0 ? BlackBrush() : brush));
}

void TWmfParser::CreatePatternBrush(TByteReader& r)
{
    TBrushDef brush;
    brush.Style = BS_PATTERN;
    // A Bitmap16 header, an ignored bits pointer, 18 reserved bytes, then
    // the bits.
    const QByteArrayView header = r.Bytes(10);
    r.Skip(4 + 18);
    QByteArray joined(header.data(), header.size());
    const QByteArrayView bits = r.Bytes(r.Remaining());
    joined.append(bits.data(), bits.size());
    TByteReader bitmap(joined, FBuilder.Format());
    brush.Image = Bitmap16(bitmap, brush.Monochrome);
    CreateObject(FBuilder.Keep(brush.Image < 0 ? BlackBrush() : brush));
}

void TWmfParser::CreateFont(TByteReader& r)
{
    TFontDef font = ReadFontFields(r, TFontSizes::Short);
    const QByteArrayView face = r.Bytes(std::min<std::uint64_t>(32, r.Remaining()));
    const qsizetype end = face.indexOf('\0');
    font.Face = QString::fromLatin1(end >= 0 ? face.first(end) : face).trimmed();
    CreateObject(FBuilder.Keep(font));
}

void TWmfParser::CreatePalette(TByteReader& r)
{
    r.Skip(2); // start
    CreateObject(FBuilder.Keep(ReadPaletteEntries(r, r.U16LE())));
}

// A Bitmap16 (device-dependent bitmap of old records): one-bit monochrome
// bitmaps and 16, 24 and 32-bit colour ones; other depths need the device's
// palette and are not drawn.
int TWmfParser::Bitmap16(TByteReader& r, bool& monochrome)
{
    r.Skip(2); // type
    const int width = r.I16LE();
    const int height = r.I16LE();
    r.Skip(2); // bytes a row: some writers round it to 32 bits; the rows are 16-bit aligned
    const int planes = r.U8();
    const int bitsPixel = r.U8();
    if (width <= 0 || height <= 0 || planes != 1 || bitsPixel <= 0)
        return -1;
    const std::uint64_t stride = ((std::uint64_t(width) * std::uint64_t(bitsPixel) + 15) >> 4) << 1;
    const QByteArrayView bits = r.Bytes(stride * std::uint64_t(height));
    const auto* p = reinterpret_cast<const std::uint8_t*>(bits.data());
    if (bitsPixel == 1) {
        ChargeBitmap(FScript, FBuilder.Format(), width, height, 1);
        QImage image = AllocatePicture(FBuilder.Format(), width, height, QImage::Format_Indexed8);
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < height; ++y) {
            uchar* out = image.scanLine(y);
            const std::uint8_t* row = p + std::size_t(y) * stride;
            for (int x = 0; x < width; ++x)
                out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        monochrome = true;
        return FBuilder.AddImage(std::move(image));
    }
    if (bitsPixel != 16 && bitsPixel != 24 && bitsPixel != 32)
        return -1;
    ChargeBitmap(FScript, FBuilder.Format(), width, height, 4);
    QImage image = AllocatePicture(FBuilder.Format(), width, height, QImage::Format_RGB32);
    const int step = bitsPixel / 8;
    const Dib::TChannel red(0x7C00), green(0x03E0), blue(0x001F); // 16 bits: 5-5-5
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* row = p + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (step == 2) {
                const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = qRgb(red.Value(v), green.Value(v), blue.Value(v));
            } else {
                out[x] = qRgb(row[x * step + 2], row[x * step + 1], row[x * step]);
            }
        }
    }
    return FBuilder.AddImage(std::move(image));
}

namespace {

// The scan lines of a region; false when they do not parse (a count that
// is odd, runs past the data or disagrees with its closing copy).
bool ReadScans(TByteReader r, int scanCount, QList<QRect>& rects)
{
    for (int s = 0; s < scanCount; ++s) {
        if (!r.Has(6))
            return false;
        const int count = r.U16LE();
        const int top = r.I16LE();
        const int bottom = r.I16LE();
        if ((count & 1) || !r.Has(std::uint64_t(count) * 2 + 2))
            return false;
        for (int i = 0; i < count / 2; ++i) {
            const int left = r.I16LE();
            const int right = r.I16LE();
            if (right > left && bottom > top)
                rects.append(QRect(left, top, right - left, bottom - top));
        }
        if (r.U16LE() != count)
            return false;
    }
    return true;
}

} // namespace

void TWmfParser::CreateRegion(TByteReader& r)
{
    TRegionDef region;
    auto boxAt = [&](std::size_t at) {
        TByteReader b = r.Sub(at, 8);
        const int left = b.I16LE();
        const int top = b.I16LE();
        const int right = b.I16LE();
        const int bottom = b.I16LE();
        return QRect(left, top, right - left, bottom - top);
    };
    if (r.Size() == 8) {
        // Some writers store a rectangular region as its bare rectangle, in
        // the order of the rectangle records (bottom, right, top, left).
        const TBox box = ReadBox(r);
        if (box.Right > box.Left && box.Bottom > box.Top)
            region.Rects.append(QRect(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top));
    } else {
        // nextInChain, type, object count (4 bytes), region size, scan
        // count, largest scan, bounding box, scans.
        if (r.Size() < 22)
            FBuilder.Fail();
        TByteReader header = r.Sub(10, 2);
        const int scanCount = header.I16LE();
        const QRect box = boxAt(14);
        QList<QRect> rects;
        if (scanCount > 0 && ReadScans(r.Sub(22, r.Size() - 22), scanCount, rects)) {
            region.Rects = std::move(rects);
        } else if (box.isValid()) {
            // Scans that do not parse: the region's bounding box stands for it.
            region.Rects.append(box);
        } else if (const QRect other = boxAt(12); other.isValid()) {
            // Writers that give the object count two bytes only.
            region.Rects.append(other);
        }
    }
    CreateObject(FBuilder.Keep(std::move(region)));
}

} // namespace Metafile::Wmf
