// Reduce: a picture brought down to fewer pixels by area averaging, and made
// grey. A print job embeds no more pixels than the paper takes; a larger
// picture is reduced first.
//
// Every pixel of a reduction is the mean of the part of the picture it
// covers, each source pixel weighted by how much of it lies inside. Across,
// Qt's smooth scaling does it (an area average in fixed point, fast), a band
// of rows at a time; down, the rows so reduced are averaged here, with the
// same weights to 1/16384. So rows come out one at a time, and a job can compress
// them as they come without ever holding the reduced copy: reducing a
// 96-megapixel photograph for a DVD wrap holds a few bands of rows, not the
// 113 MB of its reduced copy that Qt's scaling of the whole picture makes.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <vector>

// The grey level of a colour (Rec. 601 weights), the one rule for every grey
// a job makes: pictures, pens and brushes alike.
inline int GreyLevel(QRgb colour)
{
    return (77 * qRed(colour) + 150 * qGreen(colour) + 29 * qBlue(colour) + 128) >> 8;
}

inline QRgb GreyColour(QRgb colour)
{
    const int grey = GreyLevel(colour);
    return qRgba(grey, grey, grey, qAlpha(colour));
}

class TAreaReducer {
public:
    // Reduces part of image (within the image) to size, which is no larger
    // than part on either axis and not empty.
    TAreaReducer(const QImage& image, const QRect& part, QSize size);

    QSize Size() const { return FSize; }
    // The next row of the reduction: Size().width() premultiplied ARGB32
    // pixels, valid until the next call.
    const QRgb* NextRow();

private:
    // Down: the source rows each result row covers and their weights, in
    // fixed point.
    struct TRows {
        std::vector<int> First;      // first source row, by result row
        std::vector<int> Count;      // how many
        std::vector<quint16> Weight; // all result rows' weights, in turn
        std::vector<int> Offset;     // where each result row's weights start
    };
    static TRows Build(int source, int result);
    // Source row y of the part (from the top of the part), reduced across.
    const QRgb* ReducedRow(int y);

    const QImage& FImage;
    QRect FPart;
    QSize FSize;
    TRows FRows;
    int FNextRow = 0;
    QImage FBand;                 // source rows reduced across, in premultiplied ARGB32
    int FBandTop = 0;             // the first source row it holds
    std::vector<quint32> FSums;   // the result row being gathered, channel by channel
    std::vector<QRgb> FResult;
};

// The pixels a reduction gives.
enum class TPixels { Colour, Grey };

// part of image reduced to size (size equal to part's: the same pixels) as a
// whole picture: RGB32 for an opaque picture, premultiplied ARGB32 for one
// with alpha; grey, Grayscale8 or (with alpha) premultiplied ARGB32 of grey
// colours. Null when memory runs out.
QImage ReduceImage(const QImage& image, const QRect& part, QSize size, TPixels pixels);
