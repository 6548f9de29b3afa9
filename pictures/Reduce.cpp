#include "pictures/Reduce.h"

#include <algorithm>

void TAreaReducer::TAxis::Build(int source, int result)
{
    // In units of 1/result of a source pixel, result pixel r covers
    // [r * source, (r + 1) * source) and source pixel i covers
    // [i * result, (i + 1) * result): every weight is a whole number.
    Total = quint32(source);
    First.resize(std::size_t(result));
    Count.resize(std::size_t(result));
    Offset.resize(std::size_t(result));
    Weight.clear();
    for (int r = 0; r < result; ++r) {
        const qint64 from = qint64(r) * source, to = qint64(r + 1) * source;
        const int first = int(from / result);
        const int last = int((to + result - 1) / result) - 1;
        First[std::size_t(r)] = first;
        Count[std::size_t(r)] = last - first + 1;
        Offset[std::size_t(r)] = int(Weight.size());
        for (int i = first; i <= last; ++i)
            Weight.push_back(quint32(std::min(to, qint64(i + 1) * result) - std::max(from, qint64(i) * result)));
    }
}

TAreaReducer::TAreaReducer(const QImage& image, const QRect& part, QSize size)
    : FImage(image), FPart(part), FSize(size)
{
    FX.Build(part.width(), size.width());
    FY.Build(part.height(), size.height());
    FRowSums.resize(std::size_t(size.width()) * 4);
    FSums.resize(FRowSums.size());
    FResult.resize(std::size_t(size.width()));
}

const QRgb* TAreaReducer::SourceRow(int y)
{
    const int line = FPart.top() + y;
    switch (FImage.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return reinterpret_cast<const QRgb*>(FImage.constScanLine(line)) + FPart.left();
    default:
        break;
    }
    // One line of the picture as it stands, converted.
    QImage source(FImage.constScanLine(line), FImage.width(), 1, FImage.bytesPerLine(), FImage.format());
    source.setColorTable(FImage.colorTable());
    FConverted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return reinterpret_cast<const QRgb*>(FConverted.constScanLine(0)) + FPart.left();
}

void TAreaReducer::SumRow(const QRgb* row, std::vector<quint64>& sums) const
{
    for (std::size_t x = 0; x < FResult.size(); ++x) {
        const QRgb* pixel = row + FX.First[x];
        const quint32* weight = FX.Weight.data() + FX.Offset[x];
        quint64 a = 0, r = 0, g = 0, b = 0;
        for (int k = 0; k < FX.Count[x]; ++k) {
            const QRgb p = pixel[k];
            const quint64 w = weight[k];
            a += w * qAlpha(p);
            r += w * qRed(p);
            g += w * qGreen(p);
            b += w * qBlue(p);
        }
        quint64* out = sums.data() + 4 * x;
        out[0] = a;
        out[1] = r;
        out[2] = g;
        out[3] = b;
    }
}

const QRgb* TAreaReducer::NextRow()
{
    // At the picture's own size every pixel is its own mean.
    if (FSize == FPart.size())
        return SourceRow(FNextRow++);
    const std::size_t y = std::size_t(FNextRow++);
    std::fill(FSums.begin(), FSums.end(), 0);
    const quint32* weight = FY.Weight.data() + FY.Offset[y];
    for (int k = 0; k < FY.Count[y]; ++k) {
        const int source = FY.First[y] + k;
        // Rows on the border between two result rows are summed once.
        if (source != FSummedRow) {
            SumRow(SourceRow(source), FRowSums);
            FSummedRow = source;
        }
        const quint64 w = weight[k];
        for (std::size_t i = 0; i < FSums.size(); ++i)
            FSums[i] += w * FRowSums[i];
    }
    const quint64 total = quint64(FX.Total) * FY.Total;
    const auto mean = [total](quint64 sum) { return int((sum + total / 2) / total); };
    for (std::size_t x = 0; x < FResult.size(); ++x) {
        const quint64* s = FSums.data() + 4 * x;
        FResult[x] = qRgba(mean(s[1]), mean(s[2]), mean(s[3]), mean(s[0]));
    }
    return FResult.data();
}

QImage ReduceImage(const QImage& image, const QRect& part, QSize size, EPixels pixels)
{
    const bool alpha = image.hasAlphaChannel();
    const bool grey = pixels == EPixels::Grey;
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
