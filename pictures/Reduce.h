// Reduce: a picture brought down to fewer pixels by area averaging, and made
// grey. A print job embeds no more pixels than the paper takes; a larger
// picture is reduced first.
//
// Every pixel of a reduction is the mean of the part of the picture it
// covers, each source pixel weighted exactly by how much of it lies inside
// (integer weights, no rounding until the end). Rows come out one at a time,
// so a job can compress them as they come without ever holding the reduced
// copy: reducing a 96-megapixel photograph for a DVD wrap holds a few rows,
// not the 113 MB of its reduced copy. Qt's smooth scaling averages areas too,
// but only into a whole new image.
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
    // One axis: the source pixels each result pixel covers and their
    // weights, which add up to the source's length for every result pixel.
    struct TAxis {
        std::vector<int> First;     // first source pixel, by result pixel
        std::vector<int> Count;     // how many
        std::vector<quint32> Weight; // all result pixels' weights, in turn
        std::vector<int> Offset;    // where each result pixel's weights start
        quint32 Total = 0;          // the source's length
        void Build(int source, int result);
    };
    const QRgb* SourceRow(int y);
    void SumRow(const QRgb* row, std::vector<quint64>& sums) const;

    const QImage& FImage;
    QRect FPart;
    QSize FSize;
    TAxis FX, FY;
    int FNextRow = 0;
    QImage FConverted;             // a source row in premultiplied ARGB32, where the picture is in another format
    std::vector<quint64> FRowSums; // one source row reduced across
    int FSummedRow = -1;           // the source row FRowSums holds
    std::vector<quint64> FSums;    // the result row being gathered
    std::vector<QRgb> FResult;
};

// The pixels a reduction gives.
enum class EPixels { Colour, Grey };

// part of image reduced to size (size equal to part's: the same pixels) as a
// whole picture: RGB32 for an opaque picture, premultiplied ARGB32 for one
// with alpha; grey, Grayscale8 or (with alpha) premultiplied ARGB32 of grey
// colours. Null when memory runs out.
QImage ReduceImage(const QImage& image, const QRect& part, QSize size, EPixels pixels);
