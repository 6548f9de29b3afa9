// Device-independent bitmaps as metafile records carry them: a BITMAPINFO
// (core or info header of any version, colour table or bit-field masks) and
// the pixel bits, 1 to 32 bits per pixel, uncompressed, RLE4/RLE8, bit
// fields, JPEG or PNG, bottom-up or top-down.
//
// The decoder is bounded: every size is checked against the data before it
// is used, the pixel count against the picture limit and, for RLE, against
// what the compressed bytes can plausibly describe, and every decoded bitmap
// is charged to the metafile's bitmap budget before it is allocated.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>

namespace Metafile {

struct TScript;

enum : std::uint32_t { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1, DIB_PAL_INDICES = 2 };

struct TDibRequest {
    QByteArrayView Info;     // BITMAPINFO: header and colour table (or masks)
    QByteArrayView Bits;     // pixel data
    std::uint32_t Usage = DIB_RGB_COLORS;
    const QList<QRgb>* Palette = nullptr; // logical palette for DIB_PAL_COLORS
    bool KeepAlpha = false;  // keep a 32-bit alpha channel (AlphaBlend), premultiplied
    bool KeepIndexed = false; // one-bit bitmaps stay Indexed8 (monochrome brushes and blits)
    int ScanLines = -1;      // number of scan lines present, -1 for all
};

struct TDibInfo {
    int Width = 0;
    int Height = 0;       // always positive
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = 0;
    std::uint32_t HeaderSize = 0;
    std::uint32_t ColorTableBytes = 0; // bytes after the header up to the bits, packed layout
};

// The top row, within a decoded band of `lines` scan lines that starts at
// scan line startScan, of a source rectangle given in DIB coordinates (whose
// origin is the lower-left corner of a bottom-up DIB).
inline double BandTop(const TDibInfo& info, std::int64_t startScan, std::int64_t lines, std::int64_t ySrc,
                      std::int64_t height)
{
    return static_cast<double>(info.TopDown ? ySrc - startScan : startScan + lines - ySrc - height);
}

// Reads the header of a BITMAPINFO; false when it is not one we know.
bool ReadDibInfo(QByteArrayView info, std::uint32_t usage, TDibInfo& out);

// Decodes a DIB. Returns a null image for a kind of bitmap that is not drawn
// (an unknown compression, a JPEG that Qt cannot read); raises the format's
// error for one that is damaged (bits missing, sizes that do not fit).
// The result is Format_RGB32 (ARGB32_Premultiplied with KeepAlpha when the
// bitmap has alpha, ARGB32 for RLE with skipped pixels, Indexed8 with
// KeepIndexed for one-bit bitmaps).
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
