// Enhanced metafiles (EMF): the header and the 32-bit records, translated
// into a TScript (see EmfParser.h for the files of the record families).
// Comments are skipped, but for the EMF+ records they carry (EmfPlus.h).
#include "pictures/metafile/EmfParser.h"

#include <cmath>

namespace Metafile {

namespace Emf {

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
    if (type == EMR_GDICOMMENT) {
        Comment(r);
        return;
    }
    if (FPlus && !FPlus->GdiDraws())
        return;
    // Other comments, palettes, colour management, OpenGL, escapes and
    // unknown records belong to no family: nothing to draw.
    static constexpr TFamily Families[] = {&TEmfParser::StateRecord, &TEmfParser::ObjectRecord,
                                           &TEmfParser::ClipRecord,  &TEmfParser::PathRecord,
                                           &TEmfParser::ShapeRecord, &TEmfParser::BitmapRecord,
                                           &TEmfParser::TextRecord};
    for (const TFamily family : Families)
        if ((this->*family)(type, r))
            return;
}

// A comment: EMF+ records when it starts with their signature.
void TEmfParser::Comment(TByteReader& r)
{
    if (!FPlus || r.Remaining() < 8)
        return;
    const std::uint32_t size = r.U32LE();
    if (r.U32LE() != EmfPlus::CommentSignature || size < 4)
        return;
    FPlus->Records(r.Bytes(std::min<std::uint64_t>(size - 4, r.Remaining())));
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
    case EMR_MODIFYWORLDTRANSFORM: ChangeWorldTransform(type, r); break;
    default:
        return false;
    }
    return true;
}

// SetWorldTransform replaces the world transform; ModifyWorldTransform
// names how the record's transform combines with it. An unknown mode is
// skipped, and so is a singular matrix, as GDI refuses it.
void TEmfParser::ChangeWorldTransform(std::uint32_t type, TByteReader& r)
{
    const TXform xform = ReadXform(r);
    const std::uint32_t mode =
        type == EMR_SETWORLDTRANSFORM ? static_cast<std::uint32_t>(TWorldChange::Replace) : r.U32LE();
    if (mode < static_cast<std::uint32_t>(TWorldChange::Identity) ||
        mode > static_cast<std::uint32_t>(TWorldChange::Replace))
        return;
    const auto change = static_cast<TWorldChange>(mode);
    if (change != TWorldChange::Identity && std::abs(xform.Transform().determinant()) < 1e-12)
        return;
    FBuilder.Add(TChangeWorldTransform{xform, change});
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
// else what the records draw (TFrame).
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
    }
    // Neither: the frame is what the records draw, measured once they are
    // all parsed (TFrame).
    FScript.Frame.Device = device;
}

} // namespace Emf

bool LooksLikeEmf(QByteArrayView data)
{
    if (data.size() < 44)
        return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    auto le32 = [&](int at) {
        return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
               (std::uint32_t(p[at + 3]) << 24);
    };
    return le32(0) == Emf::EMR_HEADER && le32(40) == Emf::EmfSignature;
}

TScript ParseEmf(QByteArrayView data)
{
    try {
        Emf::TEmfParser parser(data, true);
        return parser.Parse();
    } catch (const EmfPlus::TPlusDamaged&) {
        // As GDI+ would not play it: the GDI records draw the picture.
        Emf::TEmfParser parser(data, false);
        return parser.Parse();
    }
}

} // namespace Metafile
