// Clipping: the clipping region and the meta region as GDI keeps them, and
// how the painter holds them.
#include "pictures/metafile/Player.h"

namespace Metafile {

namespace {

// Past this many intersected paths, a clipping shows nothing anyway.
constexpr int MaxClipPaths = 64;

// A rectangle of the mapping mapped to whole device units; empty when it
// covers none.
QRect DeviceRect(const QTransform& logicalToDevice, const QRectF& rect)
{
    // Each edge is converted by itself rather than a position and a width, so rectangles that
    // share an edge still meet in device units. Edges at 10 and 15 give a width of 5; two edges
    // that both fall on 10 give an empty rectangle.
    const QRectF d = logicalToDevice.mapRect(rect);
    const int left = DeviceUnit(d.left()), top = DeviceUnit(d.top());
    const int right = DeviceUnit(d.right()), bottom = DeviceUnit(d.bottom());
    return right > left && bottom > top ? QRect(left, top, right - left, bottom - top) : QRect();
}

} // namespace

int TClip::Elements() const
{
    // A rectangle costs five path elements, a move and four lines. Three rectangles and a path of
    // 20 elements count as 35.
    int n = Region.rectCount() * 5;
    for (const QPainterPath& p : Paths)
        n += p.elementCount();
    return n;
}

QPainterPath TClip::AsPath() const
{
    // A clip means its region intersected with every one of its paths; this works that out as a
    // single path.
    QPainterPath p;
    p.addRegion(Region);
    for (const QPainterPath& path : Paths)
        p = p.intersected(path);
    return p;
}

TClip CombineClips(const TClip& a, const TClip& b, int mode)
{
    if (mode == RGN_COPY)
        return b;
    if (mode == RGN_AND) {
        // An intersection needs no path arithmetic: the paths are only collected, and ApplyClip
        // lets the painter intersect them. Those of a come first, so with 60 and 10 paths the last
        // 6 of b are dropped.
        TClip out = a;
        out.Region = a.Region.intersected(b.Region);
        out.Paths += b.Paths;
        if (out.Paths.size() > MaxClipPaths)
            out.Paths.erase(out.Paths.begin() + MaxClipPaths, out.Paths.end());
        return out;
    }
    if (a.IsRegion() && b.IsRegion()) {
        TClip out;
        switch (mode) {
        case RGN_OR: out.Region = a.Region.united(b.Region); break;
        case RGN_XOR: out.Region = a.Region.xored(b.Region); break;
        default: out.Region = a.Region.subtracted(b.Region); break;
        }
        return out;
    }
    // The old clip stays as it was when the sum is too large: 200 rectangles count as 1000
    // elements, so a path of 30 more already passes the limit.
    if (a.Elements() + b.Elements() > MaxClipElements)
        return a;
    const QPainterPath pa = a.AsPath();
    const QPainterPath pb = b.AsPath();
    QPainterPath path;
    switch (mode) {
    case RGN_OR: path = pa.united(pb); break;
    case RGN_XOR: path = pa.united(pb).subtracted(pa.intersected(pb)); break;
    default: path = pa.subtracted(pb); break;
    }
    TClip out;
    out.Paths.append(path);
    return out;
}

TClip TPlayer::LogicalRect(const QRectF& rect) const
{
    TClip clip;
    // Up to a scaling, mirroring included, a rectangle stays upright and fits a region of whole
    // device units. A rotation or shear needs a path.
    if (FLogicalToDevice.type() <= QTransform::TxScale) {
        clip.Region = QRegion(DeviceRect(FLogicalToDevice, rect));
        return clip;
    }
    QPainterPath path;
    path.addRect(rect);
    clip.Paths.append(FLogicalToDevice.map(path));
    return clip;
}

TClip TPlayer::RegionClip(const TRegionDef& region, bool logical) const
{
    TClip clip;
    if (!logical) {
        clip.Region = Union(region.Rects, 0, region.Rects.size());
        return clip;
    }
    if (FLogicalToDevice.type() <= QTransform::TxScale) {
        QList<QRect> rects;
        rects.reserve(region.Rects.size());
        for (const QRect& r : region.Rects)
            if (const QRect d = DeviceRect(FLogicalToDevice, QRectF(r)); !d.isEmpty())
                rects.append(d);
        clip.Region = Union(rects, 0, rects.size());
        return clip;
    }
    clip.Paths.append(FLogicalToDevice.map(RegionPath(region)));
    return clip;
}

void TPlayer::CombineClip(const TClip& clip, int mode)
{
    // Once combined, the state counts as clipped even if the result is empty, which then hides
    // everything.
    FState.Clip = CombineClips(FState.Clipped ? FState.Clip : TClip(), clip, mode);
    FState.Clipped = true;
    ClipChanged();
}

void TPlayer::ClipChanged()
{
    // The new serial tells ApplyClip that the painter holds another clip; with the old one it
    // would return early.
    FState.ClipSerial = ++FLastClipSerial;
    ApplyClip();
}

void TPlayer::ApplyClip()
{
    if (FState.ClipSerial == FAppliedClipSerial)
        return;
    FAppliedClipSerial = FState.ClipSerial;
    // The painter's saved level below holds the target's clip only.
    FPainter.restore();
    // Intersecting can only narrow a clip, so a new one must start from the saved level, which is
    // saved again at once for the next change. The restore also undoes the pen, brush, transform
    // and other painter settings made since that save.
    FPainter.save();
    if (!FState.Clipped && !FState.MetaClipped)
        return;
    TClip clip;
    if (FState.Clipped && FState.MetaClipped)
        clip = CombineClips(FState.Clip, FState.MetaClip, RGN_AND);
    else
        clip = FState.Clipped ? FState.Clip : FState.MetaClip;
    // The painter reads clips through its current transform, and these are in device units.
    FPainter.setWorldTransform(FDeviceToPainter);
    FPainter.setClipRegion(clip.Region, Qt::IntersectClip);
    for (const QPainterPath& path : clip.Paths)
        FPainter.setClipPath(path, Qt::IntersectClip);
}

void TPlayer::Do(const TIntersectClipRect& c)
{
    CombineClip(LogicalRect(NormalizedBox(c.Box)), RGN_AND);
}

void TPlayer::Do(const TExcludeClipRect& c)
{
    CombineClip(LogicalRect(NormalizedBox(c.Box)), RGN_DIFF);
}

void TPlayer::Do(const TOffsetClipRgn& c)
{
    if (!FState.Clipped)
        return;
    // Subtracting the mapped origin leaves out the translation: at scale 2 and shift 100, an
    // offset of 5 gives 110 - 100 = 10. The region moves by whole units, the paths by the exact
    // distance.
    const QPointF d = FLogicalToDevice.map(QPointF(c.Offset)) - FLogicalToDevice.map(QPointF(0, 0));
    FState.Clip.Region.translate(DeviceUnit(d.x()), DeviceUnit(d.y()));
    for (QPainterPath& path : FState.Clip.Paths)
        path.translate(d);
    ClipChanged();
}

void TPlayer::Do(const TSelectClipRegion& c)
{
    CombineClip(RegionClip(FScript.Get(c.Region), c.Logical), c.Mode);
}

void TPlayer::Do(const TResetClip&)
{
    if (!FState.Clipped)
        return;
    FState.Clipped = false;
    FState.Clip = TClip();
    ClipChanged();
}

void TPlayer::Do(const TSelectClipPath& c)
{
    if (!FState.Path.isEmpty()) {
        TClip path;
        path.Paths.append(FState.Path);
        // The fill rule is the one in force now, not when the path was drawn.
        path.Paths.front().setFillRule(FState.FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
        CombineClip(path, c.Mode);
    }
    // The path is used up even when it was empty and the clip did not change.
    FState.Path = QPainterPath();
    FState.InPath = false;
}

void TPlayer::Do(const TSetMetaRgn&)
{
    if (!FState.Clipped)
        return;
    // The clip moves into the meta region, which can only shrink here. ApplyClip intersects the
    // two, so a later reset or copy of the clip cannot show more than the meta region allows.
    FState.MetaClip = FState.MetaClipped ? CombineClips(FState.MetaClip, FState.Clip, RGN_AND) : FState.Clip;
    FState.MetaClipped = true;
    FState.Clipped = false;
    FState.Clip = TClip();
    ClipChanged();
}

} // namespace Metafile
