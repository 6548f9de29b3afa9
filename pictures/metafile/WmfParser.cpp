// Windows metafiles (WMF): the optional placeable header, the metafile
// header and the 16-bit records, translated into a TScript (see WmfParser.h
// for the files of the record families).
#include "pictures/metafile/WmfParser.h"

#include "pictures/ByteReader.h"
#include "base/Error.h"

#include <cmath>

namespace Metafile {

namespace Wmf {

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

TWmfScripts TWmfParser::Parse()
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
// records set, taken as twips; else what the records draw, taken as pixels
// (TFrame). The window and viewport start out both covering that frame, so
// that the records' own window maps onto it. An EMF copy of the picture
// carried in comments draws it instead, with the richer records.
TWmfScripts TWmfParser::Finish()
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
    if (frame.isValid())
        FScript.Frame = TFrame{frame, frame.width() / dpi * 25.4, frame.height() / dpi * 25.4};
    TWmfScripts scripts;
    scripts.Copy = EmbeddedCopy(FScript.Frame);
    scripts.Records = std::move(FScript);
    return scripts;
}

// The EMF copy, when it is whole, parses and holds commands (a copy that
// does not parse is left aside). The WMF's own frame, when it has one, keeps
// the say on the picture's size.
std::optional<TScript> TWmfParser::EmbeddedCopy(const TFrame& frame) const
{
    if (FEmbeddedBroken || FEmbeddedSize == 0 || std::uint64_t(FEmbedded.size()) != FEmbeddedSize ||
        !LooksLikeEmf(FEmbedded))
        return std::nullopt;
    try {
        TScript emf = ParseEmf(FEmbedded);
        if (emf.Commands.empty())
            return std::nullopt;
        if (!frame.Device.isEmpty()) {
            emf.Frame.WidthMm = frame.WidthMm;
            emf.Frame.HeightMm = frame.HeightMm;
        }
        return emf;
    } catch (const EError&) {
        return std::nullopt;
    }
}

} // namespace Wmf

bool LooksLikeWmf(QByteArrayView data)
{
    if (data.size() < 18)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::uint32_t key = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                              (std::uint32_t(p[3]) << 24);
    if (key == Wmf::PlaceableKey)
        return true;
    const int type = p[0] | (p[1] << 8);
    const int headerWords = p[2] | (p[3] << 8);
    return (type == 1 || type == 2) && headerWords == 9;
}

TWmfScripts ParseWmf(QByteArrayView data)
{
    Wmf::TWmfParser parser(data);
    return parser.Parse();
}

} // namespace Metafile
