// Windows metafiles (WMF): the optional placeable header, the metafile
// header and the 16-bit records, translated into a TScript.
//
// Record parameters are stored in the reverse order of the GDI call's
// arguments (y before x, bottom before top); every record is read through a
// TByteReader over its own bytes, so a record shorter than its fields raises
// the format's error instead of reading its neighbour. The records are read
// by family (mapping and state, objects, clipping, shapes, bitmaps, text,
// escapes), each family in a function of its own behind Record.
#include "MetafileDib.h"
#include "MetafileParser.h"
#include "MetafilePlayer.h"

#include "../ByteReader.h"
#include "../../settings/Common.h"

#include <cmath>

namespace Metafile {

namespace {

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;

enum : std::uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

constexpr std::uint16_t MFCOMMENT = 0x000F;
constexpr std::uint32_t WmfcIdentifier = 0x43464D57; // "WMFC"

class TWmfParser {
public:
    explicit TWmfParser(QByteArrayView data) : FData(data), FBuilder(FScript, QStringLiteral("WMF")) {}

    TScript Parse();

private:
    QByteArrayView FData;
    TScript FScript;
    TScriptBuilder FBuilder;

    // The placeable header's box in its units per inch, when it has one.
    bool FPlaceable = false;
    QRect FPlaceableBox;
    int FPlaceableInch = 0;

    // The first window extent the records set, for files without a
    // placeable header.
    bool FHasWindowExt = false;
    QPoint FWindowExt;
    bool FDrawn = false; // a drawing record came before the window was known

    // Chunks of an EMF copy carried in MFCOMMENT escapes.
    QByteArray FEmbedded;
    std::uint32_t FEmbeddedSize = 0;
    bool FEmbeddedBroken = false;

    void ReadHeaders(TByteReader& r);
    void Record(std::uint16_t function, TByteReader& r, std::uint32_t words);
    TScript Finish();

    // The record families: each reads its own records and answers whether
    // the record was one of them.
    using TFamily = bool (TWmfParser::*)(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool StateRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ObjectRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ClipRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ShapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool BitmapRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool TextRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool EscapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);

    // Fields and objects.
    static QPoint ReadPoint(TByteReader& r); // y, x
    static TBox ReadBox(TByteReader& r);     // bottom, right, top, left
    TPoints ReadPoints(TByteReader& r, std::uint32_t count);
    void WindowExtent(QPoint extent);
    void CreateObject(TScriptBuilder::TObject object);
    void CreatePen(TByteReader& r);
    void CreateBrush(TByteReader& r);
    void CreateDibPatternBrush(TByteReader& r);
    void CreatePatternBrush(TByteReader& r);
    void CreateFont(TByteReader& r);
    void CreatePalette(TByteReader& r);
    void CreateRegion(TByteReader& r);
    int Bitmap16(TByteReader& r, bool& monochrome);
    void PolyPolygon(TByteReader& r);
    void RegionPaint(std::uint16_t function, TByteReader& r);
    void Blit(std::uint16_t function, TByteReader& r, std::uint32_t words);
    void StretchDib(TByteReader& r);
    void SetDibToDevice(TByteReader& r);
    void TextOut(TByteReader& r);
    void ExtTextOut(TByteReader& r);
    void Escape(TByteReader& r);
};

QPoint TWmfParser::ReadPoint(TByteReader& r)
{
    const int y = r.I16LE();
    const int x = r.I16LE();
    return QPoint(x, y);
}

TBox TWmfParser::ReadBox(TByteReader& r)
{
    TBox box;
    box.Bottom = r.I16LE();
    box.Right = r.I16LE();
    box.Top = r.I16LE();
    box.Left = r.I16LE();
    return box;
}

TPoints TWmfParser::ReadPoints(TByteReader& r, std::uint32_t count)
{
    const QByteArrayView bytes = r.Bytes(std::uint64_t(count) * 4);
    const TPoints points{FBuilder.AddPoints(count), count};
    TByteReader p(bytes, FBuilder.Format());
    for (std::uint32_t i = 0; i < count; ++i) {
        const int x = p.I16LE();
        const int y = p.I16LE();
        FScript.Points[points.First + i] = QPoint(x, y);
    }
    return points;
}

// ---------------------------------------------------------------------------
// The records

void TWmfParser::Record(std::uint16_t function, TByteReader& r, std::uint32_t words)
{
    // Palette changes, flood fills, mapper flags, layout and unknown records
    // belong to no family: nothing to draw.
    static constexpr TFamily Families[] = {&TWmfParser::StateRecord,  &TWmfParser::ObjectRecord,
                                           &TWmfParser::ClipRecord,   &TWmfParser::ShapeRecord,
                                           &TWmfParser::BitmapRecord, &TWmfParser::TextRecord,
                                           &TWmfParser::EscapeRecord};
    for (const TFamily family : Families)
        if ((this->*family)(function, r, words))
            return;
}

void TWmfParser::WindowExtent(QPoint extent)
{
    if (!FHasWindowExt && !FDrawn && extent.x() != 0 && extent.y() != 0) {
        FHasWindowExt = true;
        FWindowExt = extent;
    }
}

bool TWmfParser::StateRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    switch (function) {
    case META_SAVEDC: FBuilder.SaveDC(); break;
    case META_RESTOREDC: FBuilder.RestoreDC(r.I16LE()); break;
    case META_SETMAPMODE: FBuilder.Add(TSetMapMode{r.U16LE()}); break;
    case META_SETBKMODE: FBuilder.Add(TSetBkMode{r.U16LE()}); break;
    case META_SETROP2: FBuilder.Add(TSetRop2{r.U16LE()}); break;
    case META_SETPOLYFILLMODE: FBuilder.Add(TSetPolyFillMode{r.U16LE()}); break;
    case META_SETBKCOLOR: FBuilder.Add(TSetBkColor{ColorRef(r.U32LE())}); break;
    case META_SETWINDOWORG: FBuilder.Add(TSetWindowOrg{ReadPoint(r)}); break;
    case META_SETWINDOWEXT: {
        const QPoint extent = ReadPoint(r);
        FBuilder.Add(TSetWindowExt{QSize(extent.x(), extent.y())});
        WindowExtent(extent);
        break;
    }
    case META_SETVIEWPORTORG: FBuilder.Add(TSetViewportOrg{ReadPoint(r)}); break;
    case META_SETVIEWPORTEXT: {
        const QPoint extent = ReadPoint(r);
        FBuilder.Add(TSetViewportExt{QSize(extent.x(), extent.y())});
        break;
    }
    case META_OFFSETWINDOWORG: FBuilder.Add(TOffsetWindowOrg{ReadPoint(r)}); break;
    case META_OFFSETVIEWPORTORG: FBuilder.Add(TOffsetViewportOrg{ReadPoint(r)}); break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        TExtentScale scale;
        scale.YDenom = r.I16LE();
        scale.YNum = r.I16LE();
        scale.XDenom = r.I16LE();
        scale.XNum = r.I16LE();
        if (function == META_SCALEWINDOWEXT)
            FBuilder.Add(TScaleWindowExt{scale});
        else
            FBuilder.Add(TScaleViewportExt{scale});
        break;
    }
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Objects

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

// A brush that could not be made: GDI's default, black.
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
    TFontDef font;
    font.Height = r.I16LE();
    font.Width = r.I16LE();
    font.Escapement = r.I16LE();
    font.Orientation = r.I16LE();
    font.Weight = r.I16LE();
    font.Italic = r.U8() != 0;
    font.Underline = r.U8() != 0;
    font.StrikeOut = r.U8() != 0;
    font.CharSet = r.U8();
    r.Skip(3); // precisions, quality
    font.PitchAndFamily = r.U8();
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

// The scan lines of a region; false when they do not parse (a count that
// is odd, runs past the data or disagrees with its closing copy).
static bool ReadScans(TByteReader r, int scanCount, QList<QRect>& rects)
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

// ---------------------------------------------------------------------------
// Clipping

bool TWmfParser::ClipRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    switch (function) {
    case META_OFFSETCLIPRGN: FBuilder.Add(TOffsetClipRgn{ReadPoint(r)}); break;
    case META_EXCLUDECLIPRECT: FBuilder.Add(TExcludeClipRect{ReadBox(r)}); break;
    case META_INTERSECTCLIPRECT: FBuilder.Add(TIntersectClipRect{ReadBox(r)}); break;
    case META_SELECTCLIPREGION:
        // A slot without a region resets the clipping.
        if (const auto region = FBuilder.Object<TRegionDef>(r.U16LE()))
            FBuilder.Add(TSelectClipRegion{*region, RGN_COPY, true});
        else
            FBuilder.Add(TResetClip{});
        break;
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shapes

bool TWmfParser::ShapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    switch (function) {
    case META_MOVETO:
        FBuilder.Add(TMoveTo{ReadPoint(r)});
        return true;
    case META_LINETO: FBuilder.Add(TLineTo{ReadPoint(r)}); break;
    case META_POLYGON: FBuilder.Add(TPolygon{ReadPoints(r, r.U16LE())}); break;
    case META_POLYLINE: FBuilder.Add(TPolyline{ReadPoints(r, r.U16LE())}); break;
    case META_POLYPOLYGON: PolyPolygon(r); break;
    case META_RECTANGLE: FBuilder.Add(TRectangle{ReadBox(r)}); break;
    case META_ELLIPSE: FBuilder.Add(TEllipse{ReadBox(r)}); break;
    case META_ROUNDRECT: {
        const int height = r.I16LE();
        const int width = r.I16LE();
        FBuilder.Add(TRoundRect{ReadBox(r), QSize(width, height)});
        break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        TArcShape arc;
        arc.End = ReadPoint(r);
        arc.Start = ReadPoint(r);
        arc.Box = ReadBox(r);
        if (function == META_ARC)
            FBuilder.Add(TArc{arc});
        else if (function == META_PIE)
            FBuilder.Add(TPie{arc});
        else
            FBuilder.Add(TChord{arc});
        break;
    }
    case META_SETPIXEL: {
        const QRgb colour = ColorRef(r.U32LE());
        FBuilder.Add(TSetPixel{ReadPoint(r), colour});
        break;
    }
    case META_FILLREGION:
    case META_FRAMEREGION:
    case META_PAINTREGION:
    case META_INVERTREGION: RegionPaint(function, r); break;
    default: return false;
    }
    FDrawn = true;
    return true;
}

void TWmfParser::PolyPolygon(TByteReader& r)
{
    const std::uint32_t polygons = r.U16LE();
    TPolyPoly parts;
    parts.FirstCount = static_cast<std::uint32_t>(FScript.Counts.size());
    parts.Polygons = polygons;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < polygons; ++i) {
        const std::uint32_t n = r.U16LE();
        FScript.Counts.push_back(n);
        total += n;
    }
    parts.FirstPoint = ReadPoints(r, static_cast<std::uint32_t>(total)).First;
    FBuilder.Add(TPolyPolygon{parts});
}

// FILLREGION, FRAMEREGION, PAINTREGION and INVERTREGION; nothing when the
// slots do not hold a region and, where one is named, a brush.
void TWmfParser::RegionPaint(std::uint16_t function, TByteReader& r)
{
    const auto region = FBuilder.Object<TRegionDef>(r.U16LE());
    if (function == META_PAINTREGION || function == META_INVERTREGION) {
        if (region && function == META_PAINTREGION)
            FBuilder.Add(TPaintRegion{*region});
        else if (region)
            FBuilder.Add(TInvertRegion{*region});
        return;
    }
    const auto brush = FBuilder.Object<TBrushDef>(r.U16LE());
    QSize frame;
    if (function == META_FRAMEREGION) {
        const int height = r.I16LE();
        const int width = r.I16LE();
        frame = QSize(width, height);
    }
    if (!region || !brush)
        return;
    if (function == META_FILLREGION)
        FBuilder.Add(TFillRegion{*region, *brush});
    else
        FBuilder.Add(TFrameRegion{*region, *brush, frame});
}

// ---------------------------------------------------------------------------
// Bitmaps

bool TWmfParser::BitmapRecord(std::uint16_t function, TByteReader& r, std::uint32_t words)
{
    if (function == META_SETSTRETCHBLTMODE) {
        FBuilder.Add(TSetStretchBltMode{r.U16LE()});
        return true;
    }
    switch (function) {
    case META_PATBLT: {
        FDrawn = true;
        TBlit blit;
        blit.Rop = r.U32LE();
        const int height = r.I16LE();
        const int width = r.I16LE();
        const QPoint at = ReadPoint(r);
        blit.Dest = QRectF(at.x(), at.y(), width, height);
        FBuilder.AddBlit(blit);
        break;
    }
    case META_BITBLT:
    case META_STRETCHBLT:
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT: Blit(function, r, words); break;
    case META_STRETCHDIB: StretchDib(r); break;
    case META_SETDIBTODEV: SetDibToDevice(r); break;
    default: return false;
    }
    return true;
}

void TWmfParser::Blit(std::uint16_t function, TByteReader& r, std::uint32_t words)
{
    // The records without a bitmap are exactly (function >> 8) + 3 words
    // long and carry one reserved word more.
    const bool withBitmap = words != static_cast<std::uint32_t>((function >> 8) + 3);
    TBlit blit;
    blit.Rop = r.U32LE();
    const bool stretch = function == META_STRETCHBLT || function == META_DIBSTRETCHBLT;
    int srcHeight = 0, srcWidth = 0;
    if (stretch) {
        srcHeight = r.I16LE();
        srcWidth = r.I16LE();
    }
    const int ySrc = r.I16LE();
    const int xSrc = r.I16LE();
    if (!withBitmap)
        r.Skip(2);
    const int destHeight = r.I16LE();
    const int destWidth = r.I16LE();
    const int yDest = r.I16LE();
    const int xDest = r.I16LE();
    if (!stretch) {
        srcWidth = destWidth;
        srcHeight = destHeight;
    }
    blit.Dest = QRectF(xDest, yDest, destWidth, destHeight);
    FDrawn = true;
    if (withBitmap) {
        if (function == META_DIBBITBLT || function == META_DIBSTRETCHBLT) {
            const QByteArrayView dib = r.Bytes(r.Remaining());
            blit.Image = FBuilder.AddImage(DecodePackedDib(dib, DIB_RGB_COLORS, FScript, FBuilder.Format()));
        } else {
            blit.Image = Bitmap16(r, blit.MonochromeSource);
        }
        if (blit.Image < 0)
            return;
        blit.Source = stretch ? QRectF(xSrc, ySrc, srcWidth, srcHeight)
                              : UnstretchedSource(xSrc, ySrc, srcWidth, srcHeight,
                                                  FScript.Images[static_cast<std::size_t>(blit.Image)].size());
    }
    FBuilder.AddBlit(blit);
}

void TWmfParser::StretchDib(TByteReader& r)
{
    FDrawn = true;
    TBlit blit;
    blit.Rop = r.U32LE();
    const std::uint32_t usage = r.U16LE();
    const int srcHeight = r.I16LE();
    const int srcWidth = r.I16LE();
    const QPoint src = ReadPoint(r);
    const int destHeight = r.I16LE();
    const int destWidth = r.I16LE();
    const QPoint dest = ReadPoint(r);
    const QByteArrayView dib = r.Bytes(r.Remaining());
    const std::optional<Dib::THeader> info = ReadDibHeader(dib);
    if (!info)
        FBuilder.Fail();
    blit.Image = FBuilder.AddImage(
        DecodePackedDib(dib, usage, FScript, FBuilder.Format(), false, FBuilder.CurrentPalette()));
    if (blit.Image < 0)
        return;
    // Source coordinates count from the bottom of a bottom-up DIB.
    const double top = BandTop(*info, 0, info->Height, src.y(), srcHeight);
    blit.Source = QRectF(src.x(), top, srcWidth, srcHeight);
    blit.Dest = QRectF(dest.x(), dest.y(), destWidth, destHeight);
    FBuilder.AddBlit(blit);
}

void TWmfParser::SetDibToDevice(TByteReader& r)
{
    FDrawn = true;
    TBlit blit;
    const std::uint32_t usage = r.U16LE();
    const int scanCount = r.U16LE();
    const int startScan = r.U16LE();
    const QPoint src = ReadPoint(r);
    const int height = r.I16LE();
    const int width = r.I16LE();
    const QPoint dest = ReadPoint(r);
    const QByteArrayView dib = r.Bytes(r.Remaining());
    const std::optional<Dib::THeader> info = ReadDibHeader(dib);
    if (!info)
        FBuilder.Fail();
    const std::uint64_t offset = PackedBitsOffset(*info, usage);
    if (offset > static_cast<std::uint64_t>(dib.size()))
        FBuilder.Fail();
    TDibRequest request;
    request.Info = dib.first(static_cast<qsizetype>(offset));
    request.Bits = dib.sliced(static_cast<qsizetype>(offset));
    request.Usage = usage;
    request.Palette = FBuilder.CurrentPalette();
    request.ScanLines = scanCount;
    blit.Image = FBuilder.AddImage(DecodeDib(request, FScript, FBuilder.Format()));
    if (blit.Image < 0)
        return;
    const int lines = FScript.Images[static_cast<std::size_t>(blit.Image)].height();
    blit.Source = QRectF(src.x(), BandTop(*info, startScan, lines, src.y(), height), width, height);
    blit.Dest = QRectF(dest.x(), dest.y(), width, height);
    blit.DestInDevice = true;
    FBuilder.AddBlit(blit);
}

// ---------------------------------------------------------------------------
// Text

bool TWmfParser::TextRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    switch (function) {
    case META_SETTEXTCOLOR: FBuilder.Add(TSetTextColor{ColorRef(r.U32LE())}); break;
    case META_SETTEXTALIGN: FBuilder.Add(TSetTextAlign{r.U16LE()}); break;
    case META_SETTEXTCHAREXTRA: FBuilder.Add(TSetTextCharExtra{r.I16LE()}); break;
    case META_SETTEXTJUSTIFICATION: {
        const int breaks = r.I16LE();
        const int extra = r.I16LE();
        FBuilder.Add(TSetTextJustification{extra, breaks});
        break;
    }
    case META_TEXTOUT: TextOut(r); break;
    case META_EXTTEXTOUT: ExtTextOut(r); break;
    default: return false;
    }
    return true;
}

void TWmfParser::TextOut(TByteReader& r)
{
    FDrawn = true;
    const int length = r.I16LE();
    if (length < 0)
        FBuilder.Fail();
    const QByteArrayView text = r.Bytes(static_cast<std::uint64_t>(length));
    if (length & 1)
        r.Skip(1);
    const QPoint at = ReadPoint(r);
    if (length == 0)
        return;
    TTextRun run;
    run.Reference = at;
    run.Bytes = QByteArray(text.data(), text.size());
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

void TWmfParser::ExtTextOut(TByteReader& r)
{
    TTextRun run;
    run.Reference = ReadPoint(r);
    const int length = r.I16LE();
    run.Options = r.U16LE();
    if (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) {
        const int left = r.I16LE();
        const int top = r.I16LE();
        const int right = r.I16LE();
        const int bottom = r.I16LE();
        run.Rect = QRectF(QPointF(left, top), QPointF(right, bottom));
        run.HasRect = true;
    }
    if (length < 0)
        FBuilder.Fail();
    const QByteArrayView text = r.Bytes(static_cast<std::uint64_t>(length));
    run.Bytes = QByteArray(text.data(), text.size());
    if (length & 1 && r.Remaining() > 0)
        r.Skip(1);
    if (r.Remaining() >= std::uint64_t(length) * 2) {
        run.Dx.resize(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            run.Dx[static_cast<std::size_t>(i)] = r.I16LE();
    }
    FDrawn = true;
    if (length == 0 && !(run.Options & ETO_OPAQUE))
        return;
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

// ---------------------------------------------------------------------------
// Escapes

bool TWmfParser::EscapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    if (function != META_ESCAPE)
        return false;
    Escape(r);
    return true;
}

void TWmfParser::Escape(TByteReader& r)
{
    const std::uint16_t function = r.U16LE();
    const std::uint16_t count = r.U16LE();
    if (function != MFCOMMENT || FEmbeddedBroken)
        return;
    TByteReader data = r.Sub(r.Pos(), std::min<std::uint64_t>(count, r.Remaining()));
    if (data.Size() < 34 || data.U32LE() != WmfcIdentifier)
        return;
    // An enhanced metafile copy, split over consecutive comments.
    const std::uint32_t type = data.U32LE();
    const std::uint32_t version = data.U32LE();
    data.Skip(2); // checksum
    data.Skip(4); // flags
    data.Skip(4); // comment record count
    const std::uint32_t current = data.U32LE();
    data.Skip(4); // remaining bytes
    const std::uint32_t total = data.U32LE();
    if (type != 1 || version != 0x00010000 || current > data.Remaining() ||
        total > static_cast<std::uint32_t>(FData.size()) || (FEmbeddedSize && total != FEmbeddedSize) ||
        std::uint64_t(FEmbedded.size()) + current > total) {
        FEmbeddedBroken = true;
        return;
    }
    FEmbeddedSize = total;
    const QByteArrayView chunk = data.Bytes(current);
    FEmbedded.append(chunk.data(), chunk.size());
}

// ---------------------------------------------------------------------------
// The file

// The optional placeable header, then the metafile header.
void TWmfParser::ReadHeaders(TByteReader& r)
{
    if (r.Has(4) && r.U32LE() == PlaceableKey) {
        r.Skip(2); // handle
        const int left = r.I16LE();
        const int top = r.I16LE();
        const int right = r.I16LE();
        const int bottom = r.I16LE();
        FPlaceableInch = r.U16LE();
        r.Skip(4); // reserved
        r.Skip(2); // checksum
        FPlaceableBox = QRect(QPoint(left, top), QPoint(right, bottom));
        FPlaceable = right > left && bottom > top && FPlaceableInch > 0;
    } else {
        r.Seek(0);
    }
    const std::size_t headerStart = r.Pos();
    const std::uint16_t type = r.U16LE();
    const std::uint16_t headerWords = r.U16LE();
    r.Skip(2); // version
    r.Skip(4); // size in words
    const std::uint16_t objects = r.U16LE();
    r.Skip(4); // largest record
    r.Skip(2); // members
    if ((type != 1 && type != 2) || headerWords != 9)
        FBuilder.Fail();
    FBuilder.ResizeTable(objects);
    r.Seek(headerStart + 18);
}

TScript TWmfParser::Parse()
{
    FScript.Enhanced = false;
    AddStockObjects(FScript);
    TByteReader r(FData, FBuilder.Format());
    ReadHeaders(r);
    std::size_t records = 0;
    while (r.Remaining() >= 6) {
        const std::size_t start = r.Pos();
        const std::uint32_t words = r.U32LE();
        const std::uint16_t function = r.U16LE();
        if (words < 3 || std::uint64_t(words) * 2 > r.Size() - start)
            FBuilder.Fail();
        if (++records > MaxRecords)
            FBuilder.Fail();
        if (function == META_EOF)
            break;
        TByteReader body = r.Sub(start + 6, std::uint64_t(words) * 2 - 6);
        Record(function, body, words);
        r.Seek(start + std::uint64_t(words) * 2);
    }
    return Finish();
}

// Where the picture lies, in the device units of the playback: the
// placeable header's box in its units per inch; else the first window the
// records set, taken as twips; else what the records draw, taken as pixels.
// The window and viewport start out both covering that frame, so that the
// records' own window maps onto it. An EMF copy of the picture carried in
// comments draws it instead, with the richer records.
TScript TWmfParser::Finish()
{
    QRectF frame;
    double dpi = 96;
    if (FPlaceable) {
        const QRect& box = FPlaceableBox;
        frame = QRectF(box.left(), box.top(), double(box.right()) - box.left(), double(box.bottom()) - box.top());
        dpi = FPlaceableInch;
        FScript.InitialWindow = frame;
    } else if (FHasWindowExt) {
        frame = QRectF(0, 0, std::abs(double(FWindowExt.x())), std::abs(double(FWindowExt.y())));
        dpi = 1440;
        FScript.InitialWindow = frame;
    } else {
        FScript.InitialWindow = QRectF(0, 0, 1, 1);
    }
    FScript.DeviceDpiX = FScript.DeviceDpiY = dpi;
    FScript.Frame.Device = frame;

    // A copy that does not parse is left aside.
    if (!FEmbeddedBroken && FEmbeddedSize > 0 && std::uint64_t(FEmbedded.size()) == FEmbeddedSize &&
        LooksLikeEmf(FEmbedded)) {
        try {
            TScript emf = ParseEmf(FEmbedded);
            if (!emf.Commands.empty()) {
                // The WMF's own header keeps the say on the picture's size.
                if (frame.isValid()) {
                    emf.Frame.WidthMm = frame.width() / dpi * 25.4;
                    emf.Frame.HeightMm = frame.height() / dpi * 25.4;
                }
                return emf;
            }
        } catch (const EError&) {
        }
    }

    if (!frame.isValid()) {
        // No size given: measure what the records draw.
        const QRectF bounds = MeasureScript(FScript);
        if (!bounds.isValid() || bounds.isEmpty())
            FBuilder.Fail();
        frame = bounds;
        FScript.Frame.Device = frame;
    }
    FScript.Frame.WidthMm = frame.width() / dpi * 25.4;
    FScript.Frame.HeightMm = frame.height() / dpi * 25.4;
    return std::move(FScript);
}

} // namespace

bool LooksLikeWmf(QByteArrayView data)
{
    if (data.size() < 18)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::uint32_t key = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                              (std::uint32_t(p[3]) << 24);
    if (key == PlaceableKey)
        return true;
    const int type = p[0] | (p[1] << 8);
    const int headerWords = p[2] | (p[3] << 8);
    return (type == 1 || type == 2) && headerWords == 9;
}

TScript ParseWmf(QByteArrayView data)
{
    TWmfParser parser(data);
    return parser.Parse();
}

} // namespace Metafile
