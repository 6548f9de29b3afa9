// Enhanced metafiles (EMF): the header and the 32-bit records, translated
// into a TScript. Comments (EMF+ included) are skipped, so a dual EMF+ file
// draws its GDI records.
//
// Every record is at least 8 bytes, a multiple of 4 and inside the file;
// every field is read through a TByteReader over the record's own bytes, and
// offsets to bitmaps and strings are checked against the record.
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

constexpr std::uint32_t StockFlag = 0x80000000u;

class TEmfParser {
public:
    explicit TEmfParser(QByteArrayView data) : FData(data), FBuilder(FScript, QStringLiteral("EMF")) {}

    TScript Parse();

private:
    QByteArrayView FData;
    TScript FScript;
    TScriptBuilder FBuilder;
    QByteArrayView FRecord; // the record being parsed, header included

    void Record(std::uint32_t type, TByteReader& r);
    [[noreturn]] void Fail() const { FBuilder.Fail(); }

    // [offset, offset + size) of the current record, checked.
    QByteArrayView Section(std::uint64_t offset, std::uint64_t size) const;
    QImage RecordDib(std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits, std::uint32_t cbBits,
               std::uint32_t usage, bool keepAlpha = false, bool keepIndexed = false, int scanLines = -1,
               Dib::THeader* info = nullptr);

    QTransform ReadXform(TByteReader& r) const;
    static QRect ReadRectL(TByteReader& r);
    void RectOp(TOp op, TByteReader& r);
    void Poly(TOp op, TByteReader& r, bool shortPoints);
    void PolyPoly(TOp op, TByteReader& r, bool shortPoints);
    void PolyDraw(TByteReader& r, bool shortPoints);
    void ReadPoints(TByteReader& r, std::uint32_t first, std::uint32_t count, bool shortPoints);
    int ReadRegion(TByteReader& r, std::uint32_t size);
    void Text(TByteReader& r, bool wide, bool emrTextOnly = false);
    void SmallText(TByteReader& r);
    void Bitblt(std::uint32_t type, TByteReader& r);
    void Gradient(TByteReader& r);

    void CreateAt(std::uint32_t index, TScriptBuilder::TKind kind, int def);
    int ResolveBrush(std::uint32_t index) const;
    void SelectObject(std::uint32_t index);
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

QTransform TEmfParser::ReadXform(TByteReader& r) const
{
    const double m11 = r.F32LE();
    const double m12 = r.F32LE();
    const double m21 = r.F32LE();
    const double m22 = r.F32LE();
    const double dx = r.F32LE();
    const double dy = r.F32LE();
    for (double v : {m11, m12, m21, m22, dx, dy})
        if (!std::isfinite(v))
            Fail();
    return QTransform(m11, m12, m21, m22, dx, dy);
}

QRect TEmfParser::ReadRectL(TByteReader& r)
{
    const int left = r.I32LE();
    const int top = r.I32LE();
    const int right = r.I32LE();
    const int bottom = r.I32LE();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void TEmfParser::RectOp(TOp op, TByteReader& r)
{
    const QRect rect = ReadRectL(r);
    TCommand& c = FBuilder.Add(op);
    c.V[0] = rect.left();
    c.V[1] = rect.top();
    c.V[2] = rect.right();
    c.V[3] = rect.bottom();
}

void TEmfParser::ReadPoints(TByteReader& r, std::uint32_t first, std::uint32_t count, bool shortPoints)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (shortPoints) {
            const int x = r.I16LE();
            const int y = r.I16LE();
            FScript.Points[first + i] = QPoint(x, y);
        } else {
            const int x = r.I32LE();
            const int y = r.I32LE();
            FScript.Points[first + i] = QPoint(x, y);
        }
    }
}

void TEmfParser::Poly(TOp op, TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    if (std::uint64_t(count) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    TCommand c{op};
    c.Index = FBuilder.AddPoints(count);
    c.Count = count;
    ReadPoints(r, c.Index, count, shortPoints);
    FBuilder.Add(op) = c;
}

void TEmfParser::PolyPoly(TOp op, TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t polys = r.U32LE();
    const std::uint32_t total = r.U32LE();
    if (std::uint64_t(polys) * 4 > r.Remaining())
        Fail();
    if (std::uint64_t(polys) * 4 + std::uint64_t(total) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    TCommand c{op};
    c.Index = static_cast<std::uint32_t>(FScript.Counts.size());
    c.Count = polys;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        const std::uint32_t n = r.U32LE();
        sum += n;
        FScript.Counts.push_back(n);
    }
    if (sum != total)
        Fail();
    const std::uint32_t first = FBuilder.AddPoints(total);
    ReadPoints(r, first, total, shortPoints);
    c.V[0] = static_cast<std::int32_t>(first);
    FBuilder.Add(op) = c;
}

void TEmfParser::PolyDraw(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    if (std::uint64_t(count) * (shortPoints ? 5 : 9) > r.Remaining())
        Fail();
    TCommand c{TOp::PolyDraw};
    c.Index = FBuilder.AddPoints(count);
    c.Count = count;
    ReadPoints(r, c.Index, count, shortPoints);
    c.V[0] = static_cast<std::int32_t>(FScript.Bytes.size());
    const QByteArrayView types = r.Bytes(count);
    FScript.Bytes.insert(FScript.Bytes.end(), types.begin(), types.end());
    FBuilder.Add(TOp::PolyDraw) = c;
}

int TEmfParser::ReadRegion(TByteReader& r, std::uint32_t size)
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
        const QRect rect = ReadRectL(data);
        // RECTL of a region: right and bottom exclusive.
        const int left = clamp(rect.left()), top = clamp(rect.top());
        const int right = clamp(rect.right()), bottom = clamp(rect.bottom());
        if (right > left && bottom > top)
            region.Rects.append(QRect(left, top, right - left, bottom - top));
    }
    FScript.Regions.push_back(std::move(region));
    return static_cast<int>(FScript.Regions.size() - 1);
}

void TEmfParser::CreateAt(std::uint32_t index, TScriptBuilder::TKind kind, int def)
{
    if (index >= FBuilder.TableSize())
        Fail();
    if (index == 0)
        return; // slot 0 stands for the metafile itself
    FBuilder.Store(index, kind, def);
}

int TEmfParser::ResolveBrush(std::uint32_t index) const
{
    if (index & StockFlag) {
        const std::uint32_t stock = index & ~StockFlag;
        return stock < StockBrushCount ? static_cast<int>(stock) : -1;
    }
    const auto& slot = FBuilder.Slot(index);
    return slot.Kind == TScriptBuilder::TKind::Brush ? slot.Index : -1;
}

void TEmfParser::SelectObject(std::uint32_t index)
{
    if (index & StockFlag) {
        const std::uint32_t stock = index & ~StockFlag;
        if (stock < StockBrushCount) {
            FBuilder.Add(TOp::SelectBrush).Index = stock;
        } else if (stock <= 8) {
            FBuilder.Add(TOp::SelectPen).Index = stock - 6;
        } else if (stock == 10 || stock == 11 || stock == 16) {
            FBuilder.Add(TOp::SelectFont).Index = StockFixedFont;
        } else if (stock == 12 || stock == 17) {
            FBuilder.Add(TOp::SelectFont).Index = StockVarFont;
        } else if (stock == 13 || stock == 14) {
            FBuilder.Add(TOp::SelectFont).Index = StockSystemFont;
        } else if (stock == 18) { // DC_BRUSH: white unless changed
            FBuilder.Add(TOp::SelectBrush).Index = StockWhiteBrush;
        } else if (stock == 19) { // DC_PEN: black unless changed
            FBuilder.Add(TOp::SelectPen).Index = StockBlackPen;
        }
        return;
    }
    FBuilder.Select(index);
}

void TEmfParser::Text(TByteReader& r, bool wide, bool emrTextOnly)
{
    // An EmrText: reference, length, string offset, options, optional
    // rectangle, spacing offset; offsets count from the record's start.
    TTextRun run;
    const int x = r.I32LE();
    const int y = r.I32LE();
    run.Reference = QPoint(x, y);
    const std::uint32_t chars = r.U32LE();
    const std::uint32_t offString = r.U32LE();
    run.Options = r.U32LE();
    if (!(run.Options & ETO_NO_RECT) || emrTextOnly) {
        const QRect rect = ReadRectL(r);
        run.Rect = QRectF(QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.bottom()));
        run.HasRect = (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
    }
    const std::uint32_t offDx = r.U32LE();
    const std::uint64_t unit = wide ? 2 : 1;
    const QByteArrayView text = Section(offString, std::uint64_t(chars) * unit);
    if (wide) {
        run.Wide = true;
        run.Utf16.resize(static_cast<qsizetype>(chars));
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::uint32_t i = 0; i < chars; ++i)
            run.Utf16[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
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
    FScript.Texts.push_back(std::move(run));
    FBuilder.Add(TOp::Text).Index = static_cast<std::uint32_t>(FScript.Texts.size() - 1);
}

void TEmfParser::SmallText(TByteReader& r)
{
    TTextRun run;
    const int x = r.I32LE();
    const int y = r.I32LE();
    run.Reference = QPoint(x, y);
    const std::uint32_t chars = r.U32LE();
    run.Options = r.U32LE();
    r.Skip(12); // graphics mode, scales
    if (!(run.Options & ETO_NO_RECT)) {
        const QRect rect = ReadRectL(r);
        run.Rect = QRectF(QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.bottom()));
        run.HasRect = (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
    }
    const bool narrow = run.Options & ETO_SMALL_CHARS;
    const QByteArrayView text = r.Bytes(std::uint64_t(chars) * (narrow ? 1 : 2));
    if (narrow) {
        run.Bytes = QByteArray(text.data(), text.size());
    } else {
        run.Wide = true;
        run.Utf16.resize(static_cast<qsizetype>(chars));
        for (std::uint32_t i = 0; i < chars; ++i)
            run.Utf16[static_cast<qsizetype>(i)] =
                QChar(static_cast<char16_t>(std::uint8_t(text[2 * i]) | (std::uint8_t(text[2 * i + 1]) << 8)));
    }
    if (chars == 0)
        return;
    FScript.Texts.push_back(std::move(run));
    FBuilder.Add(TOp::Text).Index = static_cast<std::uint32_t>(FScript.Texts.size() - 1);
}

void TEmfParser::Bitblt(std::uint32_t type, TByteReader& r)
{
    TBlit blit;
    r.Skip(16); // bounds
    if (type == EMR_PLGBLT) {
        for (auto& corner : blit.Corners) {
            const int x = r.I32LE();
            const int y = r.I32LE();
            corner = QPointF(x, y);
        }
        blit.Parallelogram = true;
    }
    int xDest = 0, yDest = 0, cxDest = 0, cyDest = 0;
    if (type != EMR_PLGBLT) {
        xDest = r.I32LE();
        yDest = r.I32LE();
        cxDest = r.I32LE();
        cyDest = r.I32LE();
    }
    std::uint32_t rop = 0x00CC0020;
    if (type == EMR_ALPHABLEND) {
        const std::uint32_t blend = r.U32LE();
        blit.AlphaBlend = true;
        blit.ConstantAlpha = (blend >> 16) & 0xFF;
        blit.SourceAlpha = ((blend >> 24) & 0xFF) == 1; // AC_SRC_ALPHA
    } else if (type == EMR_TRANSPARENTBLT) {
        blit.Transparent = true;
        blit.TransparentColor = ColorRef(r.U32LE());
    } else if (type != EMR_PLGBLT) {
        rop = r.U32LE();
    }
    const int xSrc = r.I32LE();
    const int ySrc = r.I32LE();
    int cxSrc = cxDest, cySrc = cyDest;
    if (type == EMR_PLGBLT) {
        cxSrc = r.I32LE();
        cySrc = r.I32LE();
    }
    QTransform xform = ReadXform(r);
    r.Skip(4); // source background colour
    const std::uint32_t usage = r.U32LE();
    const std::uint32_t offBmi = r.U32LE();
    const std::uint32_t cbBmi = r.U32LE();
    const std::uint32_t offBits = r.U32LE();
    const std::uint32_t cbBits = r.U32LE();
    std::uint32_t mask[5] = {};
    if (type == EMR_MASKBLT || type == EMR_PLGBLT) {
        r.Skip(8); // mask origin
        for (auto& m : mask)
            m = r.U32LE();
    }
    if (type == EMR_STRETCHBLT || type == EMR_ALPHABLEND || type == EMR_TRANSPARENTBLT) {
        cxSrc = r.I32LE();
        cySrc = r.I32LE();
    }
    blit.Rop = type == EMR_MASKBLT ? (rop & 0x00FFFFFF) : rop;
    blit.Dest = QRectF(xDest, yDest, cxDest, cyDest);
    if (cbBmi == 0) {
        // No source: a pattern or constant operation on the destination.
        if (type == EMR_BITBLT || type == EMR_STRETCHBLT)
            FBuilder.AddBlit(blit);
        return;
    }
    QImage image = RecordDib(offBmi, cbBmi, offBits, cbBits, usage, blit.SourceAlpha);
    if (image.isNull())
        return;
    if (xform.isIdentity() || !xform.isInvertible() || xform.type() > QTransform::TxScale)
        xform = QTransform();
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

void TEmfParser::Gradient(TByteReader& r)
{
    r.Skip(16); // bounds
    const std::uint32_t vertices = r.U32LE();
    const std::uint32_t items = r.U32LE();
    const std::uint32_t mode = r.U32LE();
    if (mode > 2)
        return;
    const std::uint32_t per = mode == 2 ? 3 : 2;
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
        const int x = r.I32LE();
        const int y = r.I32LE();
        const int red = r.U16LE() >> 8;
        const int green = r.U16LE() >> 8;
        const int blue = r.U16LE() >> 8;
        r.Skip(2); // alpha
        g.Vertices.push_back({QPointF(x, y), QColor(red, green, blue)});
    }
    for (std::uint32_t i = 0; i < items * per; ++i) {
        const std::uint32_t index = r.U32LE();
        if (index >= vertices)
            Fail();
        g.Indices.push_back(index);
    }
    FScript.Gradients.push_back(std::move(g));
    FBuilder.Add(TOp::GradientFill).Index = static_cast<std::uint32_t>(FScript.Gradients.size() - 1);
}

void TEmfParser::Record(std::uint32_t type, TByteReader& r)
{
    using K = TScriptBuilder::TKind;
    auto pair = [&](TOp op) {
        const int x = r.I32LE();
        const int y = r.I32LE();
        TCommand& c = FBuilder.Add(op);
        c.V[0] = x;
        c.V[1] = y;
    };
    auto one = [&](TOp op) { FBuilder.Add(op).V[0] = static_cast<std::int32_t>(r.U32LE()); };
    switch (type) {
    case EMR_POLYBEZIER: Poly(TOp::PolyBezier, r, false); break;
    case EMR_POLYGON: Poly(TOp::Polygon, r, false); break;
    case EMR_POLYLINE: Poly(TOp::Polyline, r, false); break;
    case EMR_POLYBEZIERTO: Poly(TOp::PolyBezierTo, r, false); break;
    case EMR_POLYLINETO: Poly(TOp::PolylineTo, r, false); break;
    case EMR_POLYPOLYLINE: PolyPoly(TOp::PolyPolyline, r, false); break;
    case EMR_POLYPOLYGON: PolyPoly(TOp::PolyPolygon, r, false); break;
    case EMR_POLYBEZIER16: Poly(TOp::PolyBezier, r, true); break;
    case EMR_POLYGON16: Poly(TOp::Polygon, r, true); break;
    case EMR_POLYLINE16: Poly(TOp::Polyline, r, true); break;
    case EMR_POLYBEZIERTO16: Poly(TOp::PolyBezierTo, r, true); break;
    case EMR_POLYLINETO16: Poly(TOp::PolylineTo, r, true); break;
    case EMR_POLYPOLYLINE16: PolyPoly(TOp::PolyPolyline, r, true); break;
    case EMR_POLYPOLYGON16: PolyPoly(TOp::PolyPolygon, r, true); break;
    case EMR_POLYDRAW: PolyDraw(r, false); break;
    case EMR_POLYDRAW16: PolyDraw(r, true); break;
    case EMR_SETWINDOWEXTEX: pair(TOp::SetWindowExt); break;
    case EMR_SETWINDOWORGEX: pair(TOp::SetWindowOrg); break;
    case EMR_SETVIEWPORTEXTEX: pair(TOp::SetViewportExt); break;
    case EMR_SETVIEWPORTORGEX: pair(TOp::SetViewportOrg); break;
    case EMR_SETBRUSHORGEX: pair(TOp::SetBrushOrg); break;
    case EMR_SETPIXELV: {
        pair(TOp::SetPixel);
        FScript.Commands.back().Color = ColorRef(r.U32LE());
        break;
    }
    case EMR_SETMAPMODE: one(TOp::SetMapMode); break;
    case EMR_SETBKMODE: one(TOp::SetBkMode); break;
    case EMR_SETPOLYFILLMODE: one(TOp::SetPolyFillMode); break;
    case EMR_SETROP2: one(TOp::SetRop2); break;
    case EMR_SETSTRETCHBLTMODE: one(TOp::SetStretchBltMode); break;
    case EMR_SETTEXTALIGN: one(TOp::SetTextAlign); break;
    case EMR_SETARCDIRECTION: one(TOp::SetArcDirection); break;
    case EMR_SETMITERLIMIT: one(TOp::SetMiterLimit); break;
    case EMR_SETTEXTCOLOR: FBuilder.Add(TOp::SetTextColor).Color = ColorRef(r.U32LE()); break;
    case EMR_SETBKCOLOR: FBuilder.Add(TOp::SetBkColor).Color = ColorRef(r.U32LE()); break;
    case EMR_OFFSETCLIPRGN: pair(TOp::OffsetClipRgn); break;
    case EMR_MOVETOEX: pair(TOp::MoveTo); break;
    case EMR_LINETO: pair(TOp::LineTo); break;
    case EMR_SETMETARGN: FBuilder.Add(TOp::SetMetaRgn); break;
    case EMR_EXCLUDECLIPRECT: RectOp(TOp::ExcludeClipRect, r); break;
    case EMR_INTERSECTCLIPRECT: RectOp(TOp::IntersectClipRect, r); break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        TCommand& c = FBuilder.Add(type == EMR_SCALEWINDOWEXTEX ? TOp::ScaleWindowExt : TOp::ScaleViewportExt);
        for (int i = 0; i < 4; ++i)
            c.V[i] = r.I32LE();
        break;
    }
    case EMR_SAVEDC: FBuilder.SaveDC(); break;
    case EMR_RESTOREDC: FBuilder.RestoreDC(r.I32LE()); break;
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
        const QTransform xform = ReadXform(r);
        const std::uint32_t mode = type == EMR_SETWORLDTRANSFORM ? 4 : r.U32LE();
        if (mode < 1 || mode > 4)
            break;
        // A singular matrix is refused, as GDI refuses it.
        if (mode != 1 && std::abs(xform.determinant()) < 1e-12)
            break;
        FScript.Transforms.push_back(xform);
        TCommand& c = FBuilder.Add(TOp::ModifyWorldTransform);
        c.Index = static_cast<std::uint32_t>(FScript.Transforms.size() - 1);
        c.V[0] = static_cast<std::int32_t>(mode);
        break;
    }
    case EMR_SELECTOBJECT: SelectObject(r.U32LE()); break;
    case EMR_DELETEOBJECT: {
        const std::uint32_t index = r.U32LE();
        if (!(index & StockFlag))
            FBuilder.Delete(index);
        break;
    }
    case EMR_SELECTPALETTE: {
        const std::uint32_t index = r.U32LE();
        if (!(index & StockFlag))
            FBuilder.Select(index);
        break;
    }
    case EMR_CREATEPEN: {
        const std::uint32_t index = r.U32LE();
        TPenDef pen;
        pen.Style = r.U32LE();
        pen.Width = std::abs(static_cast<double>(r.I32LE()));
        r.Skip(4);
        pen.Color = ColorRef(r.U32LE());
        FScript.Pens.push_back(pen);
        CreateAt(index, K::Pen, static_cast<int>(FScript.Pens.size() - 1));
        break;
    }
    case EMR_EXTCREATEPEN: {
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
        FScript.Pens.push_back(pen);
        CreateAt(index, K::Pen, static_cast<int>(FScript.Pens.size() - 1));
        break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        const std::uint32_t index = r.U32LE();
        TBrushDef brush;
        brush.Style = static_cast<int>(r.U32LE());
        brush.Color = ColorRef(r.U32LE());
        brush.Hatch = static_cast<int>(r.U32LE());
        if (brush.Style != BS_SOLID && brush.Style != BS_NULL && brush.Style != BS_HATCHED)
            brush.Style = BS_SOLID;
        FScript.Brushes.push_back(brush);
        CreateAt(index, K::Brush, static_cast<int>(FScript.Brushes.size() - 1));
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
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
        FScript.Brushes.push_back(brush);
        CreateAt(index, K::Brush, static_cast<int>(FScript.Brushes.size() - 1));
        break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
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
        FScript.Fonts.push_back(font);
        CreateAt(index, K::Font, static_cast<int>(FScript.Fonts.size() - 1));
        break;
    }
    case EMR_CREATEPALETTE: {
        const std::uint32_t index = r.U32LE();
        r.Skip(2); // version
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
        CreateAt(index, K::Palette, static_cast<int>(FScript.Palettes.size() - 1));
        break;
    }
    case EMR_ANGLEARC: {
        const int x = r.I32LE();
        const int y = r.I32LE();
        const std::uint32_t radius = r.U32LE();
        const double start = r.F32LE();
        const double sweep = r.F32LE();
        if (!std::isfinite(start) || !std::isfinite(sweep) || radius > INT32_MAX)
            Fail();
        TCommand& c = FBuilder.Add(TOp::AngleArc);
        c.V[0] = x;
        c.V[1] = y;
        c.V[2] = static_cast<std::int32_t>(radius);
        c.Index = static_cast<std::uint32_t>(FScript.Reals.size());
        FScript.Reals.push_back(start);
        FScript.Reals.push_back(sweep);
        break;
    }
    case EMR_ELLIPSE: RectOp(TOp::Ellipse, r); break;
    case EMR_RECTANGLE: RectOp(TOp::Rectangle, r); break;
    case EMR_ROUNDRECT: {
        RectOp(TOp::RoundRect, r);
        TCommand& c = FScript.Commands.back();
        c.V[4] = r.I32LE();
        c.V[5] = r.I32LE();
        break;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
        RectOp(type == EMR_ARC ? TOp::Arc : type == EMR_CHORD ? TOp::Chord : type == EMR_PIE ? TOp::Pie : TOp::ArcTo, r);
        TCommand& c = FScript.Commands.back();
        for (int i = 4; i < 8; ++i)
            c.V[i] = r.I32LE();
        break;
    }
    case EMR_BEGINPATH: FBuilder.Add(TOp::BeginPath); break;
    case EMR_ENDPATH: FBuilder.Add(TOp::EndPath); break;
    case EMR_CLOSEFIGURE: FBuilder.Add(TOp::CloseFigure); break;
    case EMR_FILLPATH: FBuilder.Add(TOp::FillPath); break;
    case EMR_STROKEANDFILLPATH: FBuilder.Add(TOp::StrokeAndFillPath); break;
    case EMR_STROKEPATH: FBuilder.Add(TOp::StrokePath); break;
    case EMR_FLATTENPATH: FBuilder.Add(TOp::FlattenPath); break;
    case EMR_WIDENPATH: FBuilder.Add(TOp::WidenPath); break;
    case EMR_ABORTPATH: FBuilder.Add(TOp::AbortPath); break;
    case EMR_SELECTCLIPPATH: one(TOp::SelectClipPath); break;
    case EMR_FILLRGN:
    case EMR_FRAMERGN: {
        r.Skip(16);
        const std::uint32_t size = r.U32LE();
        const int brush = ResolveBrush(r.U32LE());
        int width = 0, height = 0;
        if (type == EMR_FRAMERGN) {
            width = r.I32LE();
            height = r.I32LE();
        }
        const int region = ReadRegion(r, size);
        if (brush < 0)
            break;
        TCommand& c = FBuilder.Add(type == EMR_FILLRGN ? TOp::FillRegion : TOp::FrameRegion);
        c.Index = static_cast<std::uint32_t>(region);
        c.V[0] = brush;
        c.V[1] = width;
        c.V[2] = height;
        break;
    }
    case EMR_INVERTRGN:
    case EMR_PAINTRGN: {
        r.Skip(16);
        const std::uint32_t size = r.U32LE();
        const int region = ReadRegion(r, size);
        FBuilder.Add(type == EMR_PAINTRGN ? TOp::PaintRegion : TOp::InvertRegion).Index =
            static_cast<std::uint32_t>(region);
        break;
    }
    case EMR_EXTSELECTCLIPRGN: {
        const std::uint32_t size = r.U32LE();
        const std::int32_t mode = r.I32LE();
        if (mode < RGN_AND || mode > RGN_COPY)
            break;
        TCommand c{TOp::SelectClipRegion};
        c.V[0] = mode;
        c.V[1] = 0; // device units
        if (size < 32) {
            if (mode != RGN_COPY)
                break;
            c.Index = 0xFFFFFFFFu; // back to no clipping
        } else {
            c.Index = static_cast<std::uint32_t>(ReadRegion(r, size));
        }
        FBuilder.Add(TOp::SelectClipRegion) = c;
        break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_MASKBLT:
    case EMR_PLGBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
        Bitblt(type, r);
        break;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS: {
        r.Skip(16);
        const int xDest = r.I32LE();
        const int yDest = r.I32LE();
        const int xSrc = r.I32LE();
        const int ySrc = r.I32LE();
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
            break;
        Dib::THeader info;
        blit.Image = FBuilder.AddImage(RecordDib(offBmi, cbBmi, offBits, cbBits, usage, false, false, scans, &info));
        if (blit.Image < 0)
            break;
        const int lines = FScript.Images[static_cast<std::size_t>(blit.Image)].height();
        blit.Source = QRectF(xSrc, BandTop(info, startScan, lines, ySrc, cySrc), cxSrc, cySrc);
        blit.Dest = QRectF(xDest, yDest, cxDest, cyDest);
        FBuilder.AddBlit(blit);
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
    case EMR_SMALLTEXTOUT:
        SmallText(r);
        break;
    case EMR_GRADIENTFILL:
        Gradient(r);
        break;
    case EMR_SETTEXTJUSTIFICATION: {
        TCommand& c = FBuilder.Add(TOp::SetTextJustification);
        c.V[0] = r.I32LE();
        c.V[1] = r.I32LE();
        break;
    }
    default:
        // Comments (EMF+ included), palettes, colour management, OpenGL,
        // escapes and unknown records: nothing to draw.
        break;
    }
}

TScript TEmfParser::Parse()
{
    FScript.Enhanced = true;
    AddStockObjects(FScript);
    TByteReader file(FData, FBuilder.Format());

    // The header record.
    if (file.U32LE() != EMR_HEADER)
        Fail();
    const std::uint32_t headerSize = file.U32LE();
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > file.Size())
        Fail();
    TByteReader h = file.Sub(0, headerSize);
    h.Skip(8);
    const QRect bounds = ReadRectL(h);
    const QRect frame = ReadRectL(h);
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

    // The reference device's resolution.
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

    // The records.
    file.Seek(headerSize);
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

    // The frame: the header's, in 0.01 mm; else the bounds, in device
    // units; else what the records draw.
    QRectF device;
    if (frame.right() > frame.left() && frame.bottom() > frame.top()) {
        device = QRectF(frame.left() * dpiX / 2540.0, frame.top() * dpiY / 2540.0,
                        (double(frame.right()) - frame.left()) * dpiX / 2540.0,
                        (double(frame.bottom()) - frame.top()) * dpiY / 2540.0);
        FScript.Frame.WidthMm = (double(frame.right()) - frame.left()) / 100.0;
        FScript.Frame.HeightMm = (double(frame.bottom()) - frame.top()) / 100.0;
        // The bounds are what GDI measured of the drawing. Some writers give
        // a frame of the right size at the wrong place: when most of the
        // drawing lies outside the frame and most of the frame is empty,
        // the picture is where the bounds say.
        if (bounds.right() > bounds.left() && bounds.bottom() > bounds.top()) {
            const QRectF drawn(bounds.left(), bounds.top(), double(bounds.right()) - bounds.left() + 1.0,
                               double(bounds.bottom()) - bounds.top() + 1.0);
            const QRectF common = device.intersected(drawn);
            const double shared = common.width() * common.height();
            if (shared < 0.5 * drawn.width() * drawn.height() && shared < 0.5 * device.width() * device.height())
                device = drawn;
        }
    } else if (bounds.right() > bounds.left() && bounds.bottom() > bounds.top()) {
        device = QRectF(bounds.left(), bounds.top(), double(bounds.right()) - bounds.left() + 1.0,
                        double(bounds.bottom()) - bounds.top() + 1.0);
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
    return std::move(FScript);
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
