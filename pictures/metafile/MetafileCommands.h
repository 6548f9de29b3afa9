// The drawing commands of a parsed metafile, one type each, grouped by
// family: mapping and state, objects, clipping, paths, shapes, bitmaps and
// text, and the EMF+ family. The parsers emit them; the player runs each
// family in a file of its own. A family of records to come adds its variant
// to TCommand and its commands' Do overloads to the player.
//
// Coordinates are logical units as the records give them. Larger payloads
// (text runs, bitmap transfers, gradients, the objects) live in the script's
// tables, referred to by TRef.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRgb>
#include <QSize>
#include <QTransform>
#include <cstdint>
#include <variant>

namespace Metafile {

struct TPenDef;
struct TBrushDef;
struct TFontDef;
struct TRegionDef;
struct TPaletteDef;
struct TTextRun;
struct TBlit;
struct TGradient;
struct TPlusBrush;
struct TPlusPen;
struct TPlusText;
struct TPlusImageDraw;
struct TPlusPath;

// An entry of the script's table of T (TScript::Get finds it).
template <class T>
struct TRef {
    std::uint32_t Index = 0;
};

// A run of the script's points: [First, First + Count).
struct TPoints {
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
};

// A rectangle as a record gives it: its corners, not normalised.
struct TBox {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// ---------------------------------------------------------------------------
// Mapping and state

// How a new world transform combines with the one in force
// (ModifyWorldTransform's MWT_ modes; SetWorldTransform replaces).
enum class TWorldChange : std::uint8_t { Identity = 1, LeftMultiply = 2, RightMultiply = 3, Replace = 4 };

// An XFORM: the linear part and the translation, as the record stores them.
struct TXform {
    float M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
    QTransform Transform() const { return QTransform(M11, M12, M21, M22, Dx, Dy); }
};

// The factors of ScaleWindowExtEx and ScaleViewportExtEx.
struct TExtentScale {
    std::int32_t XNum = 1, XDenom = 1, YNum = 1, YDenom = 1;
};

struct TSetMapMode { int Mode; };
struct TSetWindowOrg { QPoint Origin; };
struct TSetWindowExt { QSize Extent; };
struct TSetViewportOrg { QPoint Origin; };
struct TSetViewportExt { QSize Extent; };
struct TOffsetWindowOrg { QPoint Offset; };
struct TOffsetViewportOrg { QPoint Offset; };
struct TScaleWindowExt { TExtentScale Scale; };
struct TScaleViewportExt { TExtentScale Scale; };
struct TChangeWorldTransform {
    TXform Xform;
    TWorldChange Change;
};
struct TSaveDC {};
struct TRestoreDC { int Levels; }; // saved states to go back: 1 is the last one saved
struct TSetBkMode { int Mode; };
struct TSetBkColor { QRgb Colour; };
struct TSetPolyFillMode { int Mode; };
struct TSetRop2 { int Rop; };
struct TSetArcDirection { int Direction; };
struct TSetMiterLimit { int Limit; };
struct TSetBrushOrg { QPoint Origin; };

using TStateCommand =
    std::variant<TSetMapMode, TSetWindowOrg, TSetWindowExt, TSetViewportOrg, TSetViewportExt, TOffsetWindowOrg,
                 TOffsetViewportOrg, TScaleWindowExt, TScaleViewportExt, TChangeWorldTransform, TSaveDC, TRestoreDC,
                 TSetBkMode, TSetBkColor, TSetPolyFillMode, TSetRop2, TSetArcDirection, TSetMiterLimit, TSetBrushOrg>;

// ---------------------------------------------------------------------------
// Objects (made and deleted while parsing; the player only selects them)

struct TSelectPen { TRef<TPenDef> Pen; };
struct TSelectBrush { TRef<TBrushDef> Brush; };
struct TSelectFont { TRef<TFontDef> Font; };
struct TSelectPalette { TRef<TPaletteDef> Palette; };

using TObjectCommand = std::variant<TSelectPen, TSelectBrush, TSelectFont, TSelectPalette>;

// ---------------------------------------------------------------------------
// Clipping

struct TIntersectClipRect { TBox Box; };
struct TExcludeClipRect { TBox Box; };
struct TOffsetClipRgn { QPoint Offset; };
struct TSelectClipRegion {
    TRef<TRegionDef> Region;
    int Mode;     // RGN_AND to RGN_COPY
    bool Logical; // the region is in logical units (WMF), else device units (EMF)
};
struct TResetClip {}; // back to no clipping region
struct TSelectClipPath { int Mode; };
struct TSetMetaRgn {};

using TClipCommand = std::variant<TIntersectClipRect, TExcludeClipRect, TOffsetClipRgn, TSelectClipRegion,
                                  TResetClip, TSelectClipPath, TSetMetaRgn>;

// ---------------------------------------------------------------------------
// Paths

struct TBeginPath {};
struct TEndPath {};
struct TCloseFigure {};
struct TAbortPath {};
struct TFlattenPath {};
struct TWidenPath {};
struct TFillPath {};
struct TStrokePath {};
struct TStrokeAndFillPath {};

using TPathCommand = std::variant<TBeginPath, TEndPath, TCloseFigure, TAbortPath, TFlattenPath, TWidenPath,
                                  TFillPath, TStrokePath, TStrokeAndFillPath>;

// ---------------------------------------------------------------------------
// Shapes

// The point types of PolyDraw; PT_CLOSEFIGURE may be added to a line or a
// Bézier point.
enum : std::uint8_t { PT_CLOSEFIGURE = 0x01, PT_LINETO = 0x02, PT_BEZIERTO = 0x04, PT_MOVETO = 0x06 };

// The ellipse an arc lies on, and the points its radials run to.
struct TArcShape {
    TBox Box;
    QPoint Start;
    QPoint End;
};

// Polygons or polylines of PolyPolygon and PolyPolyline: the point count of
// each in the script's Counts, [FirstCount, FirstCount + Polygons), their
// points one after the other from FirstPoint.
struct TPolyPoly {
    std::uint32_t FirstCount = 0;
    std::uint32_t Polygons = 0;
    std::uint32_t FirstPoint = 0;
};

struct TMoveTo { QPoint To; };
struct TLineTo { QPoint To; };
struct TPolyline { TPoints Points; };
struct TPolylineTo { TPoints Points; };
struct TPolygon { TPoints Points; };
struct TPolyPolygon { TPolyPoly Parts; };
struct TPolyPolyline { TPolyPoly Parts; };
struct TPolyBezier { TPoints Points; };   // 1 + 3n points
struct TPolyBezierTo { TPoints Points; }; // 3n points
struct TPolyDraw {
    TPoints Points;
    std::uint32_t FirstType; // the points' PT_ types in the script's PointTypes
};
struct TRectangle { TBox Box; };
struct TRoundRect {
    TBox Box;
    QSize Corner; // the corner ellipse's width and height
};
struct TEllipse { TBox Box; };
struct TArc { TArcShape Arc; };
struct TArcTo { TArcShape Arc; };
struct TChord { TArcShape Arc; };
struct TPie { TArcShape Arc; };
struct TAngleArc {
    QPoint Centre;
    std::int32_t Radius;
    float StartAngle; // degrees, counter-clockwise
    float SweepAngle;
};
struct TSetPixel {
    QPoint At;
    QRgb Colour;
};
struct TFillRegion {
    TRef<TRegionDef> Region;
    TRef<TBrushDef> Brush;
};
struct TFrameRegion {
    TRef<TRegionDef> Region;
    TRef<TBrushDef> Brush;
    QSize Frame; // the width of the vertical strokes and the height of the horizontal ones
};
struct TPaintRegion { TRef<TRegionDef> Region; };
struct TInvertRegion { TRef<TRegionDef> Region; };
struct TGradientFill { TRef<TGradient> Gradient; };

using TShapeCommand =
    std::variant<TMoveTo, TLineTo, TPolyline, TPolylineTo, TPolygon, TPolyPolygon, TPolyPolyline, TPolyBezier,
                 TPolyBezierTo, TPolyDraw, TRectangle, TRoundRect, TEllipse, TArc, TArcTo, TChord, TPie, TAngleArc,
                 TSetPixel, TFillRegion, TFrameRegion, TPaintRegion, TInvertRegion, TGradientFill>;

// ---------------------------------------------------------------------------
// Bitmaps

struct TTransferBits { TRef<TBlit> Blit; };
struct TSetStretchBltMode { int Mode; };

using TBitmapCommand = std::variant<TTransferBits, TSetStretchBltMode>;

// ---------------------------------------------------------------------------
// Text

struct TTextOut { TRef<TTextRun> Run; };
struct TSetTextColor { QRgb Colour; };
struct TSetTextAlign { std::uint32_t Align; };
struct TSetTextCharExtra { int Extra; };
struct TSetTextJustification {
    int Extra;  // logical units shared out among the breaks
    int Breaks; // break characters in the text
};

using TTextCommand = std::variant<TTextOut, TSetTextColor, TSetTextAlign, TSetTextCharExtra, TSetTextJustification>;

// ---------------------------------------------------------------------------
// EMF+ (GDI+ records): shapes are paths in world units, resolved with their
// brushes and pens while parsing; the player keeps GDI+'s own world and
// page transforms, and its clipping in the device context's.

// How a world transform change combines: replaced, reset, or the matrix
// applied before (Prepend) or after (Append) the one in force.
enum class TPlusWorld : std::uint8_t { Replace, Reset, Prepend, Append };

// GDI+ clipping combinations.
enum class TPlusCombine : std::uint8_t { Replace, Intersect, Union, Xor, Exclude, Complement };

struct TPlusFill {
    TRef<TPlusPath> Shape;
    TRef<TPlusBrush> Brush;
};
struct TPlusStroke {
    TRef<TPlusPath> Shape;
    TRef<TPlusPen> Pen;
};
struct TPlusClear { QRgb Colour; };
struct TPlusDrawImage { TRef<TPlusImageDraw> Draw; };
struct TPlusDrawText { TRef<TPlusText> Text; };
struct TPlusWorldTransform {
    TXform Matrix;
    TPlusWorld Change;
};
struct TPlusPageTransform {
    int Unit;
    float Scale;
};
struct TPlusSave { std::uint32_t Id; };
struct TPlusRestore { std::uint32_t Id; };   // Restore and EndContainer
struct TPlusBeginContainer {
    std::uint32_t Id;
    TXform Placement; // the container's source rectangle onto its destination (identity without rectangles)
};
struct TPlusClip {
    TRef<TPlusPath> Shape; // world units
    TPlusCombine Combine;
};
struct TPlusResetClip {};
struct TPlusOffsetClip { QPointF Offset; };
using TPlusCommand = std::variant<TPlusFill, TPlusStroke, TPlusClear, TPlusDrawImage, TPlusDrawText,
                                  TPlusWorldTransform, TPlusPageTransform, TPlusSave, TPlusRestore,
                                  TPlusBeginContainer, TPlusClip, TPlusResetClip, TPlusOffsetClip>;

// ---------------------------------------------------------------------------

using TCommand = std::variant<TStateCommand, TObjectCommand, TClipCommand, TPathCommand, TShapeCommand,
                              TBitmapCommand, TTextCommand, TPlusCommand>;

} // namespace Metafile
