// JpegWriter: JPEG data for a print job, through libjpeg-turbo. Rows are
// compressed as they come (from a reduction, say), so the picture need never
// be held at the size it is compressed at; and a JPEG's own header is read
// to embed its data as it stands.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRgb>
#include <QSize>
#include <functional>
#include <optional>

// What a JPEG's header says, as a PDF needs it to carry the data.
struct TJpegHeader {
    QSize Size;
    int Components = 0; // 1 grey, 3 YCbCr
};

// The header of JPEG data that a PDF can carry as it stands (8-bit,
// Huffman-coded, grey or YCbCr); nothing for any other data, damaged data
// included.
std::optional<TJpegHeader> ReadJpegHeader(QByteArrayView data);

// The next row to compress: size.width() opaque pixels.
using TRowSource = std::function<const QRgb*()>;

// Baseline JPEG of size at quality (1 to 100): colour (YCbCr, chroma halved
// both ways, as cameras store it) or grey (GreyLevel of each pixel). Empty
// when memory runs out.
QByteArray EncodeJpeg(QSize size, bool grey, int quality, const TRowSource& nextRow);
