// Enhanced metafiles (EMF): the header and the 32-bit records, translated
// into a TScript. Comments (EMF+ included) are skipped, so a dual EMF+ file
// draws its GDI records.
//
// Every record is at least 8 bytes, a multiple of 4 and inside the file;
// every field is read through a TByteReader over the record's own bytes, and
// offsets to bitmaps and strings are checked against the record. The records
// are read by family (mapping and state, objects, clipping, paths, shapes,
// bitmaps, text), each family in a function of its own behind Record; the
// comment records (EMF+ among them) belong to none.
#include "MetafileDib.h"
#include "MetafileParser.h"
#include "MetafilePlayer.h"

#include "../ByteReader.h"

#include <cmath>

namespace Metafile {

namespace {

constexpr std::uint32_t EmfSignature = 0x464D4520; // " EMF"

enum : std::uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23, EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27, EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41, EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46, EMR_PIE = 47,
    EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_LINETO = 54, EMR_ARCTO = 55, EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58, EMR_BEGINPATH = 59, EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66, EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70, EMR_FILLRGN = 71, EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93, EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96, EMR_POLYTEXTOUTW = 97, EMR_SMALLTEXTOUT = 108,
    EMR_ALPHABLEND = 114, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118, EMR_SETTEXTJUSTIFICATION = 120,
};

// Object indexes with this bit name a stock object.
constexpr std::uint32_t StockFlag = 0x80000000u;

// The stock objects by their number.
enum : std::uint32_t {
    WHITE_BRUSH = 0, NULL_BRUSH = 5, WHITE_PEN = 6, NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19
};

constexpr std::uint8_t AC_SRC_ALPHA = 1; // AlphaBlend: the source has per-pixel alpha

QPoint ReadPoint(TByteReader& r)
{
    const int x = r.I32LE();
    const int y = r.I32LE();
    return QPoint(x, y);
}

// A RECTL: left, top, right, bottom.
TBox ReadBox(TByteReader& r)
{
    TBox box;
    box.Left = r.I32LE();
    box.Top = r.I32LE();
    box.Right = r.I32LE();
    box.Bottom = r.I32LE();
    return box;
}

// The ellipse's box, then the points the start and end radials run to.
TArcShape ReadArc(TByteReader& r)
{
    TArcShape arc;
    arc.Box = ReadBox(r);
    arc.Start = ReadPoint(r);
    arc.End = ReadPoint(r);
    return arc;
}

class TEmfParser {
public:
    explicit TEmfParser(QByteArrayView data) : FData(data), FBuilder(FScript, QStringLiteral("EMF")) {}

    TScript Parse();

private:
    QByteArrayView FData;
    TScript FScript;
    TScriptBuilder FBuilder;
    QByteArrayView FRecord; // the record being parsed, header included
    TBox FBounds;           // the header's bounds (device units) and frame (0.01 mm)
    TBox FFrame;

    [[noreturn]] void Fail() const { FBuilder.Fail(); }
    std::uint32_t ReadHeader(TByteReader& file);
    void ReadResolution(std::int32_t deviceX, std::int32_t deviceY, std::int32_t mmX, std::int32_t mmY,
                        double micronsX, double micronsY);
    void Record(std::uint32_t type, TByteReader& r);
    void Finish();

    // The record families: each reads its own records and answers whether
    // the record was one of them.
    using TFamily = bool (TEmfParser::*)(std::uint32_t type, TByteReader& r);
    bool StateRecord(std::uint32_t type, TByteReader& r);
    bool ObjectRecord(std::uint32_t type, TByteReader& r);
    bool ClipRecord(std::uint32_t type, TByteReader& r);
    bool PathRecord(std::uint32_t type, TByteReader& r);
    bool ShapeRecord(std::uint32_t type, TByteReader& r);
    bool BitmapRecord(std::uint32_t type, TByteReader& r);
    bool TextRecord(std::uint32_t type, TByteReader& r);

    // Fields.
    // [offset, offset + size) of the current record, checked.
    QByteArrayView Section(std::uint64_t offset, std::uint64_t size) const;
    QImage RecordDib(std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits, std::uint32_t cbBits,
                     std::uint32_t usage, bool keepAlpha = false, bool keepIndexed = false, int scanLines = -1,
                     Dib::THeader* info = nullptr);
    TXform ReadXform(TByteReader& r) const;
    TPoints ReadPoints(TByteReader& r, std::uint32_t count, bool shortPoints);
    TRef<TRegionDef> ReadRegion(TByteReader& r, std::uint32_t size);

    // Objects.
    void CreateAt(std::uint32_t index, TScriptBuilder::TObject object);
    std::optional<TRef<TBrushDef>> ResolveBrush(std::uint32_t index) const;
    void SelectObject(std::uint32_t index);
    void SelectStockObject(std::uint32_t stock);
    void CreatePen(TByteReader& r);
    void ExtCreatePen(TByteReader& r);
    void CreatePatternBrush(std::uint32_t type, TByteReader& r);
    void CreateFont(TByteReader& r);

    // Drawing.
    template <class TCommandOf>
    void Poly(TByteReader& r, bool shortPoints);
    template <class TCommandOf>
    void PolyPoly(TByteReader& r, bool shortPoints);
    void PolyDraw(TByteReader& r, bool shortPoints);
    void AngleArc(TByteReader& r);
    void RegionPaint(std::uint32_t type, TByteReader& r);
    void SelectClipRegion(TByteReader& r);
    void Gradient(TByteReader& r);
    void Bitblt(std::uint32_t type, TByteReader& r);
    void BlitImage(std::uint32_t type, TBlit& blit, QImage image, QPoint source, QSize sourceSize,
                   QTransform xform, const std::uint32_t (&mask)[5]);
    void DibBits(std::uint32_t type, TByteReader& r);
    void Text(TByteReader& r, bool wide, bool emrTextOnly = false);
    void SmallText(TByteReader& r);
};

QByteArrayView TEmfParser::Section(std::uint64_t offset, std::uint64_t size) const
{
    if (offset > static_cast<std::uint64_t>(FRecord.size()) || size > static_cast<std::uint64_t>(FRecord.size()) - offset)
        Fail();
    return FRecord.sliced(static_cast<qsizetype>(offset), static_cast<qsizetype>(size));
}

QImage TEmfParser::RecordDib(std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits, std::uint32_t cbBits,
                             std::uint32_t usage, bool keepAlpha, bool keepIndexed, int scanLines, Dib::THeader* info)
{
    TDibRequest request;
    request.Info = Section(offBmi, cbBmi);
    request.Bits = Section(offBits, cbBits);
    request.Usage = usage;
    request.KeepAlpha = keepAlpha;
    request.KeepIndexed = keepIndexed;
    request.Palette = FBuilder.CurrentPalette();
    request.ScanLines = scanLines;
    if (info) {
        const std::optional<Dib::THeader> header = ReadDibHeader(request.Info);
        if (!header)
            Fail();
        *info = *header;
    }
    return DecodeDib(request, FScript, FBuilder.Format());
}

TXform TEmfParser::ReadXform(TByteReader& r) const
{
    TXform x;
    for (float* v : {&x.M11, &x.M12, &x.M21, &x.M22, &x.Dx, &x.Dy}) {
        *v = r.F32LE();
        if (!std::isfinite(*v))
            Fail();
    }
    return x;
}

TPoints TEmfParser::ReadPoints(TByteReader& r, std::uint32_t count, bool shortPoints)
{
    const TPoints points{FBuilder.AddPoints(count), count};
    for (std::uint32_t i = 0; i < count; ++i) {
        if (shortPoints) {
            const int x = r.I16LE();
            const int y = r.I16LE();
            FScript.Points[points.First + i] = QPoint(x, y);
        } else {
            FScript.Points[points.First + i] = ReadPoint(r);
        }
    }
    return points;
}

TRef<TRegionDef> TEmfParser::ReadRegion(TByteReader& r, std::uint32_t size)
{
    TByteReader data = r.Sub(r.Pos(), size);
    r.Skip(size);
    data.Skip(4); // header size
    data.Skip(4); // type
    const std::uint32_t count = data.U32LE();
    data.Skip(4); // buffer size
    data.Skip(16); // bounds
    if (std::uint64_t(count) * 16 > data.Remaining())
        Fail();
    TRegionDef region;
    region.Rects.reserve(static_cast<qsizetype>(count));
    // Kept within a range where QRegion's arithmetic cannot overflow.
    auto clamp = [](int v) { return std::clamp(v, -(1 << 28), 1 << 28); };
    for (std::uint32_t i = 0; i < count; ++i) {
        const TBox box = ReadBox(data);
        // RECTL of a region: right and bottom exclusive.
        const int left = clamp(box.Left), top = clamp(box.Top);
        const int right = clamp(box.Right), bottom = clamp(box.Bottom);
        if (right > left && bottom > top)
            region.Rects.append(QRect(left, top, right - left, bottom - top));
    }
    return FBuilder.Keep(std::move(region));
}

// ---------------------------------------------------------------------------
// The records

void TEmfParser::Record(std::uint32_t type, TByteReader& r)
{
    // Comments (EMF+ included), palettes, colour management, OpenGL,
    // escapes and unknown records belong to no family: nothing to draw.
    static constexpr TFamily Families[] = {&TEmfParser::StateRecord, &TEmfParser::ObjectRecord,
                                           &TEmfParser::ClipRecord,  &TEmfParser::PathRecord,
                                           &TEmfParser::ShapeRecord, &TEmfParser::BitmapRecord,
                                           &TEmfParser::TextRecord};
    for (const TFamily family : Families)
        if ((this->*family)(type, r))
            return;
}

bool TEmfParser::StateRecord(std::uint32_t type, TByteReader& r)
{
    auto size = [&r] {
        const QPoint p = ReadPoint(r);
        return QSize(p.x(), p.y());
    };
    auto value = [&r] { return static_cast<int>(r.U32LE()); };
    switch (type) {
    case EMR_SETWINDOWEXTEX: FBuilder.Add(TSetWindowExt{size()}); break;
    case EMR_SETWINDOWORGEX: FBuilder.Add(TSetWindowOrg{ReadPoint(r)}); break;
    case EMR_SETVIEWPORTEXTEX: FBuilder.Add(TSetViewportExt{size()}); break;
    case EMR_SETVIEWPORTORGEX: FBuilder.Add(TSetViewportOrg{ReadPoint(r)}); break;
    case EMR_SETBRUSHORGEX: FBuilder.Add(TSetBrushOrg{ReadPoint(r)}); break;
    case EMR_SETMAPMODE: FBuilder.Add(TSetMapMode{value()}); break;
    case EMR_SETBKMODE: FBuilder.Add(TSetBkMode{value()}); break;
    case EMR_SETPOLYFILLMODE: FBuilder.Add(TSetPolyFillMode{value()}); break;
    case EMR_SETROP2: FBuilder.Add(TSetRop2{value()}); break;
    case EMR_SETARCDIRECTION: FBuilder.Add(TSetArcDirection{value()}); break;
    case EMR_SETMITERLIMIT: FBuilder.Add(TSetMiterLimit{value()}); break;
    case EMR_SETBKCOLOR: FBuilder.Add(TSetBkColor{ColorRef(r.U32LE())}); break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        TExtentScale scale;
        scale.XNum = r.I32LE();
        scale.XDenom = r.I32LE();
        scale.YNum = r.I32LE();
        scale.YDenom = r.I32LE();
        if (type == EMR_SCALEWINDOWEXTEX)
            FBuilder.Add(TScaleWindowExt{scale});
        else
            FBuilder.Add(TScaleViewportExt{scale});
        break;
    }
    case EMR_SAVEDC: FBuilder.SaveDC(); break;
    case EMR_RESTOREDC: FBuilder.RestoreDC(r.I32LE()); break;
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
        const TXform xform = ReadXform(r);
        const std::uint32_t mode =
            type == EMR_SETWORLDTRANSFORM ? static_cast<std::uint32_t>(EWorldChange::Replace) : r.U32LE();
        if (mode < 1 || mode > 4)
            break;
        // A singular matrix is refused, as GDI refuses it.
        if (mode != 1 && std::abs(xform.Transform().determinant()) < 1e-12)
            break;
        FBuilder.Add(TChangeWorldTransform{xform, static_cast<EWorldChange>(mode)});
        break;
    }
    default:
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Objects

void TEmfParser::CreateAt(std::uint32_t index, TScriptBuilder::TObject object)
{
    if (index >= FBuilder.TableSize())
        Fail();
    if (index == 0)
        return; // slot 0 stands for the metafile itself
    FBuilder.Store(index, object);
}

std::optional<TRef<TBrushDef>> TEmfParser::ResolveBrush(std::uint32_t index) const
{
    if (index & StockFlag) {
        const std::uint32_t stock = index & ~StockFlag;
        if (stock < StockBrushCount)
            return TRef<TBrushDef>{stock};
        return std::nullopt;
    }
    return FBuilder.Object<TBrushDef>(index);
}

void TEmfParser::SelectStockObject(std::uint32_t stock)
{
    switch (stock) {
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockFixedFont}}); break;
    case ANSI_VAR_FONT:
    case DEFAULT_GUI_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockVarFont}}); break;
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockSystemFont}}); break;
    case DC_BRUSH: FBuilder.Add(TSelectBrush{TRef<TBrushDef>{StockWhiteBrush}}); break; // white unless changed
    case DC_PEN: FBuilder.Add(TSelectPen{TRef<TPenDef>{StockBlackPen}}); break;       // black unless changed
    default:
        if (stock >= WHITE_BRUSH && stock <= NULL_BRUSH)
            FBuilder.Add(TSelectBrush{TRef<TBrushDef>{stock - WHITE_BRUSH}});
        else if (stock >= WHITE_PEN && stock <= NULL_PEN)
            FBuilder.Add(TSelectPen{TRef<TPenDef>{stock - WHITE_PEN}});
        break; // DEFAULT_PALETTE and unknown numbers: nothing to select
    }
}

void TEmfParser::SelectObject(std::uint32_t index)
{
    if (index & StockFlag)
        SelectStockObject(index & ~StockFlag);
    else
        FBuilder.Select(index);
}

bool TEmfParser::ObjectRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_SELECTOBJECT: SelectObject(r.U32LE()); break;
    case EMR_DELETEOBJECT:
    case EMR_SELECTPALETTE: {
        const std::uint32_t index = r.U32LE();
        if (index & StockFlag)
            break;
        if (type == EMR_DELETEOBJECT)
            FBuilder.Delete(index);
        else
            FBuilder.Select(index);
        break;
    }
    case EMR_CREATEPEN: CreatePen(r); break;
    case EMR_EXTCREATEPEN: ExtCreatePen(r); break;
    case EMR_CREATEBRUSHINDIRECT: {
        const std::uint32_t index = r.U32LE();
        TBrushDef brush;
        brush.Style = static_cast<int>(r.U32LE());
        brush.Color = ColorRef(r.U32LE());
        brush.Hatch = static_cast<int>(r.U32LE());
        if (brush.Style != BS_SOLID && brush.Style != BS_NULL && brush.Style != BS_HATCHED)
            brush.Style = BS_SOLID;
        CreateAt(index, FBuilder.Keep(brush));
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: CreatePatternBrush(type, r); break;
    case EMR_EXTCREATEFONTINDIRECTW: CreateFont(r); break;
    case EMR_CREATEPALETTE: {
        const std::uint32_t index = r.U32LE();
        r.Skip(2); // version
        CreateAt(index, FBuilder.Keep(ReadPaletteEntries(r, r.U16LE())));
        break;
    }
    default:
        return false;
    }
    return true;
}

void TEmfParser::CreatePen(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    TPenDef pen;
    pen.Style = r.U32LE();
    pen.Width = std::abs(static_cast<double>(r.I32LE()));
    r.Skip(4);
    pen.Color = ColorRef(r.U32LE());
    CreateAt(index, FBuilder.Keep(pen));
}

void TEmfParser::ExtCreatePen(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    r.Skip(16); // pattern bitmap of the pen's brush (drawn solid)
    TPenDef pen;
    pen.FromExtPen = true;
    pen.Style = r.U32LE();
    pen.Width = r.U32LE();
    const std::uint32_t brushStyle = r.U32LE();
    pen.Color = ColorRef(r.U32LE());
    r.Skip(4); // hatch
    const std::uint32_t entries = r.U32LE();
    if (std::uint64_t(entries) * 4 > r.Remaining())
        Fail();
    if ((pen.Style & PS_STYLE_MASK) == PS_USERSTYLE)
        for (std::uint32_t i = 0; i < entries && i < 64; ++i)
            pen.Dashes.push_back(r.U32LE());
    pen.Cosmetic = !(pen.Style & PS_GEOMETRIC);
    if (brushStyle == BS_NULL)
        pen.Style = (pen.Style & ~PS_STYLE_MASK) | PS_NULL;
    if (pen.Width > 1e7)
        pen.Width = 1e7;
    CreateAt(index, FBuilder.Keep(pen));
}

void TEmfParser::CreatePatternBrush(std::uint32_t type, TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    const std::uint32_t usage = r.U32LE();
    const std::uint32_t offBmi = r.U32LE();
    const std::uint32_t cbBmi = r.U32LE();
    const std::uint32_t offBits = r.U32LE();
    const std::uint32_t cbBits = r.U32LE();
    TBrushDef brush;
    brush.Style = BS_DIBPATTERNPT;
    const bool mono = type == EMR_CREATEMONOBRUSH;
    QImage image = RecordDib(offBmi, cbBmi, offBits, cbBits, usage, false, mono);
    brush.Monochrome = mono && image.format() == QImage::Format_Indexed8;
    brush.Image = FBuilder.AddImage(std::move(image));
    if (brush.Image < 0) {
        brush.Style = BS_SOLID;
        brush.Color = qRgb(0, 0, 0);
    }
    CreateAt(index, FBuilder.Keep(brush));
}

void TEmfParser::CreateFont(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    TFontDef font;
    font.Height = r.I32LE();
    font.Width = r.I32LE();
    font.Escapement = r.I32LE();
    font.Orientation = r.I32LE();
    font.Weight = r.I32LE();
    font.Italic = r.U8() != 0;
    font.Underline = r.U8() != 0;
    font.StrikeOut = r.U8() != 0;
    font.CharSet = r.U8();
    r.Skip(3);
    font.PitchAndFamily = r.U8();
    QString face;
    for (int i = 0; i < 32 && r.Has(2); ++i) {
        const char16_t c = r.U16LE();
        if (c == 0)
            break;
        face.append(QChar(c));
    }
    font.Face = face.trimmed();
    CreateAt(index, FBuilder.Keep(font));
}

// ---------------------------------------------------------------------------
// Clipping and paths

bool TEmfParser::ClipRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_OFFSETCLIPRGN: FBuilder.Add(TOffsetClipRgn{ReadPoint(r)}); break;
    case EMR_SETMETARGN: FBuilder.Add(TSetMetaRgn{}); break;
    case EMR_EXCLUDECLIPRECT: FBuilder.Add(TExcludeClipRect{ReadBox(r)}); break;
    case EMR_INTERSECTCLIPRECT: FBuilder.Add(TIntersectClipRect{ReadBox(r)}); break;
    case EMR_SELECTCLIPPATH: FBuilder.Add(TSelectClipPath{static_cast<int>(r.U32LE())}); break;
    case EMR_EXTSELECTCLIPRGN: SelectClipRegion(r); break;
    default: return false;
    }
    return true;
}

void TEmfParser::SelectClipRegion(TByteReader& r)
{
    const std::uint32_t size = r.U32LE();
    const std::int32_t mode = r.I32LE();
    if (mode < RGN_AND || mode > RGN_COPY)
        return;
    if (size >= 32)
        FBuilder.Add(TSelectClipRegion{ReadRegion(r, size), mode, false}); // device units
    else if (mode == RGN_COPY)
        FBuilder.Add(TResetClip{}); // back to no clipping
}

bool TEmfParser::PathRecord(std::uint32_t type, TByteReader&)
{
    switch (type) {
    case EMR_BEGINPATH: FBuilder.Add(TBeginPath{}); break;
    case EMR_ENDPATH: FBuilder.Add(TEndPath{}); break;
    case EMR_CLOSEFIGURE: FBuilder.Add(TCloseFigure{}); break;
    case EMR_FILLPATH: FBuilder.Add(TFillPath{}); break;
    case EMR_STROKEANDFILLPATH: FBuilder.Add(TStrokeAndFillPath{}); break;
    case EMR_STROKEPATH: FBuilder.Add(TStrokePath{}); break;
    case EMR_FLATTENPATH: FBuilder.Add(TFlattenPath{}); break;
    case EMR_WIDENPATH: FBuilder.Add(TWidenPath{}); break;
    case EMR_ABORTPATH: FBuilder.Add(TAbortPath{}); break;
    default: return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Shapes

bool TEmfParser::ShapeRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_POLYBEZIER: Poly<TPolyBezier>(r, false); break;
    case EMR_POLYGON: Poly<TPolygon>(r, false); break;
    case EMR_POLYLINE: Poly<TPolyline>(r, false); break;
    case EMR_POLYBEZIERTO: Poly<TPolyBezierTo>(r, false); break;
    case EMR_POLYLINETO: Poly<TPolylineTo>(r, false); break;
    case EMR_POLYPOLYLINE: PolyPoly<TPolyPolyline>(r, false); break;
    case EMR_POLYPOLYGON: PolyPoly<TPolyPolygon>(r, false); break;
    case EMR_POLYBEZIER16: Poly<TPolyBezier>(r, true); break;
    case EMR_POLYGON16: Poly<TPolygon>(r, true); break;
    case EMR_POLYLINE16: Poly<TPolyline>(r, true); break;
    case EMR_POLYBEZIERTO16: Poly<TPolyBezierTo>(r, true); break;
    case EMR_POLYLINETO16: Poly<TPolylineTo>(r, true); break;
    case EMR_POLYPOLYLINE16: PolyPoly<TPolyPolyline>(r, true); break;
    case EMR_POLYPOLYGON16: PolyPoly<TPolyPolygon>(r, true); break;
    case EMR_POLYDRAW: PolyDraw(r, false); break;
    case EMR_POLYDRAW16: PolyDraw(r, true); break;
    case EMR_MOVETOEX: FBuilder.Add(TMoveTo{ReadPoint(r)}); break;
    case EMR_LINETO: FBuilder.Add(TLineTo{ReadPoint(r)}); break;
    case EMR_SETPIXELV: {
        const QPoint at = ReadPoint(r);
        FBuilder.Add(TSetPixel{at, ColorRef(r.U32LE())});
        break;
    }
    case EMR_ANGLEARC: AngleArc(r); break;
    case EMR_ELLIPSE: FBuilder.Add(TEllipse{ReadBox(r)}); break;
    case EMR_RECTANGLE: FBuilder.Add(TRectangle{ReadBox(r)}); break;
    case EMR_ROUNDRECT: {
        const TBox box = ReadBox(r);
        const QPoint corner = ReadPoint(r);
        FBuilder.Add(TRoundRect{box, QSize(corner.x(), corner.y())});
        break;
    }
    case EMR_ARC: FBuilder.Add(TArc{ReadArc(r)}); break;
    case EMR_CHORD: FBuilder.Add(TChord{ReadArc(r)}); break;
    case EMR_PIE: FBuilder.Add(TPie{ReadArc(r)}); break;
    case EMR_ARCTO: FBuilder.Add(TArcTo{ReadArc(r)}); break;
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_INVERTRGN:
    case EMR_PAINTRGN: RegionPaint(type, r); break;
    case EMR_GRADIENTFILL: Gradient(r); break;
    default: return false;
    }
    return true;
}

template <class TCommandOf>
void TEmfParser::Poly(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    if (std::uint64_t(count) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    FBuilder.Add(TCommandOf{ReadPoints(r, count, shortPoints)});
}

template <class TCommandOf>
void TEmfParser::PolyPoly(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t polys = r.U32LE();
    const std::uint32_t total = r.U32LE();
    if (std::uint64_t(polys) * 4 > r.Remaining())
        Fail();
    if (std::uint64_t(polys) * 4 + std::uint64_t(total) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    TPolyPoly parts;
    parts.FirstCount = static_cast<std::uint32_t>(FScript.Counts.size());
    parts.Polygons = polys;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        const std::uint32_t n = r.U32LE();
        sum += n;
        FScript.Counts.push_back(n);
    }
    if (sum != total)
        Fail();
    parts.FirstPoint = ReadPoints(r, total, shortPoints).First;
    FBuilder.Add(TCommandOf{parts});
}

void TEmfParser::PolyDraw(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    if (std::uint64_t(count) * (shortPoints ? 5 : 9) > r.Remaining())
        Fail();
    const TPoints points = ReadPoints(r, count, shortPoints);
    const auto firstType = static_cast<std::uint32_t>(FScript.PointTypes.size());
    const QByteArrayView types = r.Bytes(count);
    FScript.PointTypes.insert(FScript.PointTypes.end(), types.begin(), types.end());
    FBuilder.Add(TPolyDraw{points, firstType});
}

void TEmfParser::AngleArc(TByteReader& r)
{
    const QPoint centre = ReadPoint(r);
    const std::uint32_t radius = r.U32LE();
    const float start = r.F32LE();
    const float sweep = r.F32LE();
    if (!std::isfinite(start) || !std::isfinite(sweep) || radius > INT32_MAX)
        Fail();
    FBuilder.Add(TAngleArc{centre, static_cast<std::int32_t>(radius), start, sweep});
}

// FILLRGN, FRAMERGN, INVERTRGN and PAINTRGN: the bounds, the region's size,
// the brush and the frame's size where they have them, the region. Nothing
// is drawn with a brush that is none.
void TEmfParser::RegionPaint(std::uint32_t type, TByteReader& r)
{
    r.Skip(16); // bounds
    const std::uint32_t size = r.U32LE();
    if (type == EMR_INVERTRGN || type == EMR_PAINTRGN) {
        const TRef<TRegionDef> region = ReadRegion(r, size);
        if (type == EMR_PAINTRGN)
            FBuilder.Add(TPaintRegion{region});
        else
            FBuilder.Add(TInvertRegion{region});
        return;
    }
    const std::optional<TRef<TBrushDef>> brush = ResolveBrush(r.U32LE());
    QSize frame;
    if (type == EMR_FRAMERGN) {
        const QPoint p = ReadPoint(r);
        frame = QSize(p.x(), p.y());
    }
    const TRef<TRegionDef> region = ReadRegion(r, size);
    if (!brush)
        return;
    if (type == EMR_FILLRGN)
        FBuilder.Add(TFillRegion{region, *brush});
    else
        FBuilder.Add(TFrameRegion{region, *brush, frame});
}

void TEmfParser::Gradient(TByteReader& r)
{
    r.Skip(16); // bounds
    const std::uint32_t vertices = r.U32LE();
    const std::uint32_t items = r.U32LE();
    const std::uint32_t mode = r.U32LE();
    if (mode > GRADIENT_FILL_TRIANGLE)
        return;
    const std::uint32_t per = mode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
    if (std::uint64_t(vertices) * 16 > r.Remaining() || std::uint64_t(items) * per * 4 > r.Remaining())
        Fail();
    if (std::uint64_t(vertices) * 16 + std::uint64_t(items) * per * 4 > r.Remaining())
        Fail();
    if (std::uint64_t(vertices) + std::uint64_t(items) * per > MaxPoints)
        Fail();
    TGradient g;
    g.Mode = static_cast<int>(mode);
    g.Vertices.reserve(vertices);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const QPoint at = ReadPoint(r);
        const int red = r.U16LE() >> 8;
        const int green = r.U16LE() >> 8;
        const int blue = r.U16LE() >> 8;
        r.Skip(2); // alpha
        g.Vertices.push_back({QPointF(at), QColor(red, green, blue)});
    }
    for (std::uint32_t i = 0; i < items * per; ++i) {
        const std::uint32_t index = r.U32LE();
        if (index >= vertices)
            Fail();
        g.Indices.push_back(index);
    }
    FBuilder.Add(TGradientFill{FBuilder.Keep(std::move(g))});
}

// ---------------------------------------------------------------------------
// Bitmaps

bool TEmfParser::BitmapRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_SETSTRETCHBLTMODE: FBuilder.Add(TSetStretchBltMode{static_cast<int>(r.U32LE())}); break;
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_MASKBLT:
    case EMR_PLGBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: Bitblt(type, r); break;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS: DibBits(type, r); break;
    default: return false;
    }
    return true;
}

// BITBLT, STRETCHBLT, MASKBLT, PLGBLT, ALPHABLEND and TRANSPARENTBLT: the
// destination (a parallelogram for PLGBLT), the operation, the source
// rectangle and its transform, the source bitmap and, for MASKBLT and
// PLGBLT, a mask.
void TEmfParser::Bitblt(std::uint32_t type, TByteReader& r)
{
    TBlit blit;
    r.Skip(16); // bounds
    int cxDest = 0, cyDest = 0;
    if (type == EMR_PLGBLT) {
        for (auto& corner : blit.Corners)
            corner = ReadPoint(r);
        blit.Parallelogram = true;
    } else {
        const QPoint at = ReadPoint(r);
        cxDest = r.I32LE();
        cyDest = r.I32LE();
        blit.Dest = QRectF(at.x(), at.y(), cxDest, cyDest);
    }
    std::uint32_t rop = 0x00CC0020;
    if (type == EMR_ALPHABLEND) {
        const std::uint32_t blend = r.U32LE();
        blit.AlphaBlend = true;
        blit.ConstantAlpha = (blend >> 16) & 0xFF;
        blit.SourceAlpha = ((blend >> 24) & 0xFF) == AC_SRC_ALPHA;
    } else if (type == EMR_TRANSPARENTBLT) {
        blit.Transparent = true;
        blit.TransparentColor = ColorRef(r.U32LE());
    } else if (type != EMR_PLGBLT) {
        rop = r.U32LE();
    }
    const QPoint src = ReadPoint(r);
    QSize srcSize(cxDest, cyDest);
    if (type == EMR_PLGBLT) {
        const QPoint size = ReadPoint(r);
        srcSize = QSize(size.x(), size.y());
    }
    const QTransform xform = ReadXform(r).Transform();
    r.Skip(4); // source background colour
    const std::uint32_t usage = r.U32LE();
    const std::uint32_t offBmi = r.U32LE();
    const std::uint32_t cbBmi = r.U32LE();
    const std::uint32_t offBits = r.U32LE();
    const std::uint32_t cbBits = r.U32LE();
    std::uint32_t mask[5] = {}; // usage, offBmi, cbBmi, offBits, cbBits
    if (type == EMR_MASKBLT || type == EMR_PLGBLT) {
        r.Skip(8); // mask origin
        for (auto& m : mask)
            m = r.U32LE();
    }
    if (type == EMR_STRETCHBLT || type == EMR_ALPHABLEND || type == EMR_TRANSPARENTBLT) {
        const QPoint size = ReadPoint(r);
        srcSize = QSize(size.x(), size.y());
    }
    blit.Rop = type == EMR_MASKBLT ? (rop & 0x00FFFFFF) : rop;
    if (cbBmi == 0) {
        // No source: a pattern or constant operation on the destination.
        if (type == EMR_BITBLT || type == EMR_STRETCHBLT)
            FBuilder.AddBlit(blit);
        return;
    }
    QImage image = RecordDib(offBmi, cbBmi, offBits, cbBits, usage, blit.SourceAlpha);
    if (!image.isNull())
        BlitImage(type, blit, std::move(image), src, srcSize, xform, mask);
}

// The source rectangle of a blit through its transform, the colour
// TransparentBlt leaves out, and the mask of MaskBlt and PlgBlt.
void TEmfParser::BlitImage(std::uint32_t type, TBlit& blit, QImage image, QPoint source, QSize sourceSize,
                           QTransform xform, const std::uint32_t (&mask)[5])
{
    if (xform.isIdentity() || !xform.isInvertible() || xform.type() > QTransform::TxScale)
        xform = QTransform();
    const int xSrc = source.x(), ySrc = source.y(), cxSrc = sourceSize.width(), cySrc = sourceSize.height();
    if (type == EMR_BITBLT || type == EMR_MASKBLT)
        blit.Source = xform.mapRect(UnstretchedSource(xSrc, ySrc, cxSrc, cySrc, image.size()));
    else
        blit.Source = xform.mapRect(QRectF(xSrc, ySrc, cxSrc, cySrc));
    if (blit.Transparent) {
        // TransparentBlt leaves out the pixels of one colour.
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = blit.TransparentColor & 0x00FFFFFF;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if ((line[x] & 0x00FFFFFF) == key)
                    line[x] = 0;
        }
    }
    if ((type == EMR_MASKBLT || type == EMR_PLGBLT) && mask[1] != 0) {
        // The mask's set pixels show the source; the others leave the
        // destination as it is.
        const QImage m = RecordDib(mask[1], mask[2], mask[3], mask[4], mask[0], false, true);
        if (!m.isNull() && m.size() == image.size() && m.format() == QImage::Format_Indexed8) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            const bool setIsWhite = qGray(m.color(1)) >= qGray(m.color(0));
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                const uchar* ml = m.constScanLine(y);
                for (int x = 0; x < image.width(); ++x)
                    if ((ml[x] != 0) != setIsWhite)
                        line[x] = 0;
            }
        }
    }
    blit.Image = FBuilder.AddImage(std::move(image));
    FBuilder.AddBlit(blit);
}

void TEmfParser::DibBits(std::uint32_t type, TByteReader& r)
{
    r.Skip(16); // bounds
    const QPoint dest = ReadPoint(r);
    const QPoint src = ReadPoint(r);
    const int cxSrc = r.I32LE();
    const int cySrc = r.I32LE();
    const std::uint32_t offBmi = r.U32LE();
    const std::uint32_t cbBmi = r.U32LE();
    const std::uint32_t offBits = r.U32LE();
    const std::uint32_t cbBits = r.U32LE();
    const std::uint32_t usage = r.U32LE();
    TBlit blit;
    std::int64_t startScan = 0;
    int scans = -1;
    int cxDest = cxSrc, cyDest = cySrc;
    if (type == EMR_STRETCHDIBITS) {
        blit.Rop = r.U32LE();
        cxDest = r.I32LE();
        cyDest = r.I32LE();
    } else {
        startScan = r.U32LE();
        const std::uint32_t count = r.U32LE();
        scans = static_cast<int>(std::min<std::uint32_t>(count, INT32_MAX));
        blit.DestInDevice = true;
    }
    if (cbBmi == 0)
        return;
    Dib::THeader info;
    blit.Image = FBuilder.AddImage(RecordDib(offBmi, cbBmi, offBits, cbBits, usage, false, false, scans, &info));
    if (blit.Image < 0)
        return;
    const int lines = FScript.Images[static_cast<std::size_t>(blit.Image)].height();
    blit.Source = QRectF(src.x(), BandTop(info, startScan, lines, src.y(), cySrc), cxSrc, cySrc);
    blit.Dest = QRectF(dest.x(), dest.y(), cxDest, cyDest);
    FBuilder.AddBlit(blit);
}

// ---------------------------------------------------------------------------
// Text

bool TEmfParser::TextRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_SETTEXTALIGN: FBuilder.Add(TSetTextAlign{r.U32LE()}); break;
    case EMR_SETTEXTCOLOR: FBuilder.Add(TSetTextColor{ColorRef(r.U32LE())}); break;
    case EMR_SETTEXTJUSTIFICATION: {
        const int extra = r.I32LE();
        const int breaks = r.I32LE();
        FBuilder.Add(TSetTextJustification{extra, breaks});
        break;
    }
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        r.Skip(16 + 12); // bounds, graphics mode, scales
        Text(r, type == EMR_EXTTEXTOUTW);
        break;
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
        r.Skip(16 + 12);
        const std::uint32_t strings = r.U32LE();
        if (std::uint64_t(strings) * 24 > r.Remaining())
            Fail();
        for (std::uint32_t i = 0; i < strings; ++i)
            Text(r, type == EMR_POLYTEXTOUTW, true);
        break;
    }
    case EMR_SMALLTEXTOUT: SmallText(r); break;
    default: return false;
    }
    return true;
}

namespace {

// Characters as UTF-16 code units, little-endian.
QString Utf16(QByteArrayView text, std::uint32_t chars)
{
    QString s(static_cast<qsizetype>(chars), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::uint32_t i = 0; i < chars; ++i)
        s[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

// A run's rectangle, which clips or backs the text with ETO_CLIPPED or ETO_OPAQUE.
void ReadTextRect(TByteReader& r, TTextRun& run)
{
    const TBox box = ReadBox(r);
    run.Rect = QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom));
    run.HasRect = (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
}

} // namespace

void TEmfParser::Text(TByteReader& r, bool wide, bool emrTextOnly)
{
    // An EmrText: reference, length, string offset, options, optional
    // rectangle, spacing offset; offsets count from the record's start.
    TTextRun run;
    run.Reference = ReadPoint(r);
    const std::uint32_t chars = r.U32LE();
    const std::uint32_t offString = r.U32LE();
    run.Options = r.U32LE();
    if (!(run.Options & ETO_NO_RECT) || emrTextOnly)
        ReadTextRect(r, run);
    const std::uint32_t offDx = r.U32LE();
    const std::uint64_t unit = wide ? 2 : 1;
    const QByteArrayView text = Section(offString, std::uint64_t(chars) * unit);
    if (wide) {
        run.Wide = true;
        run.Utf16 = Utf16(text, chars);
    } else {
        run.Bytes = QByteArray(text.data(), text.size());
    }
    const bool pdy = run.Options & ETO_PDY;
    const std::uint64_t dxBytes = std::uint64_t(chars) * (pdy ? 8 : 4);
    if (offDx != 0 && chars > 0 && offDx <= static_cast<std::uint64_t>(FRecord.size()) &&
        dxBytes <= static_cast<std::uint64_t>(FRecord.size()) - offDx) {
        TByteReader dx(Section(offDx, dxBytes), FBuilder.Format());
        run.Dx.resize(chars);
        if (pdy)
            run.Dy.resize(chars);
        for (std::uint32_t i = 0; i < chars; ++i) {
            run.Dx[i] = dx.I32LE();
            if (pdy)
                run.Dy[i] = dx.I32LE();
        }
    }
    if (chars == 0 && !(run.Options & ETO_OPAQUE))
        return;
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

void TEmfParser::SmallText(TByteReader& r)
{
    TTextRun run;
    run.Reference = ReadPoint(r);
    const std::uint32_t chars = r.U32LE();
    run.Options = r.U32LE();
    r.Skip(12); // graphics mode, scales
    if (!(run.Options & ETO_NO_RECT))
        ReadTextRect(r, run);
    const bool narrow = run.Options & ETO_SMALL_CHARS;
    const QByteArrayView text = r.Bytes(std::uint64_t(chars) * (narrow ? 1 : 2));
    if (narrow) {
        run.Bytes = QByteArray(text.data(), text.size());
    } else {
        run.Wide = true;
        run.Utf16 = Utf16(text, chars);
    }
    if (chars == 0)
        return;
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}


// ---------------------------------------------------------------------------
// The file

// The header record: the bounds and frame, the object table's size and the
// reference device. Returns the header's size.
std::uint32_t TEmfParser::ReadHeader(TByteReader& file)
{
    if (file.U32LE() != EMR_HEADER)
        Fail();
    const std::uint32_t headerSize = file.U32LE();
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > file.Size())
        Fail();
    TByteReader h = file.Sub(0, headerSize);
    h.Skip(8);
    FBounds = ReadBox(h);
    FFrame = ReadBox(h);
    if (h.U32LE() != EmfSignature)
        Fail();
    h.Skip(4); // version
    h.Skip(4); // bytes
    h.Skip(4); // records
    const std::uint16_t handles = h.U16LE();
    h.Skip(2); // reserved
    const std::uint32_t descriptionChars = h.U32LE();
    const std::uint32_t descriptionOffset = h.U32LE();
    h.Skip(4); // palette entries
    const std::int32_t deviceX = h.I32LE();
    const std::int32_t deviceY = h.I32LE();
    const std::int32_t mmX = h.I32LE();
    const std::int32_t mmY = h.I32LE();
    if (descriptionChars != 0 &&
        (descriptionOffset < 88 || std::uint64_t(descriptionOffset) + std::uint64_t(descriptionChars) * 2 > headerSize))
        Fail();
    // The header's extensions exist when the record is long enough for
    // them and the description does not start inside them.
    const std::uint32_t fixedEnd = descriptionChars != 0 ? std::min(descriptionOffset, headerSize) : headerSize;
    double micronsX = 0, micronsY = 0;
    if (fixedEnd >= 100) {
        const std::uint32_t pixelFormatSize = h.U32LE();
        const std::uint32_t pixelFormatOffset = h.U32LE();
        h.Skip(4); // OpenGL
        if (pixelFormatSize != 0 &&
            (pixelFormatOffset < 100 || std::uint64_t(pixelFormatOffset) + pixelFormatSize > headerSize))
            Fail();
        const std::uint32_t extensionEnd =
            pixelFormatSize != 0 ? std::min(fixedEnd, pixelFormatOffset) : fixedEnd;
        if (extensionEnd >= 108) {
            micronsX = h.I32LE();
            micronsY = h.I32LE();
        }
    }
    if (handles == 0)
        Fail();
    FBuilder.ResizeTable(handles);
    ReadResolution(deviceX, deviceY, mmX, mmY, micronsX, micronsY);
    return headerSize;
}

// The reference device's resolution: its size in pixels over its size in
// micrometres (or, without them, millimetres); 96 dpi where those make no
// sense.
void TEmfParser::ReadResolution(std::int32_t deviceX, std::int32_t deviceY, std::int32_t mmX, std::int32_t mmY,
                                double micronsX, double micronsY)
{
    double dpiX = 96, dpiY = 96;
    if (deviceX > 0 && deviceY > 0) {
        if (micronsX > 0 && micronsY > 0) {
            dpiX = deviceX / (micronsX / 25400.0);
            dpiY = deviceY / (micronsY / 25400.0);
        } else if (mmX > 0 && mmY > 0) {
            dpiX = deviceX / (mmX / 25.4);
            dpiY = deviceY / (mmY / 25.4);
        }
    }
    if (!std::isfinite(dpiX) || !std::isfinite(dpiY) || dpiX < 1 || dpiY < 1 || dpiX > 1e6 || dpiY > 1e6)
        dpiX = dpiY = 96;
    FScript.DeviceDpiX = dpiX;
    FScript.DeviceDpiY = dpiY;
}

TScript TEmfParser::Parse()
{
    FScript.Enhanced = true;
    AddStockObjects(FScript);
    TByteReader file(FData, FBuilder.Format());
    file.Seek(ReadHeader(file));
    while (file.Remaining() >= 8) {
        const std::size_t start = file.Pos();
        const std::uint32_t type = file.U32LE();
        const std::uint32_t size = file.U32LE();
        if (size < 8 || size % 4 != 0 || size > file.Size() - start)
            Fail();
        if (type == EMR_EOF)
            break;
        if (type == EMR_HEADER)
            Fail();
        FRecord = FData.sliced(static_cast<qsizetype>(start), static_cast<qsizetype>(size));
        TByteReader r(FRecord, FBuilder.Format());
        r.Skip(8);
        Record(type, r);
        file.Seek(start + size);
    }
    Finish();
    return std::move(FScript);
}

// The frame: the header's, in 0.01 mm; else the bounds, in device units;
// else what the records draw.
void TEmfParser::Finish()
{
    const double dpiX = FScript.DeviceDpiX, dpiY = FScript.DeviceDpiY;
    const TBox& frame = FFrame;
    const TBox& bounds = FBounds;
    QRectF device;
    if (frame.Right > frame.Left && frame.Bottom > frame.Top) {
        device = QRectF(frame.Left * dpiX / 2540.0, frame.Top * dpiY / 2540.0,
                        (double(frame.Right) - frame.Left) * dpiX / 2540.0,
                        (double(frame.Bottom) - frame.Top) * dpiY / 2540.0);
        FScript.Frame.WidthMm = (double(frame.Right) - frame.Left) / 100.0;
        FScript.Frame.HeightMm = (double(frame.Bottom) - frame.Top) / 100.0;
        // The bounds are what GDI measured of the drawing. Some writers give
        // a frame of the right size at the wrong place: when most of the
        // drawing lies outside the frame and most of the frame is empty,
        // the picture is where the bounds say.
        if (bounds.Right > bounds.Left && bounds.Bottom > bounds.Top) {
            const QRectF drawn(bounds.Left, bounds.Top, double(bounds.Right) - bounds.Left + 1.0,
                               double(bounds.Bottom) - bounds.Top + 1.0);
            const QRectF common = device.intersected(drawn);
            const double shared = common.width() * common.height();
            if (shared < 0.5 * drawn.width() * drawn.height() && shared < 0.5 * device.width() * device.height())
                device = drawn;
        }
    } else if (bounds.Right > bounds.Left && bounds.Bottom > bounds.Top) {
        device = QRectF(bounds.Left, bounds.Top, double(bounds.Right) - bounds.Left + 1.0,
                        double(bounds.Bottom) - bounds.Top + 1.0);
        FScript.Frame.WidthMm = device.width() / dpiX * 25.4;
        FScript.Frame.HeightMm = device.height() / dpiY * 25.4;
    } else {
        FScript.Frame.Device = QRectF();
        device = MeasureScript(FScript);
        if (!device.isValid() || device.isEmpty())
            Fail();
        FScript.Frame.WidthMm = device.width() / dpiX * 25.4;
        FScript.Frame.HeightMm = device.height() / dpiY * 25.4;
    }
    FScript.Frame.Device = device;
}

} // namespace

bool LooksLikeEmf(QByteArrayView data)
{
    if (data.size() < 44)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    auto le32 = [&](int at) {
        return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
               (std::uint32_t(p[at + 3]) << 24);
    };
    return le32(0) == EMR_HEADER && le32(40) == EmfSignature;
}

TScript ParseEmf(QByteArrayView data)
{
    TEmfParser parser(data);
    return parser.Parse();
}

} // namespace Metafile
