// The EMF parser's insides: the record numbers and the parser, whose
// record families live in files of their own:
//
//   EmfParser.cpp   the header, the records' dispatcher, mapping and state,
//                   clipping, paths, the frame
//   EmfObjects.cpp  pens, brushes, fonts, palettes and their selection
//   EmfDrawing.cpp  shapes, bitmaps and text
//
// Every record is at least 8 bytes, a multiple of 4 and inside the file;
// every field is read through a TByteReader over the record's own bytes, and
// offsets to bitmaps and strings are checked against the record.
#pragma once

#include "pictures/metafile/EmfPlus.h"
#include "pictures/metafile/MetafileDib.h"
#include "pictures/metafile/MetafileParser.h"

#include "pictures/ByteReader.h"

#include <optional>

namespace Metafile::Emf {

constexpr std::uint32_t EmfSignature = 0x464D4520; // " EMF"

enum : std::uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23, EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27, EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41, EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46, EMR_PIE = 47,
    EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_LINETO = 54, EMR_ARCTO = 55, EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58, EMR_BEGINPATH = 59, EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66, EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70, EMR_FILLRGN = 71, EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93, EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96, EMR_POLYTEXTOUTW = 97, EMR_SMALLTEXTOUT = 108,
    EMR_ALPHABLEND = 114, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118, EMR_SETTEXTJUSTIFICATION = 120,
};

// Object indexes with this bit name a stock object.
constexpr std::uint32_t StockFlag = 0x80000000u;

// The stock objects by their number.
enum : std::uint32_t {
    WHITE_BRUSH = 0, NULL_BRUSH = 5, WHITE_PEN = 6, NULL_PEN = 8, OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19
};

constexpr std::uint8_t AC_SRC_ALPHA = 1; // AlphaBlend: the source has per-pixel alpha

// Fields as EMF records store them.
QPoint ReadPoint(TByteReader& r);   // POINTL: x, y
TBox ReadBox(TByteReader& r);       // RECTL: left, top, right, bottom
TArcShape ReadArc(TByteReader& r);  // the ellipse's box, then the start and end points

class TEmfParser {
public:
    // withPlus: EMF+ records are played, and the GDI records they replace
    // are not (see EmfPlus.h).
    TEmfParser(QByteArrayView data, bool withPlus) : FData(data), FBuilder(FScript, QStringLiteral("EMF"))
    {
        if (withPlus)
            FPlus.emplace(FBuilder);
    }

    TScript Parse();

private:
    QByteArrayView FData;
    TScript FScript;
    TScriptBuilder FBuilder;
    QByteArrayView FRecord; // the record being parsed, header included
    TBox FBounds;           // the header's bounds (device units) and frame (0.01 mm)
    TBox FFrame;
    std::optional<EmfPlus::TPlusParser> FPlus;

    [[noreturn]] void Fail() const { FBuilder.Fail(); }
    std::uint32_t ReadHeader(TByteReader& file);
    void ReadResolution(std::int32_t deviceX, std::int32_t deviceY, std::int32_t mmX, std::int32_t mmY,
                        double micronsX, double micronsY);
    void Record(std::uint32_t type, TByteReader& r);
    void Comment(TByteReader& r);
    void Finish();

    // The record families: each reads its own records and answers whether
    // the record was one of them. A family of its own (EMF+ comments, say)
    // goes into Record's list.
    using TFamily = bool (TEmfParser::*)(std::uint32_t type, TByteReader& r);
    bool StateRecord(std::uint32_t type, TByteReader& r);
    bool ObjectRecord(std::uint32_t type, TByteReader& r);
    bool ClipRecord(std::uint32_t type, TByteReader& r);
    bool PathRecord(std::uint32_t type, TByteReader& r);
    bool ShapeRecord(std::uint32_t type, TByteReader& r);
    bool BitmapRecord(std::uint32_t type, TByteReader& r);
    bool TextRecord(std::uint32_t type, TByteReader& r);

    // Fields.
    // [offset, offset + size) of the current record, checked.
    QByteArrayView Section(std::uint64_t offset, std::uint64_t size) const;
    QImage RecordDib(std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits, std::uint32_t cbBits,
                     std::uint32_t usage, bool keepAlpha = false, bool keepIndexed = false, int scanLines = -1,
                     Dib::THeader* info = nullptr);
    TXform ReadXform(TByteReader& r) const;
    TPoints ReadPoints(TByteReader& r, std::uint32_t count, bool shortPoints);
    TRef<TRegionDef> ReadRegion(TByteReader& r, std::uint32_t size);

    // Objects.
    void CreateAt(std::uint32_t index, TScriptBuilder::TObject object);
    std::optional<TRef<TBrushDef>> ResolveBrush(std::uint32_t index) const;
    void SelectObject(std::uint32_t index);
    void SelectStockObject(std::uint32_t stock);
    void CreatePen(TByteReader& r);
    void ExtCreatePen(TByteReader& r);
    void CreatePatternBrush(std::uint32_t type, TByteReader& r);
    void CreateFont(TByteReader& r);

    // Drawing.
    template <class TCommandOf>
    void Poly(TByteReader& r, bool shortPoints);
    template <class TCommandOf>
    void PolyPoly(TByteReader& r, bool shortPoints);
    void PolyDraw(TByteReader& r, bool shortPoints);
    void AngleArc(TByteReader& r);
    void RegionPaint(std::uint32_t type, TByteReader& r);
    void SelectClipRegion(TByteReader& r);
    void ChangeWorldTransform(std::uint32_t type, TByteReader& r);
    void Gradient(TByteReader& r);
    void Bitblt(std::uint32_t type, TByteReader& r);
    void BlitImage(std::uint32_t type, TBlit& blit, QImage image, QPoint source, QSize sourceSize,
                   QTransform xform, const std::uint32_t (&mask)[5]);
    void DibBits(std::uint32_t type, TByteReader& r);
    void Text(TByteReader& r, bool wide, bool emrTextOnly = false);
    void SmallText(TByteReader& r);
};

} // namespace Metafile::Emf
