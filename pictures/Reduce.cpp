#include "pictures/Reduce.h"

#include <algorithm>
#include <new>

namespace {

// Source rows reduced across at a time.
constexpr int BandRows = 128;

// Down, each result row's weights in fixed point: they add up to One. Each
// fits 16 bits, so that the sums of a row go four or eight to a vector
// instruction.
constexpr int WeightBits = 14;
constexpr quint32 One = 1u << WeightBits;

// Adds weight times every channel of a row to the sums, and the means the
// sums make: loops the compiler turns into vector instructions.
void Accumulate(quint32* __restrict sums, const uchar* __restrict row, std::size_t channels, quint16 weight)
{
    for (std::size_t i = 0; i < channels; ++i)
        sums[i] += quint32(weight) * quint16(row[i]);
}

void Means(uchar* __restrict out, const quint32* __restrict sums, std::size_t channels)
{
    for (std::size_t i = 0; i < channels; ++i)
        out[i] = uchar((sums[i] + One / 2) >> WeightBits);
}

} // namespace

TAreaReducer::TRows TAreaReducer::Build(int source, int result)
{
    // In units of 1/result of a source row, result row r covers
    // [r * source, (r + 1) * source) and source row i covers
    // [i * result, (i + 1) * result): each weight is the overlap, a whole
    // number, over source. In fixed point they are rounded so that they
    // still add up to exactly One: the last takes what is left.
    TRows rows;
    rows.First.resize(std::size_t(result));
    rows.Count.resize(std::size_t(result));
    rows.Offset.resize(std::size_t(result));
    for (int r = 0; r < result; ++r) {
        const qint64 from = qint64(r) * source, to = qint64(r + 1) * source;
        const int first = int(from / result);
        const int last = int((to + result - 1) / result) - 1;
        rows.First[std::size_t(r)] = first;
        rows.Count[std::size_t(r)] = last - first + 1;
        rows.Offset[std::size_t(r)] = int(rows.Weight.size());
        qint64 covered = 0; // so far, in units
        quint32 given = 0;  // so far, in fixed point
        for (int i = first; i <= last; ++i) {
            covered += std::min(to, qint64(i + 1) * result) - std::max(from, qint64(i) * result);
            const auto upTo = quint32((covered * One + source / 2) / source);
            rows.Weight.push_back(quint16(upTo - given));
            given = upTo;
        }
    }
    return rows;
}

TAreaReducer::TAreaReducer(const QImage& image, const QRect& part, QSize size)
    : FImage(image), FPart(part), FSize(size), FRows(Build(part.height(), size.height())),
      FBandTop(-BandRows)
{
    FSums.resize(std::size_t(size.width()) * 4);
    FResult.resize(std::size_t(size.width()));
}

const QRgb* TAreaReducer::ReducedRow(int y)
{
    if (y < FBandTop || y >= FBandTop + FBand.height()) {
        FBandTop = y;
        const int rows = std::min(BandRows, FPart.height() - y);
        // The band's lines of the picture as they stand, not copied.
        QImage lines(FImage.constScanLine(FPart.top() + y), FImage.width(), rows, FImage.bytesPerLine(),
                     FImage.format());
        lines.setColorTable(FImage.colorTable());
        QImage band = FPart.width() == FImage.width() ? lines : lines.copy(FPart.left(), 0, FPart.width(), rows);
        if (FSize.width() != FPart.width())
            band = band.scaled(FSize.width(), rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (band.format() != QImage::Format_RGB32)
            band.convertTo(QImage::Format_ARGB32_Premultiplied);
        // (A band of the picture's own lines, where nothing was to be done,
        // is read only while the picture lives: as long as the reducer.)
        if (band.isNull())
            throw std::bad_alloc();
        FBand = std::move(band);
    }
    return reinterpret_cast<const QRgb*>(FBand.constScanLine(y - FBandTop));
}

const QRgb* TAreaReducer::NextRow()
{
    const std::size_t y = std::size_t(FNextRow++);
    // At the part's own height every row is its own mean.
    if (FSize.height() == FPart.height())
        return ReducedRow(int(y));
    std::fill(FSums.begin(), FSums.end(), 0);
    const quint16* weight = FRows.Weight.data() + FRows.Offset[y];
    for (int k = 0; k < FRows.Count[y]; ++k)
        Accumulate(FSums.data(), reinterpret_cast<const uchar*>(ReducedRow(FRows.First[y] + k)), FSums.size(),
                   weight[k]);
    Means(reinterpret_cast<uchar*>(FResult.data()), FSums.data(), FSums.size());
    return FResult.data();
}

QImage ReduceImage(const QImage& image, const QRect& part, QSize size, TPixels pixels)
{
    const bool alpha = image.hasAlphaChannel();
    const bool grey = pixels == TPixels::Grey;
    const QImage::Format format = alpha  ? QImage::Format_ARGB32_Premultiplied
                                  : grey ? QImage::Format_Grayscale8
                                         : QImage::Format_RGB32;
    QImage result(size, format);
    if (result.isNull())
        return result;
    TAreaReducer reducer(image, part, size);
    for (int y = 0; y < size.height(); ++y) {
        const QRgb* row = reducer.NextRow();
        uchar* line = result.scanLine(y);
        if (format == QImage::Format_Grayscale8)
            std::transform(row, row + size.width(), line, [](QRgb p) { return uchar(GreyLevel(p)); });
        else if (grey)
            std::transform(row, row + size.width(), reinterpret_cast<QRgb*>(line), GreyColour);
        else
            std::copy(row, row + size.width(), reinterpret_cast<QRgb*>(line));
    }
    return result;
}
