// Decoders the readers share: one format embedded in another (a DIB or PNG in
// an icon, JPEG or PNG in a bitmap, a TIFF preview in EPS, CCITT data in an
// OS/2 bitmap). Each works on bytes in memory, returns the picture at full
// resolution and raises the error of the format named by `format` (the short
// name of the file the user opened), never the embedded format's own. The
// decoders of large pictures tell `progress` how far they are, as the
// readers do (pictures/Readers.h). Those whose data may be lossy (JPEG, and
// DIB and TIFF, which can hold JPEG data) say so in their result's origin.
#pragma once

#include "pictures/Readers.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace Decoders {

// A device-independent bitmap of a bitmap file or icon: an info header
// (OS/2 1.x core header up to BITMAPV5HEADER) at headerPos in data, its
// colour table, and its pixels at pixelPos (or, when pixelPos < 0, right
// after the colour table). Decoded by the DIB decoder of Dib.h, which
// metafiles share.
struct TDibSource {
    QByteArrayView Data;
    qsizetype HeaderPos = 0;
    qint64 PixelPos = -1;
    // An icon or cursor image: the header's height counts the colour image and
    // the AND mask below it, a 32-bit image carries alpha, and the AND mask
    // makes pixels transparent.
    bool Icon = false;
};
TDecodedImage DecodeDib(const TDibSource& source, const QString& format);

// PNG through libpng, written straight into the final picture.
QImage DecodePng(QByteArrayView data, const QString& format, const TProgressFn& progress = {});

// Whether a JPEG's own data goes with its pixels (TPixelOrigin::Jpeg): the
// JPEG reader keeps a file's data where a PDF can carry it; formats that
// embed JPEG data need only know that the pixels are lossy.
enum class TJpegData : std::uint8_t { Drop, Keep };

// JPEG through libjpeg-turbo, written straight into the final picture;
// always lossy.
TDecodedImage DecodeJpeg(QByteArrayView data, const QString& format, const TProgressFn& progress = {},
                         TJpegData jpegData = TJpegData::Drop);

// TIFF through libtiff (first page); raw CCITT Group 3 fax data (no TIFF
// wrapper) is decoded by DecodeFaxG3. Lossy with JPEG compression (new or
// old style).
TDecodedImage DecodeTiff(QByteArrayView data, const QString& format, const TProgressFn& progress = {});

// CCITT Group 3 (T.4) data, lines separated by EOL codes, one-dimensional
// (Modified Huffman) or two-dimensional (Modified READ), either bit order.
// width > 0: every line must have that many pixels; width == 0: the length
// the first one-dimensionally coded lines agree on. rows > 0: exactly that
// many lines are decoded; rows == 0: every line up to the end of the data or
// the RTC. Damaged lines keep what they decoded. The result is Format_Mono
// with index 0 white and index 1 black.
QImage DecodeFaxG3(QByteArrayView data, int width, int rows, const QString& format);

// Runs of bytes as PackBits (Photoshop) and Alias/Wavefront RLA code them: a
// signed count byte, then one byte to repeat or bytes to copy; the two
// formats give the sign the opposite meaning.
enum class TRunCoding : std::uint8_t {
    PackBits, // n >= 0: n + 1 bytes copied; -127 to -1: the next byte 1 - n times; -128: nothing
    Rla,      // n >= 0: the next byte n + 1 times; n < 0: -n bytes copied
};
// Expands runs into exactly size bytes; false when the data ends first. Runs
// reaching past the end are cut there.
bool UnpackRuns(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst, std::size_t size, TRunCoding coding);

} // namespace Decoders
