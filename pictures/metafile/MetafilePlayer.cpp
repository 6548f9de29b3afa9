/*
 * Plays a parsed script onto a QPainter by visiting its commands in order, each handled by the Do
 * overload for its type. The player's constructor records the painter's transform, opacity and
 * engine features and sets the starting state, so the painter must be set up before the player is
 * made. Play then brackets the run with two nested saves. The rectangle form of PlayScript maps
 * the script's frame onto a target and hands over to the general one, and MeasureScript plays into
 * a QPicture to find the extent of what is drawn.
 */
#include "pictures/metafile/Player.h"

#include <QPaintEngine>
#include <QPicture>
#include <cmath>
#include <mutex>

namespace Metafile {

// The geometric mean of the scaling: 2 across and 8 down give 4. Mirroring makes the determinant
// negative, hence the abs.
double ScaleOf(const QTransform& t)
{
    return std::sqrt(std::abs(t.determinant()));
}

QRectF NormalizedBox(const TBox& box)
{
    return QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom)).normalized();
}

int DeviceUnit(double v)
{
    // Clamping to 2^28 either way comes before the cast, which is undefined for values an int
    // cannot hold, and leaves room to add a few such coordinates without overflow.
    return static_cast<int>(std::clamp(std::round(v), -268435456.0, 268435456.0));
}

// Unites the half-open range [from, to) by halves, so eight rectangles need three levels of
// merging instead of being added one by one to an ever larger region.
QRegion Union(const QList<QRect>& rects, qsizetype from, qsizetype to)
{
    if (to - from == 1)
        return QRegion(rects[from]);
    if (to <= from)
        return QRegion();
    const qsizetype middle = from + (to - from) / 2;
    return Union(rects, from, middle).united(Union(rects, middle, to));
}

TPlayer::TPlayer(const TScript& script, QPainter& painter, const TPlayTarget& target)
    : FScript(script), FPainter(painter), FTarget(target)
{
    FPainterTransform = FPainter.worldTransform();
    // Qt applies the left factor first: device to target, then target through the caller's own
    // transform.
    FDeviceToPainter = FTarget.DeviceToTarget * FPainterTransform;
    FDeviceToTargetScale = ScaleOf(FTarget.DeviceToTarget);
    if (QPaintEngine* engine = FPainter.paintEngine()) {
        FRasterOps = engine->hasFeature(QPaintEngine::RasterOpModes);
        FBlendModes = engine->hasFeature(QPaintEngine::BlendModes);
    }
    FPainterOpacity = FPainter.opacity();
    if (!FScript.Enhanced) {
        // A WMF plays into a window and viewport that both cover its frame.
        const QRectF initial = FScript.InitialWindow;
        FState.WindowOrg = FState.ViewportOrg = initial.topLeft();
        FState.WindowExt = FState.ViewportExt = QPointF(initial.width(), initial.height());
        // A window with no width or height would leave the mapping dividing by zero, so it becomes
        // one unit square.
        if (FState.WindowExt.x() == 0 || FState.WindowExt.y() == 0)
            FState.WindowExt = FState.ViewportExt = QPointF(1, 1);
    }
    FFontCache.resize(FScript.Fonts.size());
    UpdateMapping();
}

void TPlayer::Execute(const TCommand& command)
{
    // A command is a variant of command families, each a variant itself, so two visits are needed
    // to reach the concrete type.
    std::visit([this](const auto& family) { std::visit([this](const auto& c) { Do(c); }, family); }, command);
}

void TPlayer::Play()
{
    // Outer level: the painter as the caller left it, then the target's
    // clip; inner level: the metafile's clipping, replaced as it changes.
    FPainter.save();
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    FPainter.setBackgroundMode(Qt::TransparentMode);
    FPainter.setBrushOrigin(0, 0);
    FPainter.setLayoutDirection(Qt::LeftToRight);
    FPainter.setRenderHint(QPainter::Antialiasing, true);
    FPainter.setRenderHint(QPainter::TextAntialiasing, true);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!FTarget.Clip.isEmpty()) {
        // The clip is given in the caller's coordinates, so the caller's transform has to be in
        // force when it is set. Intersecting keeps any clip the caller already had.
        FPainter.setWorldTransform(FPainterTransform);
        FPainter.setClipRect(FTarget.Clip, Qt::IntersectClip);
    }
    FPainter.save();
    try {
        for (const TCommand& c : FScript.Commands)
            Execute(c);
    } catch (...) {
        // Both saves are undone before rethrowing, so the caller's painter stack stays balanced
        // when a command fails.
        FPainter.restore();
        FPainter.restore();
        throw;
    }
    FPainter.restore();
    FPainter.restore();
}

void PlayScript(const TScript& script, QPainter& painter, const TPlayTarget& target)
{
    InstallFontSubstitutions();
    TPlayer player(script, painter, target);
    player.Play();
}

void PlayScript(const TScript& script, QPainter& painter, const QRectF& rect, double pixelsPerPicturePixel)
{
    const QRectF frame = script.Frame.Device;
    // Also keeps the divisions by the frame's size below from meeting zero.
    if (rect.isEmpty() || frame.isEmpty())
        return;
    TPlayTarget target;
    // With a 200 x 100 frame at (100, 50) and a 400 x 100 rect at (10, 10), device point (200,
    // 100) moves to (100, 50), scales to (200, 50) and lands at (210, 60).
    target.DeviceToTarget = QTransform::fromTranslate(-frame.left(), -frame.top()) *
                            QTransform::fromScale(rect.width() / frame.width(), rect.height() / frame.height()) *
                            QTransform::fromTranslate(rect.left(), rect.top());
    target.Clip = rect;
    target.Pixel = pixelsPerPicturePixel;
    PlayScript(script, painter, target);
}

QRectF MeasureScript(const TScript& script)
{
    QPicture picture;
    {
        // The inner block ends the painter, which completes the recording before its bounds are
        // read.
        QPainter painter(&picture);
        TPlayTarget target;
        // One device unit of a picture that states no size is one pixel.
        target.Pixel = 96.0 / std::max(1.0, script.DeviceDpiX);
        PlayScript(script, painter, target);
    }
    // QRect's width of a rectangle spanning the whole int range overflows;
    // its corners do not.
    const QRect r = picture.boundingRect();
    if (!r.isValid())
        return QRectF();
    // QRect's right and bottom name the last pixel, so pixels 0 to 9 need the 1 added to measure
    // 10. Adding in double avoids overflow at the largest int.
    return QRectF(QPointF(r.left(), r.top()), QPointF(double(r.right()) + 1.0, double(r.bottom()) + 1.0));
}

void InstallFontSubstitutions()
{
    // Qt's substitution table is shared by the whole process. call_once fills it a single time,
    // and threads arriving meanwhile wait until it is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        const struct {
            const char* Face;
            const char* Substitute;
        } pairs[] = {
            {"Arial", "Liberation Sans"},
            {"Helvetica", "Liberation Sans"},
            {"MS Sans Serif", "Liberation Sans"},
            {"Microsoft Sans Serif", "Liberation Sans"},
            {"Times New Roman", "Liberation Serif"},
            {"Times", "Liberation Serif"},
            {"MS Serif", "Liberation Serif"},
            {"Courier New", "Liberation Mono"},
            {"Courier", "Liberation Mono"},
        };
        for (const auto& p : pairs)
            QFont::insertSubstitution(QString::fromLatin1(p.Face), QString::fromLatin1(p.Substitute));
    });
}

} // namespace Metafile
