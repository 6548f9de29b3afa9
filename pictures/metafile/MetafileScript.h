// The parsed form of a Windows metafile (WMF or EMF): a checked list of GDI
// drawing commands (MetafileCommands.h) and the objects they use, ready to
// be replayed onto any QPainter by the player (MetafilePlayer.h).
//
// Both parsers translate their records into this one vocabulary, so the
// player knows nothing of record layouts. Everything here has been checked
// when it was parsed: point ranges lie inside Points, object references
// inside their tables, transforms are finite and invertible, bitmaps are
// decoded. The player trusts it.
#pragma once

#include "pictures/metafile/MetafileCommands.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Metafile {

// Limits of what a metafile may hold. A file past one of them is refused.
inline constexpr std::size_t MaxRecords = 4u << 20;     // commands after parsing
inline constexpr std::size_t MaxPoints = 16u << 20;     // all points of all shapes
inline constexpr int MaxSaveDepth = 1024;               // nested SaveDC
inline constexpr std::int64_t MaxBitmapBytes = std::int64_t(1) << 30; // all decoded bitmaps together
inline constexpr int MaxPictureSide = 1000000;          // pixels at 96 dpi, either side

// Past this many path elements, a union, difference or exclusive-or of
// clipping paths is left undone: the arithmetic of paths grows faster than
// their size, and no drawing needs clipping that intricate.
inline constexpr int MaxClipElements = 1024;

// A transform that may safely be drawn with: finite, invertible, not
// absurdly small or large.
inline bool Usable(const QTransform& t)
{
    const double values[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : values)
        if (!std::isfinite(v) || std::abs(v) > 1e12)
            return false;
    const double det = t.determinant();
    return std::isfinite(det) && std::abs(det) > 1e-18;
}

// GDI constants the parsers and the player share.
enum TMapMode : int {
    MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5,
    MM_TWIPS = 6, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 }; // stretching modes
enum : std::uint32_t {
    TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24, TA_RTLREADING = 256
};
enum : std::uint32_t {
    ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4, ETO_GLYPH_INDEX = 0x10, ETO_RTLREADING = 0x80,
    ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200, ETO_PDY = 0x2000
};
enum : int {
    R2_BLACK = 1, R2_NOTMERGEPEN = 2, R2_MASKNOTPEN = 3, R2_NOTCOPYPEN = 4, R2_MASKPENNOT = 5,
    R2_NOT = 6, R2_XORPEN = 7, R2_NOTMASKPEN = 8, R2_MASKPEN = 9, R2_NOTXORPEN = 10, R2_NOP = 11,
    R2_MERGENOTPEN = 12, R2_COPYPEN = 13, R2_MERGEPENNOT = 14, R2_MERGEPEN = 15, R2_WHITE = 16
};
// Pen styles (low bits), end caps, joins and type.
enum : std::uint32_t {
    PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
    PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8, PS_STYLE_MASK = 0xF,
    PS_ENDCAP_ROUND = 0x000, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_ENDCAP_MASK = 0xF00,
    PS_JOIN_ROUND = 0x0000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000,
    PS_GEOMETRIC = 0x10000
};
enum : int { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6 };
enum : int {
    HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5
};
enum : std::uint8_t { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255 };

// A pen as CREATEPEN / EXTCREATEPEN define it.
struct TPenDef {
    std::uint32_t Style = PS_SOLID; // full style word: style, end cap, join, type
    double Width = 0;               // logical units; 0 is the one-pixel pen
    QRgb Color = 0xFF000000;
    std::vector<double> Dashes;     // PS_USERSTYLE entries, logical units
    bool Cosmetic = false;          // a pen of the one-pixel kind whatever its width
    bool FromExtPen = false;
};

// A brush: solid, null, hatched, or a bitmap pattern.
struct TBrushDef {
    int Style = BS_SOLID;
    QRgb Color = 0xFFFFFFFF;
    int Hatch = HS_HORIZONTAL;
    int Image = -1;         // Images index for pattern brushes
    bool Monochrome = false; // a one-bit pattern coloured with text and background colours
};

struct TFontDef {
    int Height = 0;
    int Width = 0;
    int Escapement = 0; // tenths of a degree, counter-clockwise
    int Orientation = 0;
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    std::uint8_t CharSet = DEFAULT_CHARSET;
    std::uint8_t PitchAndFamily = 0;
    QString Face;
    bool Stock = false; // a stock font: Height is in pixels at 96 dpi, not logical units
};

// A region as a set of rectangles (right and bottom exclusive).
struct TRegionDef {
    QList<QRect> Rects;
};

struct TPaletteDef {
    QList<QRgb> Colors;
};

// One text output.
struct TTextRun {
    QPoint Reference;
    std::uint32_t Options = 0;   // ETO_ flags
    QRectF Rect;                 // logical units, valid when HasRect
    bool HasRect = false;
    bool Wide = false;           // Utf16 holds the text; otherwise Bytes, in the font's charset
    QString Utf16;
    QByteArray Bytes;
    std::vector<std::int32_t> Dx; // advances in logical units, one per code unit or byte (may be empty)
    std::vector<std::int32_t> Dy; // vertical advances with ETO_PDY
};

// One bitmap transfer: a source image (or none for pattern/constant
// operations) drawn into a destination rectangle.
struct TBlit {
    QRectF Dest;            // logical x, y, width, height (width or height negative mirrors)
    bool DestInDevice = false; // width and height are device units (SetDIBitsToDevice)
    QRectF Source;          // pixels in Image, top-left origin
    int Image = -1;         // Images index, -1 for operations without source
    std::uint32_t Rop = 0x00CC0020; // ternary raster operation
    bool MonochromeSource = false;  // one-bit source coloured with text and background colours
    bool AlphaBlend = false;
    int ConstantAlpha = 255;
    bool SourceAlpha = false;       // AlphaBlend with per-pixel (premultiplied) alpha
    bool Transparent = false;       // TransparentBlt: TransparentColor is left out
    QRgb TransparentColor = 0;
    bool Parallelogram = false;     // PlgBlt: Corners gives the destination
    QPointF Corners[3];             // logical: upper-left, upper-right, lower-left
};

// A gradient fill: rectangles (horizontal or vertical) or triangles.
enum : int { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1, GRADIENT_FILL_TRIANGLE = 2 };
struct TGradient {
    struct TVertex {
        QPointF Point;
        QColor Color;
    };
    std::vector<TVertex> Vertices;
    std::vector<std::uint32_t> Indices; // 2 per rectangle or 3 per triangle
    int Mode = GRADIENT_FILL_RECT_H;
};

// EMF+ objects, resolved while parsing.

// GDI+ units (page units, pen widths, font sizes).
enum : int {
    UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5,
    UnitMillimeter = 6
};

// A shape, world units.
struct TPlusPath {
    QPainterPath Path;
};

// A brush: its Qt form in world units. A hatch is a pattern of device
// pixels; a path gradient paints only inside its boundary.
struct TPlusBrush {
    QBrush Brush;
    bool DevicePattern = false;
    bool Bounded = false;
    QPainterPath Boundary; // world units, when Bounded
};

// A pen: width, dashes, caps and joins, and its brush. Unit says what the
// width is measured in.
struct TPlusPen {
    QPen Pen;
    int Unit = UnitWorld;
    TPlusBrush Brush;
};

// A font: family, em size in Unit, GDI+ style bits (bold 1, italic 2,
// underline 4, strike-out 8).
struct TPlusFont {
    QString Family;
    double EmSize = 12;
    int Unit = UnitWorld;
    int Style = 0;
};

// A string: laid out in Layout (DrawString), or with a position for each
// character (DrawDriverString, Positions not empty).
struct TPlusText {
    QString Text;
    TPlusFont Font;
    TPlusBrush Brush;
    QRectF Layout;              // world units; an empty size means no wrapping and no clipping
    std::uint32_t FormatFlags = 0;
    int Align = 0;              // near, centre, far
    int LineAlign = 0;
    double Margin = 1.0 / 6.0;  // ems left free at each side of a line
    std::vector<QPointF> Positions;
    QTransform GlyphTransform;  // DrawDriverString's matrix
};

// An image drawn into a parallelogram of world units: upper-left,
// upper-right and lower-left corners of Source.
struct TPlusImageDraw {
    int Image = -1;
    bool Lossy = false; // the image's pixels come from lossy data (JPEG)
    QRectF Source; // pixels of Images[Image]
    QPointF Corners[3];
};

// Where the picture lies in device space and how large it is. A file that
// states no frame leaves Device empty, and its size on paper 0 unless it
// gives one (a WMF for the EMF copy it carries): the frame is then what the
// commands draw, measured by playing them once they are all parsed.
struct TFrame {
    QRectF Device;      // the picture's frame in device units
    double WidthMm = 0; // its size on paper
    double HeightMm = 0;
};

// The whole parsed metafile.
struct TScript {
    bool Enhanced = false;      // EMF semantics (else WMF)
    TFrame Frame;
    double DeviceDpiX = 96;     // device units per inch (the reference device)
    double DeviceDpiY = 96;
    QRectF InitialWindow;       // WMF: the initial window and viewport (device units)

    std::vector<TCommand> Commands;
    std::vector<QPoint> Points;
    std::vector<std::uint32_t> Counts;     // points of each polygon of TPolyPoly
    std::vector<std::uint8_t> PointTypes;  // PolyDraw's PT_ types
    std::vector<TPenDef> Pens;
    std::vector<TBrushDef> Brushes;
    std::vector<TFontDef> Fonts;
    std::vector<TRegionDef> Regions;
    std::vector<TPaletteDef> Palettes;
    std::vector<TTextRun> Texts;
    std::vector<TBlit> Blits;
    std::vector<TGradient> Gradients;
    std::vector<QImage> Images;
    std::int64_t ImageBytes = 0;
    // EMF+: its records and the device units its own device counts in.
    std::vector<TPlusPath> PlusPaths;
    std::vector<TPlusBrush> PlusBrushes;
    std::vector<TPlusPen> PlusPens;
    std::vector<TPlusText> PlusTexts;
    std::vector<TPlusImageDraw> PlusImages;
    double PlusDpiX = 96;
    double PlusDpiY = 96;

    // The table of T, which a TRef<T> indexes.
    template <class T>
    std::vector<T>& TableOf();
    template <class T>
    const std::vector<T>& TableOf() const
    {
        return const_cast<TScript*>(this)->TableOf<T>();
    }
    template <class T>
    const T& Get(TRef<T> ref) const
    {
        return TableOf<T>()[ref.Index];
    }
};

template <> inline std::vector<TPenDef>& TScript::TableOf<TPenDef>() { return Pens; }
template <> inline std::vector<TBrushDef>& TScript::TableOf<TBrushDef>() { return Brushes; }
template <> inline std::vector<TFontDef>& TScript::TableOf<TFontDef>() { return Fonts; }
template <> inline std::vector<TRegionDef>& TScript::TableOf<TRegionDef>() { return Regions; }
template <> inline std::vector<TPaletteDef>& TScript::TableOf<TPaletteDef>() { return Palettes; }
template <> inline std::vector<TTextRun>& TScript::TableOf<TTextRun>() { return Texts; }
template <> inline std::vector<TBlit>& TScript::TableOf<TBlit>() { return Blits; }
template <> inline std::vector<TGradient>& TScript::TableOf<TGradient>() { return Gradients; }
template <> inline std::vector<TPlusPath>& TScript::TableOf<TPlusPath>() { return PlusPaths; }
template <> inline std::vector<TPlusBrush>& TScript::TableOf<TPlusBrush>() { return PlusBrushes; }
template <> inline std::vector<TPlusPen>& TScript::TableOf<TPlusPen>() { return PlusPens; }
template <> inline std::vector<TPlusText>& TScript::TableOf<TPlusText>() { return PlusTexts; }
template <> inline std::vector<TPlusImageDraw>& TScript::TableOf<TPlusImageDraw>() { return PlusImages; }

// The stock objects every script starts with (indices into Pens, Brushes and
// Fonts), matching the GDI stock object numbers 0-8, 10-17.
enum : int {
    StockWhiteBrush = 0, StockLtGrayBrush = 1, StockGrayBrush = 2, StockDkGrayBrush = 3,
    StockBlackBrush = 4, StockNullBrush = 5, StockBrushCount = 6
};
enum : int { StockWhitePen = 0, StockBlackPen = 1, StockNullPen = 2, StockPenCount = 3 };
enum : int { StockSystemFont = 0, StockFixedFont = 1, StockVarFont = 2, StockFontCount = 3 };

// Puts the stock objects into an empty script.
void AddStockObjects(TScript& script);

} // namespace Metafile
