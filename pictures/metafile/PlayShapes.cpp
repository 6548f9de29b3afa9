// Shapes: lines and curves (strokes of the pen, or figures of the path
// bracket), closed shapes, regions painted with brushes, and gradients.
#include "pictures/metafile/Player.h"

#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QtMath>
#include <cmath>

namespace Metafile {

namespace {

// What a raster operation fills under an outline: GDI fills inside it, and
// combining twice would undo the fill. The arithmetic of paths grows faster
// than their size: past MaxClipElements (the outline of a wide pen along a
// long path, say) the whole shape is filled.
QPainterPath InsideOutline(const QPainterPath& path, const QPen& pen)
{
    if (path.elementCount() > MaxClipElements)
        return path;
    // The stroker takes the pen's dashes along with its width, so the gaps of a dashed outline
    // stay part of the fill.
    QPainterPathStroker stroker(pen);
    const QPainterPath outline = stroker.createStroke(path);
    if (path.elementCount() + outline.elementCount() > MaxClipElements)
        return path;
    return path.subtracted(outline);
}

} // namespace

// Settles brush and pen first and returns before touching the painter if both come to nothing. The
// fill goes down before the stroke, both under the one composition mode that Rop2 gives for the
// current state.
void TPlayer::DrawPath(const QPainterPath& logical, bool fill, bool stroke)
{
    QPainterPath path = logical;
    path.setFillRule(FState.FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    QBrush brush(Qt::NoBrush);
    if (fill) {
        brush = MakeBrush(FState.Brush);
        QColor c = brush.color();
        if (brush.style() == Qt::NoBrush || !Rop2(c, mode))
            brush = QBrush(Qt::NoBrush);
        else if (brush.style() == Qt::SolidPattern)
            brush.setColor(c);
    }
    QPen pen(Qt::NoPen);
    double penWidth = 0;
    if (stroke && !MakePen(pen, &penWidth))
        pen = QPen(Qt::NoPen);
    if (brush.style() == Qt::NoBrush && pen.style() == Qt::NoPen)
        return;
    if (pen.style() != Qt::NoPen) {
        // Called for the mode alone. MakePen has already put the pen's colour through Rop2, so the
        // copy is thrown away: under R2_NOTCOPYPEN a red of 255 is 0 in the pen by now, and a
        // second inversion would bring back 255.
        QColor c = pen.color();
        Rop2(c, mode);
    }
    UseLogical();
    FPainter.setCompositionMode(mode);
    // Qt lists its bitwise RasterOp modes after all the blending ones, starting with this value,
    // so the comparison catches each of them and leaves out Multiply and Lighten.
    const bool rasterOp = mode >= QPainter::RasterOp_SourceOrDestination;
    // A bitwise operation has no notion of a partly covered pixel, so edges are drawn hard while
    // it is in force.
    if (rasterOp)
        FPainter.setRenderHint(QPainter::Antialiasing, false);
    if (brush.style() != Qt::NoBrush) {
        // In the plain modes the stroke simply covers the fill's edge, so the costly subtraction
        // is kept for bitwise operations with a pen.
        FPainter.fillPath(rasterOp && pen.style() != Qt::NoPen ? InsideOutline(path, pen) : path, brush);
    }
    if (pen.style() != Qt::NoPen)
        FPainter.strokePath(path, pen);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (rasterOp)
        FPainter.setRenderHint(QPainter::Antialiasing, true);
}

// A closed shape: filled and outlined, or a closed figure of the path.
void TPlayer::Shape(const QPainterPath& logical)
{
    if (FState.InPath) {
        FState.Path.addPath(FLogicalToDevice.map(logical));
        // The figure is complete, so a line that follows must begin a figure of its own instead of
        // continuing this one.
        FState.FigureOpen = false;
        return;
    }
    DrawPath(logical, true, true);
}

// Open figures are stroked and never filled here. connect matters only inside the bracket, where
// it lets AddToPath carry on the open figure.
void TPlayer::Lines(const QPainterPath& logical, bool connect)
{
    if (FState.InPath) {
        AddToPath(logical, connect);
        return;
    }
    DrawPath(logical, false, true);
}

// With startAtCurrent the first point is the end of a line from the current position, otherwise it
// is the start: three points give three segments or two.
QPainterPath TPlayer::Polyline(const TPoints& points, bool startAtCurrent) const
{
    QPainterPath path;
    if (startAtCurrent)
        path.moveTo(FState.Current);
    for (std::uint32_t i = 0; i < points.Count; ++i) {
        const QPointF p = FScript.Points[points.First + i];
        if (i == 0 && !startAtCurrent)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

QPainterPath TPlayer::Bezier(const TPoints& points, bool startAtCurrent) const
{
    const std::uint32_t first = points.First, count = points.Count;
    QPainterPath path;
    std::uint32_t i = 0;
    if (startAtCurrent) {
        path.moveTo(FState.Current);
    } else {
        if (count == 0)
            return path;
        path.moveTo(FScript.Points[first]);
        i = 1;
    }
    // Takes whole triples only and ignores what is left over: seven points without startAtCurrent
    // make a start and two curves, and an eighth would add nothing.
    for (; i + 3 <= count; i += 3)
        path.cubicTo(FScript.Points[first + i], FScript.Points[first + i + 1], FScript.Points[first + i + 2]);
    return path;
}

// The polygons or polylines of PolyPolygon and PolyPolyline as one path.
QPainterPath TPlayer::PolyPoly(const TPolyPoly& parts, bool closed) const
{
    QPainterPath path;
    std::uint32_t point = parts.FirstPoint;
    for (std::uint32_t i = 0; i < parts.Polygons; ++i) {
        const std::uint32_t n = FScript.Counts[parts.FirstCount + i];
        QPainterPath part = Polyline(TPoints{point, n}, false);
        if (closed)
            part.closeSubpath();
        path.addPath(part);
        // The parts lie one after another in Points: with FirstPoint 10 and counts of 3 and 4,
        // they begin at 10 and 13.
        point += n;
    }
    return path;
}

// The elliptic arc of ARC, ARCTO, CHORD and PIE: from the ray towards the
// start point to the ray towards the end point, counter-clockwise on the
// device unless the arc direction says otherwise.
QPainterPath TPlayer::ArcPath(const TArcShape& arc, TArcKind kind, QPointF* endPoint) const
{
    const QRectF box = NormalizedBox(arc.Box);
    QPainterPath path;
    // An empty box gives an empty path and leaves endPoint unset, so callers must test the path
    // before using the point.
    if (box.width() <= 0 || box.height() <= 0)
        return path;
    const QPointF centre = box.center();
    const double rx = box.width() / 2;
    const double ry = box.height() / 2;
    auto angle = [&](double x, double y) {
        if (x == centre.x() && y == centre.y())
            return 0.0;
        // Dividing by the radii gives the angle arcTo expects on an ellipse, not the one seen on
        // paper: with radii 100 and 50, a point 100 right of and 50 above the centre is at 45
        // degrees. The minus turns y, which grows downwards, into Qt's counter-clockwise angles.
        return qRadiansToDegrees(std::atan2(-(y - centre.y()) / ry, (x - centre.x()) / rx));
    };
    const double a0 = angle(arc.Start.x(), arc.Start.y());
    const double a1 = angle(arc.End.x(), arc.End.y());
    // Qt's positive sweep turns counter-clockwise in logical space, which
    // is clockwise on the device when the mapping mirrors.
    const bool mirrored = FLogicalToDevice.determinant() < 0;
    const bool clockwise = (FState.ArcDirection == AD_CLOCKWISE) != mirrored;
    // The difference is brought to the sign of the wanted direction. From 170 to -170 degrees it
    // is -340, which stays so clockwise and becomes 20 counter-clockwise. Equal angles give a full
    // turn, not an empty arc.
    double sweep = a1 - a0;
    if (!clockwise) {
        while (sweep <= 0)
            sweep += 360;
    } else {
        while (sweep >= 0)
            sweep -= 360;
    }
    const QPointF start(centre.x() + rx * std::cos(qDegreesToRadians(a0)),
                        centre.y() - ry * std::sin(qDegreesToRadians(a0)));
    if (kind == TArcKind::Pie) {
        path.moveTo(centre);
        path.lineTo(start);
    } else if (kind == TArcKind::ArcTo) {
        path.moveTo(FState.Current);
        path.lineTo(start);
    } else {
        path.moveTo(start);
    }
    path.arcTo(box, a0, sweep);
    // Taken before the path is closed, since closing leads back to the start of the figure.
    if (endPoint)
        *endPoint = path.currentPosition();
    if (kind == TArcKind::Pie || kind == TArcKind::Chord)
        path.closeSubpath();
    return path;
}

// Moves the box in by half the pen's width, so that a stroke centred on the result stays within
// the original box. Other pen styles, and pens that draw nothing, leave it as it is.
QRectF TPlayer::InsideFrame(QRectF rect)
{
    const TPenDef& d = FScript.Get(FState.Pen);
    if ((d.Style & PS_STYLE_MASK) != PS_INSIDEFRAME)
        return rect;
    QPen pen;
    double width = 0;
    if (!MakePen(pen, &width))
        return rect;
    // Never more than half the box, which would turn it inside out: a pen of 10 on a box 100 by 6
    // moves each side by 3, leaving a height of 0.
    const double half = std::min({width / 2, rect.width() / 2, rect.height() / 2});
    return rect.adjusted(half, half, -half, -half);
}

// A region's rectangles as one path, filled by the winding rule (their
// union) in the region's own units.
QPainterPath TPlayer::RegionPath(const TRegionDef& region)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRect& r : region.Rects)
        path.addRect(QRectF(r));
    return path;
}

// ---------------------------------------------------------------------------
// Lines and curves

void TPlayer::Do(const TMoveTo& c)
{
    FState.Current = c.To;
    // Inside the bracket the move also opens a figure, so that a following TLineTo continues from
    // here.
    if (FState.InPath) {
        FState.Path.moveTo(ToDevice(FState.Current));
        FState.FigureOpen = true;
    }
}

void TPlayer::Do(const TLineTo& c)
{
    QPainterPath path;
    path.moveTo(FState.Current);
    path.lineTo(c.To);
    Lines(path, true);
    FState.Current = c.To;
}

void TPlayer::Do(const TPolyline& c)
{
    // Outside the bracket fewer than two points draw nothing. Inside it they still reach
    // AddToPath, which then marks no figure as open.
    if (c.Points.Count >= 2 || FState.InPath)
        Lines(Polyline(c.Points, false), false);
}

void TPlayer::Do(const TPolylineTo& c)
{
    // Also guards the index below: Count is unsigned, and Count - 1 would wrap at zero.
    if (c.Points.Count == 0)
        return;
    Lines(Polyline(c.Points, true), true);
    FState.Current = FScript.Points[c.Points.First + c.Points.Count - 1];
}

void TPlayer::Do(const TPolyBezier& c)
{
    if (c.Points.Count >= 4)
        Lines(Bezier(c.Points, false), false);
}

void TPlayer::Do(const TPolyBezierTo& c)
{
    // Each curve takes three points: of eight, six are used, two are ignored, and the sixth
    // becomes the current position.
    const std::uint32_t used = c.Points.Count - c.Points.Count % 3;
    if (used == 0)
        return;
    Lines(Bezier(TPoints{c.Points.First, used}, true), true);
    FState.Current = FScript.Points[c.Points.First + used - 1];
}

void TPlayer::Do(const TPolyDraw& c)
{
    QPainterPath path;
    path.moveTo(FState.Current);
    QPointF figureStart = FState.Current;
    const std::uint32_t first = c.Points.First, count = c.Points.Count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t type = FScript.PointTypes[c.FirstType + i];
        const QPointF p = FScript.Points[first + i];
        // The closing flag is a bit added to the point's type, so it is masked off here and tested
        // by itself below.
        switch (type & ~PT_CLOSEFIGURE) {
        case PT_MOVETO:
            path.moveTo(p);
            figureStart = p;
            break;
        case PT_LINETO:
            path.lineTo(p);
            break;
        case PT_BEZIERTO:
            // A curve needs this point and the two after it; where the record ends too soon, the
            // points left over draw nothing.
            if (i + 2 < count) {
                path.cubicTo(p, FScript.Points[first + i + 1], FScript.Points[first + i + 2]);
                i += 2;
            }
            break;
        default:
            break;
        }
        if (type & PT_CLOSEFIGURE) {
            path.closeSubpath();
            // Puts the path's position at the start of the closed figure; if no more points
            // follow, that becomes the current position.
            path.moveTo(figureStart);
        }
    }
    Lines(path, true);
    FState.Current = path.currentPosition();
}

void TPlayer::Do(const TPolyPolyline& c)
{
    Lines(PolyPoly(c.Parts, false), false);
}

void TPlayer::Do(const TArc& c)
{
    // Unlike TArcTo, this neither starts from the current position nor changes it.
    Lines(ArcPath(c.Arc, TArcKind::Arc), false);
}

void TPlayer::Do(const TArcTo& c)
{
    QPointF end;
    const QPainterPath path = ArcPath(c.Arc, TArcKind::ArcTo, &end);
    // With an empty box ArcPath has not set end, so the current position must stay untouched.
    if (path.isEmpty())
        return;
    Lines(path, true);
    FState.Current = end;
}

void TPlayer::Do(const TAngleArc& c)
{
    const double r = c.Radius;
    const QRectF box(c.Centre.x() - r, c.Centre.y() - r, 2 * r, 2 * r);
    QPainterPath path;
    path.moveTo(FState.Current);
    // arcTo first draws a line from the current position to the start of the arc. The sweep is
    // held to ten turns either way, so 4000 degrees count as 3600.
    path.arcTo(box, c.StartAngle, std::clamp(double(c.SweepAngle), -3600.0, 3600.0));
    Lines(path, true);
    FState.Current = path.currentPosition();
}

// ---------------------------------------------------------------------------
// Closed shapes

void TPlayer::Do(const TPolygon& c)
{
    if (c.Points.Count < 2)
        return;
    QPainterPath path = Polyline(c.Points, false);
    path.closeSubpath();
    Shape(path);
}

void TPlayer::Do(const TPolyPolygon& c)
{
    // The polygons go into one path and are filled together, so the fill mode decides whether one
    // inside another becomes a hole.
    Shape(PolyPoly(c.Parts, true));
}

void TPlayer::Do(const TRectangle& c)
{
    QPainterPath path;
    // The box is normalized first because InsideFrame takes the smaller of its sides, and a
    // negative width or height would move the edges outwards.
    path.addRect(InsideFrame(NormalizedBox(c.Box)));
    Shape(path);
}

void TPlayer::Do(const TRoundRect& c)
{
    const QRectF rect = InsideFrame(NormalizedBox(c.Box));
    QPainterPath path;
    // The corner is given as the full size of its ellipse, so it is halved into radii, and these
    // are capped at half the box: a corner of 40 by 20 on a box 30 wide and 60 high gives radii of
    // 15 and 10.
    path.addRoundedRect(rect, std::min(std::abs(double(c.Corner.width())) / 2.0, rect.width() / 2),
                        std::min(std::abs(double(c.Corner.height())) / 2.0, rect.height() / 2));
    Shape(path);
}

void TPlayer::Do(const TEllipse& c)
{
    QPainterPath path;
    path.addEllipse(InsideFrame(NormalizedBox(c.Box)));
    Shape(path);
}

void TPlayer::Do(const TChord& c)
{
    Shape(ArcPath(c.Arc, TArcKind::Chord));
}

void TPlayer::Do(const TPie& c)
{
    Shape(ArcPath(c.Arc, TArcKind::Pie));
}

void TPlayer::Do(const TSetPixel& c)
{
    // Painted at once, even inside a path bracket, and without the raster operation.
    UseDevice();
    const QPointF at = ToDevice(QPointF(c.At));
    // One picture pixel in device units: a pixel of 4 target units at a scale of 2 target units
    // per device unit makes a square of side 2.
    const double size = FTarget.Pixel / FDeviceToTargetScale;
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter.fillRect(QRectF(at.x(), at.y(), size, size), QColor::fromRgb(c.Colour));
}

// ---------------------------------------------------------------------------
// Regions

void TPlayer::FillRegionPath(const QPainterPath& path, const QBrush& brush)
{
    // Region fills end here. They paint at once, bracket or not, ignore the raster operation, and
    // use the fill rule the path brings along.
    if (brush.style() == Qt::NoBrush)
        return;
    UseLogical();
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter.fillPath(path, brush);
}

void TPlayer::Do(const TFillRegion& c)
{
    FillRegionPath(RegionPath(FScript.Get(c.Region)), MakeBrush(c.Brush));
}

void TPlayer::Do(const TPaintRegion& c)
{
    FillRegionPath(RegionPath(FScript.Get(c.Region)), MakeBrush(FState.Brush));
}

void TPlayer::Do(const TFrameRegion& c)
{
    const QBrush brush = MakeBrush(c.Brush);
    if (brush.style() == Qt::NoBrush)
        return;
    // A band of the given width and height inside the region's outline:
    // the region less the region shrunk by the band.
    const TRegionDef& def = FScript.Get(c.Region);
    const QRegion region = Union(def.Rects, 0, def.Rects.size());
    // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart.
    // A width or height of zero still gives a band of 1.
    const int w = static_cast<int>(std::clamp<std::int64_t>(std::abs(std::int64_t(c.Frame.width())), 1, 1 << 20));
    const int h = static_cast<int>(std::clamp<std::int64_t>(std::abs(std::int64_t(c.Frame.height())), 1, 1 << 20));
    // A point is inside if it stays in the region when moved by w to either side and by h up or
    // down. For a region 100 by 50 and a frame 10 by 5, that leaves x from 10 to 90 and y from 5
    // to 45.
    const QRegion inner =
        region.translated(w, 0) & region.translated(-w, 0) & region.translated(0, h) & region.translated(0, -h);
    QPainterPath band;
    band.addRegion(region.subtracted(inner));
    FillRegionPath(band, brush);
}

void TPlayer::Do(const TInvertRegion& c)
{
    // Inverting needs the pixels already there, so a device without raster operations draws
    // nothing.
    if (!FRasterOps)
        return;
    UseLogical();
    FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
    // NotDestination ignores the source colour; the black brush only marks which pixels to invert.
    FPainter.fillPath(RegionPath(FScript.Get(c.Region)), Qt::black);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// ---------------------------------------------------------------------------
// Gradients

void TPlayer::Do(const TGradientFill& c)
{
    const TGradient& g = FScript.Get(c.Gradient);
    UseLogical();
    FPainter.setPen(Qt::NoPen);
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (g.Mode == GRADIENT_FILL_TRIANGLE)
        GradientTriangles(g);
    else
        GradientRectangles(g);
}

void TPlayer::GradientRectangles(const TGradient& g)
{
    // Indices come in pairs of opposite corners; an odd one at the end is ignored.
    for (std::size_t i = 0; i + 1 < g.Indices.size(); i += 2) {
        const auto& a = g.Vertices[g.Indices[i]];
        const auto& b = g.Vertices[g.Indices[i + 1]];
        const QRectF rect = QRectF(a.Point, b.Point).normalized();
        if (rect.isEmpty())
            continue;
        // The gradient runs between the corners as given, not those of the normalized rectangle,
        // so each colour stays with its vertex: with the first at x 100 and the second at x 0, the
        // first colour is on the right.
        QLinearGradient gradient(a.Point, g.Mode == GRADIENT_FILL_RECT_H ? QPointF(b.Point.x(), a.Point.y())
                                                                         : QPointF(a.Point.x(), b.Point.y()));
        gradient.setColorAt(0, a.Color);
        gradient.setColorAt(1, b.Color);
        FPainter.fillRect(rect, gradient);
    }
}

// Triangles with colours at the corners: small flat triangles, each of its
// centre's interpolated colour; finer for the few large triangles of a
// drawing than for the many small ones of a mesh.
void TPlayer::GradientTriangles(const TGradient& g)
{
    const std::size_t triangles = g.Indices.size() / 3;
    // A triangle is cut into steps x steps flat ones: 144 each for up to 32 triangles, 16 each for
    // up to 256, and beyond that just one.
    const int steps = triangles > 256 ? 1 : triangles > 32 ? 4 : 12;
    auto flat = [this](const QPointF (&corners)[3], const QColor& colour) {
        // A pen of width 0 is one pixel wide under any transform; in the fill's own colour it
        // covers the seams between neighbours.
        FPainter.setPen(QPen(colour, 0));
        FPainter.setBrush(colour);
        FPainter.drawPolygon(corners, 3);
    };
    for (std::size_t i = 0; i + 2 < g.Indices.size(); i += 3) {
        const auto& a = g.Vertices[g.Indices[i]];
        const auto& b = g.Vertices[g.Indices[i + 1]];
        const auto& c = g.Vertices[g.Indices[i + 2]];
        // Grid coordinates within the triangle: u counts steps from a towards b and v towards c,
        // so u + v = steps is the side opposite a.
        auto point = [&](double u, double v) {
            return a.Point + (b.Point - a.Point) * (u / steps) + (c.Point - a.Point) * (v / steps);
        };
        auto colour = [&](double u, double v) {
            // The corners' weights add up to 1: with 4 steps, u = 4/3 and v = 1/3 give 1/3 for b,
            // 1/12 for c and 7/12 for a. The clamp catches rounding just outside the range
            // fromRgbF accepts.
            const double wb = u / steps, wc = v / steps, wa = 1 - wb - wc;
            auto mix = [&](double pa, double pb, double pc) { return std::clamp(wa * pa + wb * pb + wc * pc, 0.0, 1.0); };
            return QColor::fromRgbF(mix(a.Color.redF(), b.Color.redF(), c.Color.redF()),
                                    mix(a.Color.greenF(), b.Color.greenF(), c.Color.greenF()),
                                    mix(a.Color.blueF(), b.Color.blueF(), c.Color.blueF()));
        };
        for (int u = 0; u < steps; ++u)
            for (int v = 0; u + v < steps; ++v) {
                flat({point(u, v), point(u + 1, v), point(u, v + 1)}, colour(u + 1.0 / 3, v + 1.0 / 3));
                // The second half of the grid cell exists only where its far corner (u + 1, v + 1)
                // is still inside the triangle, so cells along the side opposite a have none. The
                // offsets of 1/3 and 2/3 are the centres of the two halves.
                if (u + v + 2 <= steps)
                    flat({point(u + 1, v), point(u + 1, v + 1), point(u, v + 1)}, colour(u + 2.0 / 3, v + 2.0 / 3));
            }
    }
    // Leaves the painter without the last small triangle's pen and brush.
    FPainter.setPen(Qt::NoPen);
    FPainter.setBrush(Qt::NoBrush);
}

} // namespace Metafile
