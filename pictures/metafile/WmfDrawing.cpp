// WMF drawing records: shapes (lines, polygons, closed shapes, regions),
// bitmap transfers and text.
#include "pictures/metafile/WmfParser.h"

namespace Metafile::Wmf {

// ---------------------------------------------------------------------------
// Shapes

bool TWmfParser::ShapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t)
{
    // For a function it doesn't handle this returns false with nothing read from r. META_MOVETO
    // returns early because it only moves the current position, so FDrawn, set at the shared exit,
    // stays as it was.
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
        // The record holds height before width, and both before the box. They are read into locals
        // because C++ leaves the order of function arguments open, so reads placed inside
        // QSize(...) could swap them.
        const int height = r.I16LE();
        const int width = r.I16LE();
        FBuilder.Add(TRoundRect{ReadBox(r), QSize(width, height)});
        break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        TArcShape arc;
        // The fields run backwards from the order of the GDI call: end point, start point, then
        // box. Swapping the first two reads would draw the complementary part of the ellipse.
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
        // The colour comes first in the record but second in TSetPixel. Braces evaluate left to
        // right, so without this local the point would be read from the colour's bytes.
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
    // Taken before the loop appends, so it indexes this record's first count in the list shared by
    // the whole script. With 5 counts already there and polygons of 3 and 4 points, FirstCount is
    // 5, Polygons is 2 and total is 7.
    parts.FirstCount = static_cast<std::uint32_t>(FScript.Counts.size());
    parts.Polygons = polygons;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < polygons; ++i) {
        const std::uint32_t n = r.U16LE();
        FScript.Counts.push_back(n);
        total += n;
    }
    // The points of all the polygons follow the last count as one run, so a single read gets them.
    // The cast loses nothing: 65535 polygons of 65535 points make 4294836225, which still fits 32
    // bits.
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
    // Only the fill and frame records name a brush, in the word after the region's; the paint and
    // invert records have returned by now.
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
        // Width and height keep their signs here, so a mirrored destination reaches the builder as
        // a rectangle of negative size.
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
    // META_BITBLT is 0x0922, so without a bitmap its record has 9 + 3 = 12 words: three of header,
    // two of raster operation and seven more, among them this reserved one. Left unskipped, it
    // would be taken for the destination height.
    if (!withBitmap)
        r.Skip(2);
    const int destHeight = r.I16LE();
    const int destWidth = r.I16LE();
    const int yDest = r.I16LE();
    const int xDest = r.I16LE();
    // Records that don't stretch carry one size only, which serves both source and destination.
    if (!stretch) {
        srcWidth = destWidth;
        srcHeight = destHeight;
    }
    blit.Dest = QRectF(xDest, yDest, destWidth, destHeight);
    FDrawn = true;
    if (withBitmap) {
        // The DIB records end in a packed DIB that takes up the rest of the data. The older two
        // hold a Bitmap16, whose reader also sets MonochromeSource for one-bit images.
        if (function == META_DIBBITBLT || function == META_DIBSTRETCHBLT) {
            const QByteArrayView dib = r.Bytes(r.Remaining());
            blit.Image = FBuilder.AddImage(DecodePackedDib(dib, DIB_RGB_COLORS, FScript, FBuilder.Format()));
        } else {
            blit.Image = Bitmap16(r, blit.MonochromeSource);
        }
        // A negative index means there is no image to draw, as when Bitmap16 meets a depth it
        // doesn't handle. The record is then dropped, and this must come before the index is cast
        // to size_t below.
        if (blit.Image < 0)
            return;
        blit.Source = stretch ? QRectF(xSrc, ySrc, srcWidth, srcHeight)
                              : UnstretchedSource(xSrc, ySrc, srcWidth, srcHeight,
                                                  FScript.Images[static_cast<std::size_t>(blit.Image)].size());
    }
    // A record without a bitmap also arrives here, with Image and Source as TBlit initialises
    // them.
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
    // The header is parsed here as well as for decoding because BandTop needs it to place the
    // source rows. Nothing below checks info again, so the code relies on Fail not returning.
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
    // The offset splits the packed DIB into header with colour table and pixel bits. It must not
    // exceed the data's size, which first() and sliced() require; an offset equal to the size
    // leaves the bits empty.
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
    // The band is measured by the height of the decoded image rather than by the record's
    // scanCount, so the source rectangle matches the rows that the image holds.
    const int lines = FScript.Images[static_cast<std::size_t>(blit.Image)].height();
    blit.Source = QRectF(src.x(), BandTop(*info, startScan, lines, src.y(), height), width, height);
    // Source and destination share one width and height, as this operation copies pixel for pixel
    // without stretching.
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
        // The record gives the break count before the extra space, the reverse of
        // TSetTextJustification's members. Reading inside the braces would exchange them.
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
    // Checked before the cast to an unsigned 64-bit count, which would turn -1 into an enormous
    // length.
    if (length < 0)
        FBuilder.Fail();
    const QByteArrayView text = r.Bytes(static_cast<std::uint64_t>(length));
    // Text is padded to a whole 16-bit word: 5 characters take 6 bytes, and the position starts
    // after the sixth.
    if (length & 1)
        r.Skip(1);
    const QPoint at = ReadPoint(r);
    if (length == 0)
        return;
    TTextRun run;
    run.Reference = at;
    // This constructor copies the bytes, so the run doesn't depend on the record's data staying in
    // memory.
    run.Bytes = QByteArray(text.data(), text.size());
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

void TWmfParser::ExtTextOut(TByteReader& r)
{
    TTextRun run;
    run.Reference = ReadPoint(r);
    const int length = r.I16LE();
    run.Options = r.U16LE();
    // The rectangle is present only when one of these options is set; otherwise the text starts
    // right here. Its order is left, top, right, bottom, unlike the boxes of the shape records, so
    // ReadBox would not fit.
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
    // Here the padding byte may be absent when the text ends the record, so it is skipped only if
    // something remains.
    if (length & 1 && r.Remaining() > 0)
        r.Skip(1);
    // The advances are optional. A text of 3 characters needs 6 bytes after its padding; with
    // fewer left, Dx stays empty rather than being filled in part.
    if (r.Remaining() >= std::uint64_t(length) * 2) {
        run.Dx.resize(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            run.Dx[static_cast<std::size_t>(i)] = r.I16LE();
    }
    FDrawn = true;
    // An empty text still matters with ETO_OPAQUE, which fills the rectangle with the background
    // colour; without that option there is nothing to draw.
    if (length == 0 && !(run.Options & ETO_OPAQUE))
        return;
    FBuilder.Add(TTextOut{FBuilder.Keep(std::move(run))});
}

} // namespace Metafile::Wmf
