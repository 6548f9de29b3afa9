// Device-independent bitmaps as metafile records carry them: a BITMAPINFO
// (header, colour table or bit-field masks) and the pixel bits, apart or in
// one packed block, read as GDI reads them when it plays the record. The
// pixels are decoded by the DIB decoder bitmap files share (Dib.h), with the
// metafile's own needs: skipped RLE pixels transparent, RLE data cut short
// drawn as far as it goes, colour tables of palette indexes, and one budget
// for all the metafile's bitmaps.
#pragma once

#include "pictures/readers/Dib.h"

#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace Metafile {

struct TScript;

// What a BITMAPINFO's colour table holds.
enum : std::uint32_t { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1, DIB_PAL_INDICES = 2 };

// The header of a record's BITMAPINFO; nullopt when it is not one.
std::optional<Dib::THeader> ReadDibHeader(QByteArrayView info);

// Where the bits start in a packed DIB (header, masks and colour table
// first): as GDI counts the colour table of the given usage.
std::uint64_t PackedBitsOffset(const Dib::THeader& header, std::uint32_t usage);

// The top row, within a decoded band of `lines` scan lines that starts at
// scan line startScan, of a source rectangle given in DIB coordinates (whose
// origin is the lower-left corner of a bottom-up DIB).
inline double BandTop(const Dib::THeader& header, std::int64_t startScan, std::int64_t lines, std::int64_t ySrc,
                      std::int64_t height)
{
    return static_cast<double>(header.TopDown ? ySrc - startScan : startScan + lines - ySrc - height);
}

struct TDibRequest {
    QByteArrayView Info;     // BITMAPINFO: header and colour table (or masks)
    QByteArrayView Bits;     // pixel data
    std::uint32_t Usage = DIB_RGB_COLORS;
    const QList<QRgb>* Palette = nullptr; // logical palette for DIB_PAL_COLORS
    bool KeepAlpha = false;  // keep a 32-bit alpha channel (AlphaBlend), premultiplied
    bool KeepIndexed = false; // one-bit bitmaps stay Indexed8 (monochrome brushes and blits)
    int ScanLines = -1;      // number of scan lines present, -1 for all
};

// Decodes a DIB. Returns a null image for a bitmap that is not drawn (an
// unknown compression, a JPEG or PNG that does not decode, no scan lines);
// raises the format's error for one that is damaged (bits missing, sizes
// that do not fit). The result is Format_RGB32 (ARGB32_Premultiplied with
// KeepAlpha when the bitmap has alpha, ARGB32 for RLE, whose skipped pixels
// are transparent, Indexed8 with KeepIndexed for one-bit bitmaps).
QImage DecodeDib(const TDibRequest& request, TScript& script, const QString& format);

// A packed DIB (header, colour table and bits in one block, as WMF records
// hold them).
QImage DecodePackedDib(QByteArrayView packed, std::uint32_t usage, TScript& script, const QString& format,
                       bool keepIndexed = false, const QList<QRgb>* palette = nullptr);

// Charges an image of the given size to the script's bitmap budget; raises
// the too-large error past it.
void ChargeBitmap(TScript& script, const QString& format, std::int64_t width, std::int64_t height,
                  std::int64_t bytesPerPixel);

} // namespace Metafile
