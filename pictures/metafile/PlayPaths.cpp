// Paths: the path bracket collects figures in device units, which the
// path commands then fill, stroke, widen or turn into clipping.
#include "pictures/metafile/Player.h"

#include <QPainterPathStroker>

namespace Metafile {

// Maps the figure to device units on arrival, so a transform set later in the bracket does not
// move what is already collected.
void TPlayer::AddToPath(const QPainterPath& logical, bool connect)
{
    const QPainterPath device = FLogicalToDevice.map(logical);
    if (connect && FState.FigureOpen && !FState.Path.isEmpty()) {
        // Continue the open figure: skip the figure's own first point.
        for (int i = 0; i < device.elementCount(); ++i) {
            const QPainterPath::Element e = device.elementAt(i);
            if (e.isMoveTo()) {
                // Only the leading move is dropped; a later one, as TPolyDraw can make, starts a
                // new figure.
                if (i == 0)
                    continue;
                FState.Path.moveTo(e.x, e.y);
            } else if (e.isLineTo()) {
                FState.Path.lineTo(e.x, e.y);
            } else if (e.type == QPainterPath::CurveToElement && i + 2 < device.elementCount()) {
                // Qt keeps a cubic as three consecutive elements (two control points and the end),
                // so the two after this one are read here and skipped.
                const auto c2 = device.elementAt(i + 1);
                const auto end = device.elementAt(i + 2);
                FState.Path.cubicTo(QPointF(e.x, e.y), QPointF(c2.x, c2.y), QPointF(end.x, end.y));
                i += 2;
            }
        }
    } else {
        FState.Path.addPath(device);
    }
    FState.FigureOpen = connect || !logical.isEmpty();
}

void TPlayer::Do(const TBeginPath&)
{
    FState.InPath = true;
    FState.Path = QPainterPath();
    FState.FigureOpen = false;
}

void TPlayer::Do(const TEndPath&)
{
    // Only the collecting stops: the path stays for a later fill, stroke, widen or flatten.
    FState.InPath = false;
}

void TPlayer::Do(const TCloseFigure&)
{
    if (!FState.InPath)
        return;
    FState.Path.closeSubpath();
    // With no figure open, AddToPath keeps the next figure's own starting move.
    FState.FigureOpen = false;
}

void TPlayer::Do(const TAbortPath&)
{
    FState.InPath = false;
    FState.Path = QPainterPath();
}

void TPlayer::Do(const TFlattenPath&)
{
    QPainterPath flat;
    for (const QPolygonF& polygon : FState.Path.toSubpathPolygons())
        flat.addPolygon(polygon);
    FState.Path = flat;
}

void TPlayer::Do(const TWidenPath&)
{
    QPen pen;
    double width = 0;
    if (MakePen(pen, &width)) {
        QPainterPathStroker stroker(pen);
        // MakePen gives the width in logical units while the path is in device units: at a scale
        // of 2, a width of 4 becomes 8.
        stroker.setWidth(width * ScaleOf(FLogicalToDevice));
        FState.Path = stroker.createStroke(FState.Path);
    }
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Ends the bracket and draws its path with the pen, the brush or both.
void TPlayer::DrawCurrentPath(bool fill, bool stroke)
{
    FState.InPath = false;
    bool invertible = false;
    // DrawPath takes logical units, so the path is mapped back by the transform now in force.
    // Without an inverse nothing is drawn, but the path is still dropped.
    const QTransform back = FLogicalToDevice.inverted(&invertible);
    if (invertible && !FState.Path.isEmpty())
        DrawPath(back.map(FState.Path), fill, stroke);
    FState.Path = QPainterPath();
}

void TPlayer::Do(const TFillPath&)
{
    DrawCurrentPath(true, false);
}

void TPlayer::Do(const TStrokePath&)
{
    DrawCurrentPath(false, true);
}

void TPlayer::Do(const TStrokeAndFillPath&)
{
    DrawCurrentPath(true, true);
}

} // namespace Metafile
