// Windows metafiles (WMF): the optional placeable header, the metafile
// header and the 16-bit records, translated into a TScript.
//
// Record parameters are stored in the reverse order of the GDI call's
// arguments (y before x, bottom before top); every record is read through a
// TByteReader over its own bytes, so a record shorter than its fields raises
// the format's error instead of reading its neighbour.
#include "DibDecoder.h"
#include "MetafileParser.h"
#include "MetafilePlayer.h"

#include "../ByteReader.h"
#include "base/Error.h"

#include <QPainter>
#include <QPicture>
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

    // The first window the records set, for files without a placeable header.
    bool FHasWindowOrg = false, FHasWindowExt = false;
    QPoint FWindowOrg, FWindowExt;
    bool FDrawn = false; // a drawing record came before the window was known

    // Chunks of an EMF copy carried in MFCOMMENT escapes.
    QByteArray FEmbedded;
    std::uint32_t FEmbeddedSize = 0;
    bool FEmbeddedBroken = false;

    void Record(std::uint16_t function, TByteReader& r, std::uint32_t words);
    void Points(TCommand& c, TByteReader& r, std::uint32_t count);
    static QRect ReadRect(TByteReader& r); // bottom, right, top, left
    void Blit(std::uint16_t function, TByteReader& r, std::uint32_t words);
    int Bitmap16(TByteReader& r, bool& monochrome);
    void CreateObject(TScriptBuilder::TKind kind, int index);
    void Escape(TByteReader& r);
    void ReadRegion(TByteReader& r);
    void ExtTextOut(TByteReader& r);
    void NoteDrawing() { FDrawn = true; }
};

QRect TWmfParser::ReadRect(TByteReader& r)
{
    const int bottom = r.I16LE();
    const int right = r.I16LE();
    const int top = r.I16LE();
    const int left = r.I16LE();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void TWmfParser::Points(TCommand& c, TByteReader& r, std::uint32_t count)
{
    const QByteArrayView bytes = r.Bytes(std::uint64_t(count) * 4);
    c.Index = FBuilder.AddPoints(count);
    c.Count = count;
    TByteReader p(bytes, FBuilder.Format());
    for (std::uint32_t i = 0; i < count; ++i) {
        const int x = p.I16LE();
        const int y = p.I16LE();
        FScript.Points[c.Index + i] = QPoint(x, y);
    }
}

void TWmfParser::CreateObject(TScriptBuilder::TKind kind, int index)
{
    // WMF objects take the lowest free slot; with the table full GDI keeps
    // no handle and the object cannot be selected.
    const int slot = FBuilder.FreeSlot();
    if (slot >= 0)
        FBuilder.Store(static_cast<std::size_t>(slot), kind, index);
}

// A Bitmap16 (device-dependent bitmap of old records): one-bit monochrome
// bitmaps and 24/32-bit colour ones; other depths need the device's palette
// and are not drawn.
int TWmfParser::Bitmap16(TByteReader& r, bool& monochrome)
{
    r.Skip(2); // type
    const int width = r.I16LE();
    const int height = r.I16LE();
    const int widthBytes = r.I16LE();
    const int planes = r.U8();
    const int bitsPixel = r.U8();
    Q_UNUSED(widthBytes); // some writers round it to 32 bits; the rows are 16-bit aligned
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
    if (bitsPixel == 16 || bitsPixel == 24 || bitsPixel == 32) {
        ChargeBitmap(FScript, FBuilder.Format(), width, height, 4);
        QImage image = AllocatePicture(FBuilder.Format(), width, height, QImage::Format_RGB32);
        const int step = bitsPixel / 8;
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const std::uint8_t* row = p + std::size_t(y) * stride;
            for (int x = 0; x < width; ++x) {
                if (step == 2) {
                    const int v = row[2 * x] | (row[2 * x + 1] << 8);
                    out[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
                } else {
                    out[x] = qRgb(row[x * step + 2], row[x * step + 1], row[x * step]);
                }
            }
        }
        return FBuilder.AddImage(std::move(image));
    }
    return -1;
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
    NoteDrawing();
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

void TWmfParser::ReadRegion(TByteReader& r)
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
        const QRect rect = ReadRect(r);
        if (rect.width() > 1 && rect.height() > 1)
            region.Rects.append(QRect(rect.left(), rect.top(), rect.width() - 1, rect.height() - 1));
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
    FScript.Regions.push_back(std::move(region));
    CreateObject(TScriptBuilder::TKind::Region, static_cast<int>(FScript.Regions.size() - 1));
}

void TWmfParser::ExtTextOut(TByteReader& r)
{
    TTextRun run;
    const int y = r.I16LE();
    const int x = r.I16LE();
    const int length = r.I16LE();
    run.Options = r.U16LE();
    run.Reference = QPoint(x, y);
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
    NoteDrawing();
    if (length == 0 && !(run.Options & ETO_OPAQUE))
        return;
    FScript.Texts.push_back(std::move(run));
    FBuilder.Add(TOp::Text).Index = static_cast<std::uint32_t>(FScript.Texts.size() - 1);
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

void TWmfParser::Record(std::uint16_t function, TByteReader& r, std::uint32_t words)
{
    using K = TScriptBuilder::TKind;
    auto two = [&](TOp op) {
        const int y = r.I16LE();
        const int x = r.I16LE();
        TCommand& c = FBuilder.Add(op);
        c.V[0] = x;
        c.V[1] = y;
        return std::pair{x, y};
    };
    auto one = [&](TOp op) { FBuilder.Add(op).V[0] = r.U16LE(); };
    auto rectOp = [&](TOp op) {
        const QRect rect = ReadRect(r);
        TCommand& c = FBuilder.Add(op);
        c.V[0] = rect.left();
        c.V[1] = rect.top();
        c.V[2] = rect.right();
        c.V[3] = rect.bottom();
        return &c;
    };
    switch (function) {
    case META_SAVEDC:
        FBuilder.SaveDC();
        break;
    case META_RESTOREDC:
        FBuilder.RestoreDC(r.I16LE());
        break;
    case META_SETBKMODE:
        one(TOp::SetBkMode);
        break;
    case META_SETMAPMODE: {
        const int mode = r.U16LE();
        FBuilder.Add(TOp::SetMapMode).V[0] = mode;
        break;
    }
    case META_SETROP2:
        one(TOp::SetRop2);
        break;
    case META_SETPOLYFILLMODE:
        one(TOp::SetPolyFillMode);
        break;
    case META_SETSTRETCHBLTMODE:
        one(TOp::SetStretchBltMode);
        break;
    case META_SETTEXTCHAREXTRA:
        FBuilder.Add(TOp::SetTextCharExtra).V[0] = r.I16LE();
        break;
    case META_SETTEXTALIGN:
        one(TOp::SetTextAlign);
        break;
    case META_SETBKCOLOR:
        FBuilder.Add(TOp::SetBkColor).Color = ColorRef(r.U32LE());
        break;
    case META_SETTEXTCOLOR:
        FBuilder.Add(TOp::SetTextColor).Color = ColorRef(r.U32LE());
        break;
    case META_SETTEXTJUSTIFICATION: {
        const int breakCount = r.I16LE();
        const int breakExtra = r.I16LE();
        TCommand& c = FBuilder.Add(TOp::SetTextJustification);
        c.V[0] = breakExtra;
        c.V[1] = breakCount;
        break;
    }
    case META_SETWINDOWORG: {
        const auto [x, y] = two(TOp::SetWindowOrg);
        if (!FHasWindowOrg && !FDrawn) {
            FHasWindowOrg = true;
            FWindowOrg = QPoint(x, y);
        }
        break;
    }
    case META_SETWINDOWEXT: {
        const auto [x, y] = two(TOp::SetWindowExt);
        if (!FHasWindowExt && !FDrawn && x != 0 && y != 0) {
            FHasWindowExt = true;
            FWindowExt = QPoint(x, y);
        }
        break;
    }
    case META_SETVIEWPORTORG:
        two(TOp::SetViewportOrg);
        break;
    case META_SETVIEWPORTEXT:
        two(TOp::SetViewportExt);
        break;
    case META_OFFSETWINDOWORG:
        two(TOp::OffsetWindowOrg);
        break;
    case META_OFFSETVIEWPORTORG:
        two(TOp::OffsetViewportOrg);
        break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        const int yDenom = r.I16LE();
        const int yNum = r.I16LE();
        const int xDenom = r.I16LE();
        const int xNum = r.I16LE();
        TCommand& c = FBuilder.Add(function == META_SCALEWINDOWEXT ? TOp::ScaleWindowExt : TOp::ScaleViewportExt);
        c.V[0] = xNum;
        c.V[1] = xDenom;
        c.V[2] = yNum;
        c.V[3] = yDenom;
        break;
    }
    case META_LINETO:
        NoteDrawing();
        two(TOp::LineTo);
        break;
    case META_MOVETO:
        two(TOp::MoveTo);
        break;
    case META_OFFSETCLIPRGN:
        two(TOp::OffsetClipRgn);
        break;
    case META_EXCLUDECLIPRECT:
        rectOp(TOp::ExcludeClipRect);
        break;
    case META_INTERSECTCLIPRECT:
        rectOp(TOp::IntersectClipRect);
        break;
    case META_SELECTCLIPREGION: {
        const std::uint16_t slot = r.U16LE();
        const auto& s = FBuilder.Slot(slot);
        TCommand& c = FBuilder.Add(TOp::SelectClipRegion);
        c.V[0] = RGN_COPY;
        c.V[1] = 1;
        // A slot without a region resets the clipping.
        c.Index = s.Kind == K::Region ? static_cast<std::uint32_t>(s.Index) : 0xFFFFFFFFu;
        break;
    }
    case META_SELECTOBJECT:
        FBuilder.Select(r.U16LE());
        break;
    case META_DELETEOBJECT:
        FBuilder.Delete(r.U16LE());
        break;
    case META_SELECTPALETTE:
        FBuilder.Select(r.U16LE());
        break;
    case META_CREATEPENINDIRECT: {
        TPenDef pen;
        pen.Style = r.U16LE();
        pen.Width = std::abs(r.I16LE());
        r.Skip(2); // y of the width, unused
        pen.Color = ColorRef(r.U32LE());
        FScript.Pens.push_back(pen);
        CreateObject(K::Pen, static_cast<int>(FScript.Pens.size() - 1));
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        TBrushDef brush;
        brush.Style = r.U16LE();
        brush.Color = ColorRef(r.U32LE());
        brush.Hatch = r.U16LE();
        if (brush.Style != BS_SOLID && brush.Style != BS_NULL && brush.Style != BS_HATCHED) {
            // Pattern styles without a bitmap: a default (black) brush.
            brush.Style = BS_SOLID;
            brush.Color = qRgb(0, 0, 0);
        }
        FScript.Brushes.push_back(brush);
        CreateObject(K::Brush, static_cast<int>(FScript.Brushes.size() - 1));
        break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
        const int style = r.U16LE();
        std::uint32_t usage = r.U16LE();
        if (style == BS_PATTERN)
            usage = DIB_RGB_COLORS;
        TBrushDef brush;
        brush.Style = BS_DIBPATTERNPT;
        const QByteArrayView target = r.Bytes(r.Remaining());
        TDibInfo info;
        if (style == BS_PATTERN && !ReadDibInfo(target, usage, info)) {
            // Some writers give the pattern of this style as a Bitmap16.
            TByteReader bitmap(target, FBuilder.Format());
            brush.Image = Bitmap16(bitmap, brush.Monochrome);
        } else {
            brush.Image = FBuilder.AddImage(
                DecodePackedDib(target, usage, FScript, FBuilder.Format(), false, FBuilder.CurrentPalette()));
        }
        if (brush.Image < 0) {
            brush.Style = BS_SOLID;
            brush.Color = qRgb(0, 0, 0);
        }
        FScript.Brushes.push_back(brush);
        CreateObject(K::Brush, static_cast<int>(FScript.Brushes.size() - 1));
        break;
    }
    case META_CREATEPATTERNBRUSH: {
        TBrushDef brush;
        brush.Style = BS_PATTERN;
        // A Bitmap16 header, an ignored bits pointer, 18 reserved bytes,
        // then the bits.
        const QByteArrayView header = r.Bytes(10);
        r.Skip(4 + 18);
        QByteArray joined(header.data(), header.size());
        const QByteArrayView bits = r.Bytes(r.Remaining());
        joined.append(bits.data(), bits.size());
        TByteReader bitmap(joined, FBuilder.Format());
        brush.Image = Bitmap16(bitmap, brush.Monochrome);
        if (brush.Image < 0) {
            brush.Style = BS_SOLID;
            brush.Color = qRgb(0, 0, 0);
        }
        FScript.Brushes.push_back(brush);
        CreateObject(K::Brush, static_cast<int>(FScript.Brushes.size() - 1));
        break;
    }
    case META_CREATEFONTINDIRECT: {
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
        FScript.Fonts.push_back(font);
        CreateObject(K::Font, static_cast<int>(FScript.Fonts.size() - 1));
        break;
    }
    case META_CREATEPALETTE: {
        r.Skip(2); // start
        const int entries = r.U16LE();
        TPaletteDef palette;
        for (int i = 0; i < entries; ++i) {
            const int red = r.U8();
            const int green = r.U8();
            const int blue = r.U8();
            r.Skip(1);
            palette.Colors.append(qRgb(red, green, blue));
        }
        FScript.Palettes.push_back(std::move(palette));
        CreateObject(K::Palette, static_cast<int>(FScript.Palettes.size() - 1));
        break;
    }
    case META_CREATEREGION:
        ReadRegion(r);
        break;
    case META_POLYGON:
    case META_POLYLINE: {
        NoteDrawing();
        const std::uint32_t count = r.U16LE();
        TCommand c{function == META_POLYGON ? TOp::Polygon : TOp::Polyline};
        Points(c, r, count);
        FBuilder.Add(c.Op) = c;
        break;
    }
    case META_POLYPOLYGON: {
        NoteDrawing();
        const std::uint32_t polygons = r.U16LE();
        TCommand c{TOp::PolyPolygon};
        c.Index = static_cast<std::uint32_t>(FScript.Counts.size());
        c.Count = polygons;
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < polygons; ++i) {
            const std::uint32_t n = r.U16LE();
            FScript.Counts.push_back(n);
            total += n;
        }
        TCommand pts{TOp::Polygon};
        Points(pts, r, static_cast<std::uint32_t>(total));
        c.V[0] = static_cast<std::int32_t>(pts.Index);
        FBuilder.Add(c.Op) = c;
        break;
    }
    case META_RECTANGLE:
        NoteDrawing();
        rectOp(TOp::Rectangle);
        break;
    case META_ELLIPSE:
        NoteDrawing();
        rectOp(TOp::Ellipse);
        break;
    case META_ROUNDRECT: {
        NoteDrawing();
        const int height = r.I16LE();
        const int width = r.I16LE();
        TCommand* c = rectOp(TOp::RoundRect);
        c->V[4] = width;
        c->V[5] = height;
        break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        NoteDrawing();
        const int yEnd = r.I16LE();
        const int xEnd = r.I16LE();
        const int yStart = r.I16LE();
        const int xStart = r.I16LE();
        TCommand* c = rectOp(function == META_ARC ? TOp::Arc : function == META_PIE ? TOp::Pie : TOp::Chord);
        c->V[4] = xStart;
        c->V[5] = yStart;
        c->V[6] = xEnd;
        c->V[7] = yEnd;
        break;
    }
    case META_SETPIXEL: {
        NoteDrawing();
        const QRgb color = ColorRef(r.U32LE());
        two(TOp::SetPixel);
        FScript.Commands.back().Color = color;
        break;
    }
    case META_TEXTOUT: {
        NoteDrawing();
        const int length = r.I16LE();
        if (length < 0)
            FBuilder.Fail();
        const QByteArrayView text = r.Bytes(static_cast<std::uint64_t>(length));
        if (length & 1)
            r.Skip(1);
        const int y = r.I16LE();
        const int x = r.I16LE();
        if (length == 0)
            break;
        TTextRun run;
        run.Reference = QPoint(x, y);
        run.Bytes = QByteArray(text.data(), text.size());
        FScript.Texts.push_back(std::move(run));
        FBuilder.Add(TOp::Text).Index = static_cast<std::uint32_t>(FScript.Texts.size() - 1);
        break;
    }
    case META_EXTTEXTOUT:
        ExtTextOut(r);
        break;
    case META_FILLREGION:
    case META_FRAMEREGION: {
        NoteDrawing();
        const auto& region = FBuilder.Slot(r.U16LE());
        const auto& brush = FBuilder.Slot(r.U16LE());
        int height = 0, width = 0;
        if (function == META_FRAMEREGION) {
            height = r.I16LE();
            width = r.I16LE();
        }
        if (region.Kind != K::Region || brush.Kind != K::Brush)
            break;
        TCommand& c = FBuilder.Add(function == META_FILLREGION ? TOp::FillRegion : TOp::FrameRegion);
        c.Index = static_cast<std::uint32_t>(region.Index);
        c.V[0] = brush.Index;
        c.V[1] = width;
        c.V[2] = height;
        break;
    }
    case META_PAINTREGION:
    case META_INVERTREGION: {
        NoteDrawing();
        const auto& region = FBuilder.Slot(r.U16LE());
        if (region.Kind == K::Region)
            FBuilder.Add(function == META_PAINTREGION ? TOp::PaintRegion : TOp::InvertRegion).Index =
                static_cast<std::uint32_t>(region.Index);
        break;
    }
    case META_PATBLT: {
        NoteDrawing();
        TBlit blit;
        blit.Rop = r.U32LE();
        const int height = r.I16LE();
        const int width = r.I16LE();
        const int y = r.I16LE();
        const int x = r.I16LE();
        blit.Dest = QRectF(x, y, width, height);
        FBuilder.AddBlit(blit);
        break;
    }
    case META_BITBLT:
    case META_STRETCHBLT:
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT:
        Blit(function, r, words);
        break;
    case META_STRETCHDIB: {
        NoteDrawing();
        TBlit blit;
        blit.Rop = r.U32LE();
        const std::uint32_t usage = r.U16LE();
        const int srcHeight = r.I16LE();
        const int srcWidth = r.I16LE();
        const int ySrc = r.I16LE();
        const int xSrc = r.I16LE();
        const int destHeight = r.I16LE();
        const int destWidth = r.I16LE();
        const int yDest = r.I16LE();
        const int xDest = r.I16LE();
        const QByteArrayView dib = r.Bytes(r.Remaining());
        TDibInfo info;
        if (!ReadDibInfo(dib, usage, info))
            FBuilder.Fail();
        blit.Image = FBuilder.AddImage(
            DecodePackedDib(dib, usage, FScript, FBuilder.Format(), false, FBuilder.CurrentPalette()));
        if (blit.Image < 0)
            break;
        // Source coordinates count from the bottom of a bottom-up DIB.
        const double top = BandTop(info, 0, info.Height, ySrc, srcHeight);
        blit.Source = QRectF(xSrc, top, srcWidth, srcHeight);
        blit.Dest = QRectF(xDest, yDest, destWidth, destHeight);
        FBuilder.AddBlit(blit);
        break;
    }
    case META_SETDIBTODEV: {
        NoteDrawing();
        TBlit blit;
        const std::uint32_t usage = r.U16LE();
        const int scanCount = r.U16LE();
        const int startScan = r.U16LE();
        const int yDib = r.I16LE();
        const int xDib = r.I16LE();
        const int height = r.I16LE();
        const int width = r.I16LE();
        const int yDest = r.I16LE();
        const int xDest = r.I16LE();
        const QByteArrayView dib = r.Bytes(r.Remaining());
        TDibInfo info;
        if (!ReadDibInfo(dib, usage, info))
            FBuilder.Fail();
        const std::uint64_t offset = std::uint64_t(info.HeaderSize) + info.ColorTableBytes;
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
            break;
        const double top = BandTop(info, startScan, FScript.Images[static_cast<std::size_t>(blit.Image)].height(),
                                yDib, height);
        blit.Source = QRectF(xDib, top, width, height);
        blit.Dest = QRectF(xDest, yDest, width, height);
        blit.DestInDevice = true;
        FBuilder.AddBlit(blit);
        break;
    }
    case META_ESCAPE:
        Escape(r);
        break;
    default:
        // Palette changes, flood fills, mapper flags, layout and unknown
        // records: nothing to draw.
        break;
    }
}

TScript TWmfParser::Parse()
{
    FScript.Enhanced = false;
    AddStockObjects(FScript);
    TByteReader r(FData, FBuilder.Format());

    bool placeable = false;
    QRect box;
    int inch = 0;
    if (r.Has(4) && r.U32LE() == PlaceableKey) {
        r.Skip(2); // handle
        const int left = r.I16LE();
        const int top = r.I16LE();
        const int right = r.I16LE();
        const int bottom = r.I16LE();
        inch = r.U16LE();
        r.Skip(4); // reserved
        r.Skip(2); // checksum
        box = QRect(QPoint(left, top), QPoint(right, bottom));
        placeable = right > left && bottom > top && inch > 0;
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

    // Where the picture lies, in the device units of the playback: the
    // placeable header's box in its units per inch; else the first window
    // the records set, taken as twips; else what the records draw, taken as
    // pixels. The window and viewport start out both covering that frame,
    // so that the records' own window maps onto it.
    QRectF frame;
    double dpi = 96;
    if (placeable) {
        frame = QRectF(box.left(), box.top(), double(box.right()) - box.left(), double(box.bottom()) - box.top());
        dpi = inch;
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

    // An EMF copy of the picture carried in comments draws it with the
    // richer records; a copy that does not parse is left aside.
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
