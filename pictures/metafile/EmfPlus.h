// EMF+ (the GDI+ records an EMF carries in its comments): the record and
// object numbers, and the parser that translates the records into the
// script's EMF+ commands. Its files:
//
//   EmfPlusParser.cpp   the records: state, clipping, fills, outlines, images, text
//   EmfPlusObjects.cpp  the object table: brushes, pens, paths, regions,
//                       images, fonts and string formats
//
// GDI+ plays a file that holds EMF+ records from those alone: its GDI
// records are the fallback for programs without GDI+, except those after a
// GetDC record, which draw up to the next EMF+ record. The EMF parser asks
// GdiDraws() which of its records count.
//
// A damaged EMF+ stream (a record that does not fit, an object that does not
// hold together) raises TPlusDamaged, and the whole file is then parsed
// again from its GDI records alone.
#pragma once

#include "pictures/metafile/MetafileParser.h"

#include "pictures/ByteReader.h"
#include "pictures/Graphic.h"

#include <array>
#include <variant>

namespace Metafile::EmfPlus {

constexpr std::uint32_t CommentSignature = 0x2B464D45; // "EMF+"

enum : std::uint16_t {
    Header = 0x4001, EndOfFile = 0x4002, Comment = 0x4003, GetDC = 0x4004, Object = 0x4008,
    Clear = 0x4009, FillRects = 0x400A, DrawRects = 0x400B, FillPolygon = 0x400C, DrawLines = 0x400D,
    FillEllipse = 0x400E, DrawEllipse = 0x400F, FillPie = 0x4010, DrawPie = 0x4011, DrawArc = 0x4012,
    FillRegion = 0x4013, FillPath = 0x4014, DrawPath = 0x4015, FillClosedCurve = 0x4016,
    DrawClosedCurve = 0x4017, DrawCurve = 0x4018, DrawBeziers = 0x4019, DrawImage = 0x401A,
    DrawImagePoints = 0x401B, DrawString = 0x401C, Save = 0x4025, Restore = 0x4026,
    BeginContainer = 0x4027, BeginContainerNoParams = 0x4028, EndContainer = 0x4029,
    SetWorldTransform = 0x402A, ResetWorldTransform = 0x402B, MultiplyWorldTransform = 0x402C,
    TranslateWorldTransform = 0x402D, ScaleWorldTransform = 0x402E, RotateWorldTransform = 0x402F,
    SetPageTransform = 0x4030, ResetClip = 0x4031, SetClipRect = 0x4032, SetClipPath = 0x4033,
    SetClipRegion = 0x4034, OffsetClip = 0x4035, DrawDriverString = 0x4036, StrokeFillPath = 0x4037,
};

enum : int {
    ObjectBrush = 1, ObjectPen = 2, ObjectPath = 3, ObjectRegion = 4, ObjectImage = 5, ObjectFont = 6,
    ObjectStringFormat = 7,
};

// Record flags.
enum : std::uint16_t {
    FlagColour = 0x8000,     // S: the brush is an ARGB colour, not an object
    FlagShortPoints = 0x4000, // C: points and rectangles as 16-bit integers
    FlagRelative = 0x0800,   // P: points relative to the one before
    FlagClosed = 0x2000,     // L (DrawLines): the last point joins the first
    FlagWinding = 0x2000,    // W (FillClosedCurve): the winding fill rule
    FlagAppend = 0x2000,     // A: the matrix applies after the world transform
    FlagContinued = 0x8000,  // Object: more of the object follows in the next records
};

// The object table's size, and what continued objects may gather.
inline constexpr int ObjectSlots = 64;
inline constexpr std::uint32_t MaxObjectBytes = 256u << 20;
// The characters of one string drawn: text is drawn as outlines, and no
// cover holds a string longer than this.
inline constexpr std::uint32_t MaxStringChars = 65536;
// Combinations of region shapes in one file: the arithmetic of paths is
// slow, and past this the rest of a region's tree keeps its first shapes.
inline constexpr int MaxRegionCombinations = 4096;

struct TPlusDamaged {};

// A region: a shape, or the whole plane.
struct TRegion {
    TRef<TPlusPath> Shape;
    bool Infinite = false;
};

struct TImageObject {
    int Image = -1;     // the script's image, -1 for one that is not drawn
    bool Lossy = false; // its pixels come from lossy data (JPEG)
};

struct TStringFormat {
    std::uint32_t Flags = 0;
    int Align = 0;
    int LineAlign = 0;
    double Margin = 1.0 / 6.0;
};

class TPlusParser {
public:
    explicit TPlusParser(TScriptBuilder& builder) : FBuilder(builder) {}

    // The records of one comment (after its "EMF+" signature).
    void Records(QByteArrayView data);
    // Whether the EMF record now being read draws: always before an EMF+
    // header, then only after GetDC up to the next EMF+ record.
    bool GdiDraws() const { return !FStarted || FGdiWindow; }

private:
    using TObject = std::variant<std::monostate, TRef<TPlusBrush>, TRef<TPlusPen>, TRef<TPlusPath>, TRegion,
                                 TImageObject, TPlusFont, TStringFormat>;

    TScriptBuilder& FBuilder;
    std::array<TObject, ObjectSlots> FObjects;
    bool FStarted = false;
    bool FGdiWindow = false;
    bool FEnded = false;
    std::size_t FElements = 0; // path elements kept
    int FCombinations = 0;     // region shapes combined
    // An object arriving in pieces.
    int FPendingSlot = -1;
    std::uint16_t FPendingFlags = 0;
    std::uint32_t FPendingTotal = 0;
    QByteArray FPendingData;

    [[noreturn]] static void Damaged() { throw TPlusDamaged{}; }
    // The object in a slot when it is a T.
    template <class T>
    const T* ObjectAs(std::uint32_t slot) const
    {
        return slot < ObjectSlots ? std::get_if<T>(&FObjects[slot]) : nullptr;
    }
    void Record(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    void ReadHeader(TByteReader& r);
    template <class T>
    void Add(T command) { FBuilder.Add(TPlusCommand{std::move(command)}); }

    // Records (EmfPlusParser.cpp).
    bool StateRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    bool ClipRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    bool FillRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    bool DrawRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    bool ImageRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    bool TextRecord(std::uint16_t type, std::uint16_t flags, TByteReader& r);
    std::optional<TRef<TPlusBrush>> BrushOf(std::uint16_t flags, std::uint32_t value);
    std::optional<TRef<TPlusPen>> PenOf(std::uint32_t slot) const;
    void Fill(const QPainterPath& shape, std::uint16_t flags, std::uint32_t brush);
    void Stroke(const QPainterPath& shape, std::uint32_t slot);
    TRef<TPlusPath> KeepPath(QPainterPath path);
    void CountElements(const QPainterPath& path);

    // Objects (EmfPlusObjects.cpp).
    void ObjectRecord(std::uint16_t flags, TByteReader& r);
    void MakeObject(int slot, int type, TByteReader& r);
    TPlusBrush ReadBrush(TByteReader& r);
    TPlusBrush ReadTextureBrush(TByteReader& r);
    TPlusBrush ReadPathGradient(TByteReader& r);
    QPainterPath ReadBoundary(TByteReader& r, bool isPath);
    TPlusBrush ReadLinearGradient(TByteReader& r);
    TPlusPen ReadPen(TByteReader& r);
    QPainterPath ReadPath(TByteReader& r);
    TRegion ReadRegion(TByteReader& r);
    QPainterPath RegionNode(TByteReader& r, int depth, bool& infinite);
    TImageObject ReadImage(TByteReader& r);
    TDecodedImage ReadBitmap(TByteReader& r);
    TPlusFont ReadFont(TByteReader& r);
    TStringFormat ReadStringFormat(TByteReader& r);
};

// Fields as EMF+ records store them (EmfPlusParser.cpp).
QRectF ReadRect(TByteReader& r, bool shortForm);         // x, y, width, height
QPointF ReadPointF(TByteReader& r);
std::vector<QPointF> ReadPointList(TByteReader& r, std::uint32_t count, std::uint16_t flags);
QTransform ReadMatrix(TByteReader& r);                   // six floats, checked finite
TXform XformOf(const QTransform& t);
float ReadFloat(TByteReader& r);                         // checked finite

// Shapes as GDI+ builds them.
QPainterPath CardinalSpline(const std::vector<QPointF>& points, double tension, bool closed, std::size_t offset = 0,
                            std::size_t segments = SIZE_MAX);
QPainterPath BezierPath(const std::vector<QPointF>& points);
QPainterPath ArcShape(const QRectF& box, double start, double sweep, bool pie, bool moveTo = true);

} // namespace Metafile::EmfPlus
