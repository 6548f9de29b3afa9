// The WMF parser's insides: the record numbers and the parser, whose record
// families live in files of their own:
//
//   WmfParser.cpp   the headers, the records' dispatcher, mapping and state,
//                   clipping, escapes (an EMF copy in comments), the frame
//   WmfObjects.cpp  pens, brushes, fonts, palettes, regions, old bitmaps
//   WmfDrawing.cpp  shapes, bitmaps and text
//
// Record parameters are stored in the reverse order of the GDI call's
// arguments (y before x, bottom before top); every record is read through a
// TByteReader over its own bytes, so a record shorter than its fields raises
// the format's error instead of reading its neighbour.
#pragma once

#include "pictures/metafile/MetafileDib.h"
#include "pictures/metafile/MetafileParser.h"

#include "pictures/ByteReader.h"

namespace Metafile::Wmf {

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;

enum : std::uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

constexpr std::uint16_t MFCOMMENT = 0x000F;
constexpr std::uint32_t WmfcIdentifier = 0x43464D57; // "WMFC"

class TWmfParser {
public:
    explicit TWmfParser(QByteArrayView data) : FData(data), FBuilder(FScript, QStringLiteral("WMF")) {}

    TWmfScripts Parse();

private:
    QByteArrayView FData;
    TScript FScript;
    TScriptBuilder FBuilder;

    // The placeable header's box in its units per inch, when it has one.
    bool FPlaceable = false;
    QRect FPlaceableBox;
    int FPlaceableInch = 0;

    // The first window extent the records set, for files without a
    // placeable header.
    bool FHasWindowExt = false;
    QPoint FWindowExt;
    bool FDrawn = false; // a drawing record came before the window was known

    // Chunks of an EMF copy carried in MFCOMMENT escapes.
    QByteArray FEmbedded;
    std::uint32_t FEmbeddedSize = 0;
    bool FEmbeddedBroken = false;

    void ReadHeaders(TByteReader& r);
    void Record(std::uint16_t function, TByteReader& r, std::uint32_t words);
    TWmfScripts Finish();
    std::optional<TScript> EmbeddedCopy(const TFrame& frame) const;

    // The record families: each reads its own records and answers whether
    // the record was one of them. A further family goes into Record's list.
    using TFamily = bool (TWmfParser::*)(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool StateRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ObjectRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ClipRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool ShapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool BitmapRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool TextRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);
    bool EscapeRecord(std::uint16_t function, TByteReader& r, std::uint32_t words);

    // Fields and objects.
    static QPoint ReadPoint(TByteReader& r); // y, x
    static TBox ReadBox(TByteReader& r);     // bottom, right, top, left
    TPoints ReadPoints(TByteReader& r, std::uint32_t count);
    void WindowExtent(QPoint extent);
    void CreateObject(TScriptBuilder::TObject object);
    void CreatePen(TByteReader& r);
    void CreateBrush(TByteReader& r);
    void CreateDibPatternBrush(TByteReader& r);
    void CreatePatternBrush(TByteReader& r);
    void CreateFont(TByteReader& r);
    void CreatePalette(TByteReader& r);
    void CreateRegion(TByteReader& r);
    int Bitmap16(TByteReader& r, bool& monochrome);
    void PolyPolygon(TByteReader& r);
    void RegionPaint(std::uint16_t function, TByteReader& r);
    void Blit(std::uint16_t function, TByteReader& r, std::uint32_t words);
    void StretchDib(TByteReader& r);
    void SetDibToDevice(TByteReader& r);
    void TextOut(TByteReader& r);
    void ExtTextOut(TByteReader& r);
    void Escape(TByteReader& r);
};

// A brush that could not be made: GDI's default, black.
TBrushDef BlackBrush();

} // namespace Metafile::Wmf
