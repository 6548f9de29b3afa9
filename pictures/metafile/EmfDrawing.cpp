// EMF drawing records: shapes (lines, curves, closed shapes, regions,
// gradients), bitmap transfers and text.
#include "pictures/metafile/EmfParser.h"

#include <cmath>

namespace Metafile::Emf {

// ---------------------------------------------------------------------------
// Shapes

bool TEmfParser::ShapeRecord(std::uint32_t type, TByteReader& r)
{
    // A false result means the type is not a shape record, and nothing has been read from r by
    // then. True means only that the record was recognised: a gradient of unknown mode or a fill
    // without a brush also returns true and draws nothing. The flag passed to the poly readers
    // selects 16-bit coordinates.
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
        // The corner's width and height are stored as two integers, laid out like a point, so
        // ReadPoint reads them.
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

// One reader serves every record made of bounds, a count and that many points; only the command
// type that receives the points differs.
template <class TCommandOf>
void TEmfParser::Poly(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    // A point takes 4 bytes with 16-bit coordinates and 8 with 32-bit ones. The product is formed
    // in 64 bits because a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass the
    // test.
    if (std::uint64_t(count) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    FBuilder.Add(TCommandOf{ReadPoints(r, count, shortPoints)});
}

// The counts are appended to an array shared by the whole script, and the command keeps only where
// its own counts and points begin.
template <class TCommandOf>
void TEmfParser::PolyPoly(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t polys = r.U32LE();
    const std::uint32_t total = r.U32LE();
    if (std::uint64_t(polys) * 4 > r.Remaining())
        Fail();
    // Counts and points must fit together: 2 polygons with 7 points in all need 8 + 56 = 64 bytes
    // with 32-bit coordinates, or 8 + 28 = 36 with 16-bit ones.
    if (std::uint64_t(polys) * 4 + std::uint64_t(total) * (shortPoints ? 4 : 8) > r.Remaining())
        Fail();
    TPolyPoly parts;
    // Taken before the loop appends anything, so it is the index of this record's first count.
    parts.FirstCount = static_cast<std::uint32_t>(FScript.Counts.size());
    parts.Polygons = polys;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        const std::uint32_t n = r.U32LE();
        sum += n;
        FScript.Counts.push_back(n);
    }
    // The counts must add up to the stated total, as 3 and 4 do to 7; otherwise walking the counts
    // would run past this record's points or leave some over. The 64-bit sum cannot wrap back to a
    // matching value.
    if (sum != total)
        Fail();
    parts.FirstPoint = ReadPoints(r, total, shortPoints).First;
    FBuilder.Add(TCommandOf{parts});
}

// The record holds all the points first and then one type byte for each, so the two arrays are
// read with the same count and stay parallel.
void TEmfParser::PolyDraw(TByteReader& r, bool shortPoints)
{
    r.Skip(16); // bounds
    const std::uint32_t count = r.U32LE();
    // Each point costs its coordinates plus one type byte: 4 + 1 or 8 + 1.
    if (std::uint64_t(count) * (shortPoints ? 5 : 9) > r.Remaining())
        Fail();
    const TPoints points = ReadPoints(r, count, shortPoints);
    // The start index has to be noted before the insertion below moves the end of the array.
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
    // NaN and infinite angles are rejected here, before they can reach any arc geometry, and the
    // radius must fit the signed type it is cast to below.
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
    // The size comes early in the record but the region data comes last, so it is held until the
    // brush and frame fields have been passed.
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
    // The region is read before the brush is tested, so a missing brush does not skip the reading
    // of the region data.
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
    // An unknown mode is skipped without an error. This comes before the size checks because the
    // number of indices per item depends on the mode.
    if (mode > GRADIENT_FILL_TRIANGLE)
        return;
    // A triangle names three vertices, a rectangle two opposite corners.
    const std::uint32_t per = mode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
    if (std::uint64_t(vertices) * 16 > r.Remaining() || std::uint64_t(items) * per * 4 > r.Remaining())
        Fail();
    // Each list may fit alone and still not fit beside the other. Four vertices and two triangles
    // need 4 * 16 + 2 * 3 * 4 = 88 bytes.
    if (std::uint64_t(vertices) * 16 + std::uint64_t(items) * per * 4 > r.Remaining())
        Fail();
    // Caps the vertices and indices together before memory is reserved for them.
    if (std::uint64_t(vertices) + std::uint64_t(items) * per > MaxPoints)
        Fail();
    TGradient g;
    g.Mode = static_cast<int>(mode);
    g.Vertices.reserve(vertices);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        const QPoint at = ReadPoint(r);
        // Colour channels are 16 bits wide and the high byte is kept, so 0xFF00 becomes 255 and
        // 0x8000 becomes 128.
        const int red = r.U16LE() >> 8;
        const int green = r.U16LE() >> 8;
        const int blue = r.U16LE() >> 8;
        r.Skip(2); // alpha
        g.Vertices.push_back({QPointF(at), QColor(red, green, blue)});
    }
    for (std::uint32_t i = 0; i < items * per; ++i) {
        const std::uint32_t index = r.U32LE();
        // Checked before it is stored, so every index kept in the gradient refers to one of its
        // own vertices.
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
    // The destination size is kept apart from blit.Dest because it also stands in as the source
    // size for records that carry none.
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
    // This value stays in place for PLGBLT, ALPHABLEND and TRANSPARENTBLT, which read no raster
    // operation of their own.
    std::uint32_t rop = 0x00CC0020;
    if (type == EMR_ALPHABLEND) {
        // The blend function is packed into one value: bits 16 to 23 are the constant alpha and
        // the top byte is the alpha format. 0x01800000 gives a constant alpha of 128 and turns
        // source alpha on.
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
    // BITBLT and MASKBLT keep this size. PLGBLT replaces it just below, and the stretching records
    // replace it only after the bitmap offsets, where their field lies; the reads must stay in the
    // order of the record.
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
    // Stays all zero for records without a mask, and a zero offBmi tells BlitImage that there is
    // none.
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
    // MASKBLT packs two operations into one value, with the background one in the top byte. Only
    // the foreground one is kept, so 0xAACC0020 becomes 0x00CC0020.
    blit.Rop = type == EMR_MASKBLT ? (rop & 0x00FFFFFF) : rop;
    if (cbBmi == 0) {
        // No source: a pattern or constant operation on the destination.
        if (type == EMR_BITBLT || type == EMR_STRETCHBLT)
            FBuilder.AddBlit(blit);
        return;
    }
    // Source alpha is kept only when the blend function asked for it. A null image means there is
    // nothing to draw, and no blit is added.
    QImage image = RecordDib(offBmi, cbBmi, offBits, cbBits, usage, blit.SourceAlpha);
    if (!image.isNull())
        BlitImage(type, blit, std::move(image), src, srcSize, xform, mask);
}

// The source rectangle of a blit through its transform, the colour
// TransparentBlt leaves out, and the mask of MaskBlt and PlgBlt.
void TEmfParser::BlitImage(std::uint32_t type, TBlit& blit, QImage image, QPoint source, QSize sourceSize,
                           QTransform xform, const std::uint32_t (&mask)[5])
{
    // Only a transform that moves or scales is used, since mapRect then gives the exact source
    // rectangle. For a rotation or shear it would give just the bounding box, so those, like a
    // transform that cannot be inverted, are treated as identity.
    if (xform.isIdentity() || !xform.isInvertible() || xform.type() > QTransform::TxScale)
        xform = QTransform();
    const int xSrc = source.x(), ySrc = source.y(), cxSrc = sourceSize.width(), cySrc = sourceSize.height();
    // These two records have no source size, so the size passed in is the destination's;
    // UnstretchedSource is also given the image's size to work from.
    if (type == EMR_BITBLT || type == EMR_MASKBLT)
        blit.Source = xform.mapRect(UnstretchedSource(xSrc, ySrc, cxSrc, cySrc, image.size()));
    else
        blit.Source = xform.mapRect(QRectF(xSrc, ySrc, cxSrc, cySrc));
    if (blit.Transparent) {
        // TransparentBlt leaves out the pixels of one colour.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // The alpha byte is masked off on both sides, so an opaque pixel 0xFF00FF00 matches the
        // key 0x0000FF00. A match is set to 0, which is fully transparent; this needs the 32-bit
        // format with alpha chosen above.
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
        // The mask is applied only when it decoded to one index byte per pixel and has the image's
        // size, which lets both loops use the same x and y. Otherwise the blit goes on without a
        // mask.
        if (!m.isNull() && m.size() == image.size() && m.format() == QImage::Format_Indexed8) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            // Which index shows the source depends on the mask's colour table. With black then
            // white, index 1 is the lighter and shows; with white then black, index 0 does. Pixels
            // of the other index become transparent.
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
    // The blit refers to its image by index, so the image is added first.
    blit.Image = FBuilder.AddImage(std::move(image));
    FBuilder.AddBlit(blit);
}

// Both records share the fields up to usage. After that STRETCHDIBITS has an operation and a
// destination size, while SETDIBITSTODEVICE has the band of scan lines that is present.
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
    // 64 bits wide, because the field is an unsigned 32-bit number and BandTop does signed
    // arithmetic with it.
    std::int64_t startScan = 0;
    int scans = -1;
    // SETDIBITSTODEVICE does not stretch, so the source size serves as the destination size unless
    // it is replaced below.
    int cxDest = cxSrc, cyDest = cySrc;
    if (type == EMR_STRETCHDIBITS) {
        blit.Rop = r.U32LE();
        cxDest = r.I32LE();
        cyDest = r.I32LE();
    } else {
        startScan = r.U32LE();
        const std::uint32_t count = r.U32LE();
        // Without the limit a count of 0xFFFFFFFF would turn into -1, which means all scan lines.
        scans = static_cast<int>(std::min<std::uint32_t>(count, INT32_MAX));
        blit.DestInDevice = true;
    }
    if (cbBmi == 0)
        return;
    Dib::THeader info;
    // RecordDib also fills in the header, which BandTop needs for the row order. A negative index
    // means that no image was added.
    blit.Image = FBuilder.AddImage(RecordDib(offBmi, cbBmi, offBits, cbBits, usage, false, false, scans, &info));
    if (blit.Image < 0)
        return;
    // The height of the decoded image is used because the band may hold fewer lines than the
    // header states.
    const int lines = FScript.Images[static_cast<std::size_t>(blit.Image)].height();
    // DIB coordinates count from the bottom of a bottom-up bitmap, while image rows count from the
    // top. With 100 lines from scan 0, a source y of 10 and a height of 30, the top row is 0 + 100
    // - 10 - 30 = 60; in a top-down bitmap it is 10.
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
        // 24 bytes is a lower bound for one entry: 8 for the reference point and 4 each for
        // length, string offset, options and spacing offset. It limits the loop before any entry
        // is read.
        if (std::uint64_t(strings) * 24 > r.Remaining())
            Fail();
        // The last argument makes Text read a rectangle in every entry, even where the options
        // contain ETO_NO_RECT. The entries follow one another, so leaving one out would shift all
        // later reads.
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
    // The string starts uninitialised because the loop writes every character. The caller must
    // supply at least 2 * chars bytes.
    QString s(static_cast<qsizetype>(chars), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // Joining single bytes needs no alignment and does not depend on the machine's byte order:
    // 0x41, 0x00 becomes U+0041.
    for (std::uint32_t i = 0; i < chars; ++i)
        s[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return s;
}

// A run's rectangle, which clips or backs the text with ETO_CLIPPED or ETO_OPAQUE.
void ReadTextRect(TByteReader& r, TTextRun& run)
{
    // The box is read whatever the options say, to move the reader past it; HasRect then tells
    // whether it has any effect.
    const TBox box = ReadBox(r);
    run.Rect = QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom));
    run.HasRect = (run.Options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
}

} // namespace

// Only the fixed fields are taken from r. The characters and the spacing are fetched from the
// whole record by offset, so r ends up at the next entry when several strings follow each other.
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
    // The length is computed in 64 bits, so doubling a large character count cannot wrap.
    const QByteArrayView text = Section(offString, std::uint64_t(chars) * unit);
    if (wide) {
        run.Wide = true;
        run.Utf16 = Utf16(text, chars);
    } else {
        run.Bytes = QByteArray(text.data(), text.size());
    }
    const bool pdy = run.Options & ETO_PDY;
    // With ETO_PDY each character has a horizontal and a vertical advance, 8 bytes in place of 4.
    const std::uint64_t dxBytes = std::uint64_t(chars) * (pdy ? 8 : 4);
    // Spacing that does not fit the record is ignored, and the text is kept without it. The offset
    // is compared first so that the subtraction cannot go below zero: for 10 characters with
    // ETO_PDY in a 200-byte record, an offset of 120 fits and 121 does not.
    if (offDx != 0 && chars > 0 && offDx <= static_cast<std::uint64_t>(FRecord.size()) &&
        dxBytes <= static_cast<std::uint64_t>(FRecord.size()) - offDx) {
        TByteReader dx(Section(offDx, dxBytes), FBuilder.Format());
        run.Dx.resize(chars);
        if (pdy)
            run.Dy.resize(chars);
        // The advances are interleaved, x then y for each character, so both arrays are filled in
        // one pass.
        for (std::uint32_t i = 0; i < chars; ++i) {
            run.Dx[i] = dx.I32LE();
            if (pdy)
                run.Dy[i] = dx.I32LE();
        }
    }
    // A run without characters is still kept when ETO_OPAQUE is set, because its rectangle is
    // filled even with no text.
    if (chars == 0 && !(run.Options & ETO_OPAQUE))
        return;
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

// The compact form of a text record: the characters follow the header directly, so they are read
// from r in sequence, and there are no offsets and no spacing array.
void TEmfParser::SmallText(TByteReader& r)
{
    TTextRun run;
    run.Reference = ReadPoint(r);
    const std::uint32_t chars = r.U32LE();
    run.Options = r.U32LE();
    r.Skip(12); // graphics mode, scales
    if (!(run.Options & ETO_NO_RECT))
        ReadTextRect(r, run);
    // ETO_SMALL_CHARS means one byte per character, stored as bytes; otherwise the text is UTF-16
    // and the run is marked wide. Ten characters take 10 or 20 bytes.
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

} // namespace Metafile::Emf
