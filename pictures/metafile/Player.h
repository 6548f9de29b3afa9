// The metafile player's insides (MetafilePlayer.h is its interface): a GDI
// device context emulated on a QPainter. The commands run by family, each
// family in a file of its own:
//
//   MetafilePlayer.cpp  set-up, the dispatcher, the target mapping
//   PlayState.cpp       mapping modes, window and viewport, world transform, saved states
//   PlayObjects.cpp     pens, brushes, raster operations, object selection
//   PlayClipping.cpp    clipping regions and paths
//   PlayPaths.cpp       the path bracket
//   PlayShapes.cpp      lines, curves, shapes, regions, gradients
//   PlayBitmaps.cpp     bitmap transfers
//   PlayText.cpp        fonts and text
//   PlayPlus.cpp        EMF+: GDI+'s transforms, saved states, shapes, images and text
#pragma once

#include "pictures/metafile/MetafilePlayer.h"
#include "pictures/metafile/MetafileScript.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <memory>
#include <vector>

namespace Metafile {

// The size fonts are built at; text is scaled from it to its logical size,
// so font sizes keep their precision whatever the units.
inline constexpr double FontEm = 256.0;

// How much a transform scales areas, as a length factor.
double ScaleOf(const QTransform& t);

// A command's box as a rectangle of positive size.
QRectF NormalizedBox(const TBox& box);

// Device coordinates as whole units, kept where QRegion can hold them.
int DeviceUnit(double v);

// The union of rects[from, to), merged pairwise so that the cost grows with
// n log n rather than n squared.
QRegion Union(const QList<QRect>& rects, qsizetype from, qsizetype to);

// A clipping area in device units: a region of whole units, as GDI keeps
// it, intersected with paths once paths or turned rectangles took part. The
// paths are intersected by the painter's own clipping, so a chain of
// intersections costs no path arithmetic.
struct TClip {
    QRegion Region = QRegion(-268435456, -268435456, 536870912, 536870912);
    QList<QPainterPath> Paths; // all of them intersect Region

    bool IsRegion() const { return Paths.isEmpty(); }
    int Elements() const;
    QPainterPath AsPath() const;
};

// Combines two clipping areas with an RGN_ mode.
TClip CombineClips(const TClip& a, const TClip& b, int mode);

class TPlayer {
public:
    TPlayer(const TScript& script, QPainter& painter, const TPlayTarget& target);
    void Play();

private:
    // The device context: what SaveDC saves and RestoreDC brings back.
    struct TState {
        int MapMode = MM_TEXT;
        QPointF WindowOrg, WindowExt{1, 1}, ViewportOrg, ViewportExt{1, 1};
        QTransform World;
        TRef<TPenDef> Pen{StockBlackPen};
        TRef<TBrushDef> Brush{StockWhiteBrush};
        TRef<TFontDef> Font{StockSystemFont};
        int BkMode = OPAQUE;
        QRgb BkColor = qRgb(255, 255, 255);
        QRgb TextColor = qRgb(0, 0, 0);
        std::uint32_t TextAlign = 0;
        int FillMode = ALTERNATE;
        int Rop2 = R2_COPYPEN;
        int CharExtra = 0;
        int JustifyExtra = 0;
        int JustifyBreaks = 0;
        int ArcDirection = AD_COUNTERCLOCKWISE;
        double MiterLimit = 10;
        int StretchMode = BLACKONWHITE;
        QPointF BrushOrg;
        QPointF Current; // the current position, logical
        // Clipping, device units: the clipping region and the meta region.
        bool Clipped = false;
        TClip Clip;
        bool MetaClipped = false;
        TClip MetaClip;
        std::uint64_t ClipSerial = 0; // tells one clipping apart from another
        // The path bracket, device units.
        bool InPath = false;
        QPainterPath Path;
        bool FigureOpen = false;
    };

    // What the mapping commands change, kept to undo a change GDI refuses.
    struct TMapping {
        int MapMode;
        QPointF WindowOrg, WindowExt, ViewportOrg, ViewportExt;
        QTransform World;
    };

    // A font built for one of the script's fonts, with its metrics at FontEm.
    struct TFontCache {
        QFont Font;
        double Ascent = 0, Descent = 0, AverageWidth = 0;
    };

    // Where glyphs of one text run land on the painter (PlayText.cpp).
    struct TTextLayout;

    // GDI+'s graphics state (EMF+): its world and page transforms, and the
    // clipping, which it shares with the device context.
    struct TPlusState {
        QTransform World;
        int PageUnit = UnitDisplay;
        double PageScale = 1;
    };
    struct TPlusSaved {
        std::uint32_t Id;
        TPlusState Plus;
        bool Clipped;
        TClip Clip;
    };

    const TScript& FScript;
    QPainter& FPainter;
    TPlayTarget FTarget;
    QTransform FPainterTransform; // the painter's transform on entry
    QTransform FDeviceToPainter;  // device units to the painter's device
    double FDeviceToTargetScale = 1;
    bool FRasterOps = false;      // the paint engine combines bit by bit (RasterOp modes)
    bool FBlendModes = false;     // the paint engine blends (Multiply, Lighten)
    qreal FPainterOpacity = 1;

    TState FState;
    std::vector<TState> FSavedStates;
    QTransform FLogicalToDevice;  // logical (world) units to device units
    double FPageSignX = 1, FPageSignY = 1; // -1 where the page mapping mirrors
    std::uint64_t FLastClipSerial = 0;
    std::uint64_t FAppliedClipSerial = 0; // the clipping the painter holds
    std::vector<std::unique_ptr<TFontCache>> FFontCache;
    QHash<quint64, QImage> FHatchImages;
    TPlusState FPlus;
    std::vector<TPlusSaved> FPlusSaved;

    // The dispatcher: each command to its family's Do.
    void Execute(const TCommand& command);

    // Mapping and state (PlayState.cpp).
    QTransform PageTransform(const TState& s, double* signX = nullptr, double* signY = nullptr) const;
    TMapping Mapping() const;
    void MappingChanged(const TMapping& previous);
    void UpdateMapping();
    bool ExtentsCount() const;
    QPointF ToDevice(const QPointF& p) const { return FLogicalToDevice.map(p); }
    void UseLogical(const QTransform& extra = QTransform());
    void UseDevice(const QTransform& extra = QTransform());
    void Do(const TSetMapMode& c);
    void Do(const TSetWindowOrg& c);
    void Do(const TSetWindowExt& c);
    void Do(const TSetViewportOrg& c);
    void Do(const TSetViewportExt& c);
    void Do(const TOffsetWindowOrg& c);
    void Do(const TOffsetViewportOrg& c);
    void Do(const TScaleWindowExt& c);
    void Do(const TScaleViewportExt& c);
    void Do(const TChangeWorldTransform& c);
    void Do(const TSaveDC& c);
    void Do(const TRestoreDC& c);
    void Do(const TSetBkMode& c);
    void Do(const TSetBkColor& c);
    void Do(const TSetPolyFillMode& c);
    void Do(const TSetRop2& c);
    void Do(const TSetArcDirection& c);
    void Do(const TSetMiterLimit& c);
    void Do(const TSetBrushOrg& c);

    // Objects (PlayObjects.cpp).
    bool MakePen(QPen& pen, double* userWidth = nullptr);
    QBrush MakeBrush(TRef<TBrushDef> index);
    QBrush HatchBrush(const TBrushDef& brush);
    QTransform PatternTransform() const;
    bool Rop2(QColor& color, QPainter::CompositionMode& mode) const;
    void Do(const TSelectPen& c);
    void Do(const TSelectBrush& c);
    void Do(const TSelectFont& c);
    void Do(const TSelectPalette& c);

    // Clipping (PlayClipping.cpp).
    TClip LogicalRect(const QRectF& rect) const;
    TClip RegionClip(const TRegionDef& region, bool logical) const;
    void CombineClip(const TClip& clip, int mode);
    void ClipChanged();
    void ApplyClip();
    void Do(const TIntersectClipRect& c);
    void Do(const TExcludeClipRect& c);
    void Do(const TOffsetClipRgn& c);
    void Do(const TSelectClipRegion& c);
    void Do(const TResetClip& c);
    void Do(const TSelectClipPath& c);
    void Do(const TSetMetaRgn& c);

    // Paths (PlayPaths.cpp).
    void AddToPath(const QPainterPath& logical, bool connect);
    void Do(const TBeginPath& c);
    void Do(const TEndPath& c);
    void Do(const TCloseFigure& c);
    void Do(const TAbortPath& c);
    void Do(const TFlattenPath& c);
    void Do(const TWidenPath& c);
    void Do(const TFillPath& c);
    void Do(const TStrokePath& c);
    void Do(const TStrokeAndFillPath& c);
    void DrawCurrentPath(bool fill, bool stroke);

    // Shapes (PlayShapes.cpp).
    void DrawPath(const QPainterPath& logical, bool fill, bool stroke);
    void Shape(const QPainterPath& logical);
    void Lines(const QPainterPath& logical, bool connect);
    QPainterPath Polyline(const TPoints& points, bool startAtCurrent) const;
    QPainterPath Bezier(const TPoints& points, bool startAtCurrent) const;
    QPainterPath PolyPoly(const TPolyPoly& parts, bool closed) const;
    enum class TArcKind { Arc, ArcTo, Chord, Pie };
    QPainterPath ArcPath(const TArcShape& arc, TArcKind kind, QPointF* endPoint = nullptr) const;
    QRectF InsideFrame(QRectF rect);
    static QPainterPath RegionPath(const TRegionDef& region);
    void FillRegionPath(const QPainterPath& path, const QBrush& brush);
    void Do(const TMoveTo& c);
    void Do(const TLineTo& c);
    void Do(const TPolyline& c);
    void Do(const TPolylineTo& c);
    void Do(const TPolygon& c);
    void Do(const TPolyPolygon& c);
    void Do(const TPolyPolyline& c);
    void Do(const TPolyBezier& c);
    void Do(const TPolyBezierTo& c);
    void Do(const TPolyDraw& c);
    void Do(const TRectangle& c);
    void Do(const TRoundRect& c);
    void Do(const TEllipse& c);
    void Do(const TArc& c);
    void Do(const TArcTo& c);
    void Do(const TChord& c);
    void Do(const TPie& c);
    void Do(const TAngleArc& c);
    void Do(const TSetPixel& c);
    void Do(const TFillRegion& c);
    void Do(const TFrameRegion& c);
    void Do(const TPaintRegion& c);
    void Do(const TInvertRegion& c);
    void Do(const TGradientFill& c);
    void GradientRectangles(const TGradient& g);
    void GradientTriangles(const TGradient& g);

    // Bitmaps (PlayBitmaps.cpp).
    void FillDest(const QRectF& dest, const QBrush& brush, QPainter::CompositionMode mode);
    void PatternBlit(const TBlit& blit, int rop, bool usesPattern);
    QTransform Placement(const TBlit& blit, QRectF& source) const;
    void Do(const TTransferBits& c);
    void Do(const TSetStretchBltMode& c);

    // Text (PlayText.cpp).
    const TFontCache& FontFor(TRef<TFontDef> index);
    bool LayOut(const TTextRun& run, TTextLayout& layout);
    void Advance(TTextLayout& layout, bool hasAdvances) const;
    void DrawGlyphs(const TTextRun& run, const TTextLayout& layout);
    void Do(const TTextOut& c);
    void Do(const TSetTextColor& c);
    void Do(const TSetTextAlign& c);
    void Do(const TSetTextCharExtra& c);
    void Do(const TSetTextJustification& c);

    // EMF+ (PlayPlus.cpp).
    double UnitFactor(int unit) const;
    QTransform PlusToDevice() const;
    QTransform PlusToTarget() const { return PlusToDevice() * FTarget.DeviceToTarget; }
    double WorldPerDevicePixel() const;
    void UsePlus(const QTransform& extra = QTransform());
    void FillWith(const QPainterPath& shape, const TPlusBrush& brush);
    QPainterPath TextShape(const TPlusText& text, double em) const;
    void Do(const TPlusFill& c);
    void Do(const TPlusStroke& c);
    void Do(const TPlusClear& c);
    void Do(const TPlusDrawImage& c);
    void Do(const TPlusDrawText& c);
    void Do(const TPlusWorldTransform& c);
    void Do(const TPlusPageTransform& c);
    void Do(const TPlusSave& c);
    void Do(const TPlusRestore& c);
    void Do(const TPlusBeginContainer& c);
    void Do(const TPlusClip& c);
    void Do(const TPlusResetClip& c);
    void Do(const TPlusOffsetClip& c);
};

} // namespace Metafile
