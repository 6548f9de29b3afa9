// Mapping and state: the mapping modes, window and viewport, the world
// transform, saved states, and the settings of the device context that
// several families use.
#include "pictures/metafile/Player.h"

#include <cmath>

namespace Metafile {

namespace {

// Logical units per inch of the metric and English mapping modes (the
// isotropic mode starts out as MM_LOMETRIC); 0 for the others.
double UnitsPerInch(int mode)
{
    switch (mode) {
    case MM_LOMETRIC: return 254.0;
    case MM_HIMETRIC: return 2540.0;
    case MM_LOENGLISH: return 100.0;
    case MM_HIENGLISH: return 1000.0;
    case MM_TWIPS: return 1440.0;
    default: return 0;
    }
}

} // namespace

QTransform TPlayer::PageTransform(const TState& s, double* signX, double* signY) const
{
    double sx = 1, sy = 1;
    int mode = s.MapMode;
    // A WMF is played the way programs place one: its window always maps
    // onto the viewport, whatever the mapping mode says of extents.
    if (!FScript.Enhanced && mode == MM_TEXT)
        mode = MM_ANISOTROPIC;
    if (const double perInch = UnitsPerInch(mode); perInch > 0) {
        sx = FScript.DeviceDpiX / perInch;
        sy = -FScript.DeviceDpiY / perInch;
    } else if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
        sx = s.ViewportExt.x() / s.WindowExt.x();
        sy = s.ViewportExt.y() / s.WindowExt.y();
        if (mode == MM_ISOTROPIC) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -m : m;
            sy = sy < 0 ? -m : m;
        }
    }
    if (signX)
        *signX = sx < 0 ? -1 : 1;
    if (signY)
        *signY = sy < 0 ? -1 : 1;
    return QTransform(sx, 0, 0, sy, s.ViewportOrg.x() - s.WindowOrg.x() * sx, s.ViewportOrg.y() - s.WindowOrg.y() * sy);
}

void TPlayer::UpdateMapping()
{
    FLogicalToDevice = FState.World * PageTransform(FState, &FPageSignX, &FPageSignY);
}

TPlayer::TMapping TPlayer::Mapping() const
{
    return {FState.MapMode, FState.WindowOrg, FState.WindowExt, FState.ViewportOrg, FState.ViewportExt, FState.World};
}

// After a change of the mapping: keep it when it can be drawn with, else
// go back to the previous one (as GDI refuses degenerate extents).
void TPlayer::MappingChanged(const TMapping& previous)
{
    const QTransform candidate = FState.World * PageTransform(FState);
    if (!Usable(candidate) || !Usable(candidate * FTarget.DeviceToTarget)) {
        FState.MapMode = previous.MapMode;
        FState.WindowOrg = previous.WindowOrg;
        FState.WindowExt = previous.WindowExt;
        FState.ViewportOrg = previous.ViewportOrg;
        FState.ViewportExt = previous.ViewportExt;
        FState.World = previous.World;
    }
    UpdateMapping();
}

// Extents count only in the scalable mapping modes (always in a WMF).
bool TPlayer::ExtentsCount() const
{
    return FState.MapMode == MM_ISOTROPIC || FState.MapMode == MM_ANISOTROPIC ||
           (!FScript.Enhanced && FState.MapMode == MM_TEXT);
}

void TPlayer::UseLogical(const QTransform& extra)
{
    FPainter.setWorldTransform(extra * FLogicalToDevice * FDeviceToPainter);
}

void TPlayer::UseDevice(const QTransform& extra)
{
    FPainter.setWorldTransform(extra * FDeviceToPainter);
}

void TPlayer::Do(const TSetMapMode& c)
{
    if (c.Mode < MM_TEXT || c.Mode > MM_ANISOTROPIC)
        return;
    const TMapping previous = Mapping();
    FState.MapMode = c.Mode;
    if (FScript.Enhanced && c.Mode != MM_ANISOTROPIC) {
        // As GDI does: each mode but the anisotropic one sets the extents,
        // the isotropic mode those of MM_LOMETRIC; the anisotropic mode
        // keeps whatever the previous mode left. (A WMF keeps the extents it
        // was placed with.)
        if (c.Mode == MM_TEXT) {
            FState.WindowExt = FState.ViewportExt = QPointF(1, 1);
        } else {
            const double perInch = UnitsPerInch(c.Mode == MM_ISOTROPIC ? MM_LOMETRIC : c.Mode);
            FState.WindowExt = QPointF(perInch, perInch);
            FState.ViewportExt = QPointF(FScript.DeviceDpiX, -FScript.DeviceDpiY);
        }
    }
    MappingChanged(previous);
}

void TPlayer::Do(const TSetWindowOrg& c)
{
    const TMapping previous = Mapping();
    FState.WindowOrg = c.Origin;
    MappingChanged(previous);
}

void TPlayer::Do(const TSetViewportOrg& c)
{
    const TMapping previous = Mapping();
    FState.ViewportOrg = c.Origin;
    MappingChanged(previous);
}

void TPlayer::Do(const TOffsetWindowOrg& c)
{
    const TMapping previous = Mapping();
    FState.WindowOrg += c.Offset;
    MappingChanged(previous);
}

void TPlayer::Do(const TOffsetViewportOrg& c)
{
    const TMapping previous = Mapping();
    FState.ViewportOrg += c.Offset;
    MappingChanged(previous);
}

void TPlayer::Do(const TSetWindowExt& c)
{
    if (!ExtentsCount() || c.Extent.width() == 0 || c.Extent.height() == 0)
        return;
    const TMapping previous = Mapping();
    FState.WindowExt = QPointF(c.Extent.width(), c.Extent.height());
    MappingChanged(previous);
}

void TPlayer::Do(const TSetViewportExt& c)
{
    if (!ExtentsCount() || c.Extent.width() == 0 || c.Extent.height() == 0)
        return;
    const TMapping previous = Mapping();
    FState.ViewportExt = QPointF(c.Extent.width(), c.Extent.height());
    MappingChanged(previous);
}

namespace {

// An extent scaled by the factors of a ScaleWindowExtEx or
// ScaleViewportExtEx; false for factors that are not (zero).
bool Scale(QPointF& extent, const TExtentScale& s)
{
    if (s.XNum == 0 || s.XDenom == 0 || s.YNum == 0 || s.YDenom == 0)
        return false;
    extent = QPointF(extent.x() * s.XNum / s.XDenom, extent.y() * s.YNum / s.YDenom);
    return true;
}

} // namespace

void TPlayer::Do(const TScaleWindowExt& c)
{
    const TMapping previous = Mapping();
    if (ExtentsCount() && Scale(FState.WindowExt, c.Scale))
        MappingChanged(previous);
}

void TPlayer::Do(const TScaleViewportExt& c)
{
    const TMapping previous = Mapping();
    if (ExtentsCount() && Scale(FState.ViewportExt, c.Scale))
        MappingChanged(previous);
}

void TPlayer::Do(const TChangeWorldTransform& c)
{
    const TMapping previous = Mapping();
    const QTransform x = c.Xform.Transform();
    switch (c.Change) {
    case TWorldChange::Identity: FState.World = QTransform(); break;
    case TWorldChange::LeftMultiply: FState.World = x * FState.World; break;
    case TWorldChange::RightMultiply: FState.World = FState.World * x; break;
    case TWorldChange::Replace: FState.World = x; break;
    }
    MappingChanged(previous);
}

void TPlayer::Do(const TSaveDC&)
{
    FSavedStates.push_back(FState);
    FState.InPath = false;
}

void TPlayer::Do(const TRestoreDC& c)
{
    const int levels = c.Levels;
    if (levels <= 0 || static_cast<std::size_t>(levels) > FSavedStates.size())
        return;
    FSavedStates.resize(FSavedStates.size() - static_cast<std::size_t>(levels - 1));
    FState = FSavedStates.back();
    FSavedStates.pop_back();
    UpdateMapping();
    ApplyClip();
}

void TPlayer::Do(const TSetBkMode& c)
{
    FState.BkMode = c.Mode == TRANSPARENT ? TRANSPARENT : OPAQUE;
}

void TPlayer::Do(const TSetBkColor& c)
{
    FState.BkColor = c.Colour;
}

void TPlayer::Do(const TSetPolyFillMode& c)
{
    FState.FillMode = c.Mode == WINDING ? WINDING : ALTERNATE;
}

void TPlayer::Do(const TSetRop2& c)
{
    if (c.Rop >= R2_BLACK && c.Rop <= R2_WHITE)
        FState.Rop2 = c.Rop;
}

void TPlayer::Do(const TSetArcDirection& c)
{
    FState.ArcDirection = c.Direction == AD_CLOCKWISE ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE;
}

void TPlayer::Do(const TSetMiterLimit& c)
{
    FState.MiterLimit = std::clamp(static_cast<double>(c.Limit), 1.0, 100.0);
}

void TPlayer::Do(const TSetBrushOrg& c)
{
    FState.BrushOrg = c.Origin;
}

} // namespace Metafile
