// Finding the cutting frames of covers in a rendered page: the black
// one-pixel rectangles TCover::Draw puts around every picture. Shared by the
// cover tests (pages drawn on images) and the print tests (PDFs rasterised).
#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>

namespace CoverFrames {

// Every closed dark rectangle outline in the image, top to bottom, then left
// to right: a pixel is dark when its grey level is below threshold. A frame
// is found from its top-left corner: its top edge runs right and its left
// edge down as far as the pixels stay dark; a right edge and a bottom edge
// must then be dark all along, within slack pixels of where the top and left
// edges end (a rasteriser may round the four lines of a frame apart, so that
// two of them overshoot a corner or miss it). Dark runs that do not close into
// an outline of at least minSide pixels each way are passed over. The
// rectangles are in pixels: left() and right() are the columns of the left
// and right lines, top() and bottom() the rows of the top and bottom lines.
inline QList<QRect> FindFrames(const QImage& image, int threshold = 128, int minSide = 3, int slack = 0)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    auto dark = [&](int x, int y) { return grey.constScanLine(y)[x] < threshold; };
    auto darkColumn = [&](int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            if (!dark(x, y))
                return false;
        return true;
    };
    auto darkRow = [&](int y, int x0, int x1) {
        for (int x = x0; x <= x1; ++x)
            if (!dark(x, y))
                return false;
        return true;
    };
    QList<QRect> frames;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!dark(x, y))
                continue;
            bool inside = false;
            for (const QRect& f : frames)
                if (f.contains(x, y)) {
                    inside = true;
                    x = f.right();
                    break;
                }
            if (inside)
                continue;
            int r = x, b = y;
            while (r + 1 < w && dark(r + 1, y))
                ++r;
            while (b + 1 < h && dark(x, b + 1))
                ++b;
            if (r - x + 1 >= minSide + slack && b - y + 1 >= minSide + slack) {
                int right = -1, bottom = -1;
                for (int c = r; c >= r - slack && right < 0; --c)
                    if (darkColumn(c, y + slack, b - slack))
                        right = c;
                for (int d = b; d >= b - slack && bottom < 0; --d)
                    if (darkRow(d, x + slack, r - slack))
                        bottom = d;
                if (right >= 0 && bottom >= 0)
                    frames.append(QRect(QPoint(x, y), QPoint(right, bottom)));
            }
            x = r;
        }
    }
    return frames;
}

// The centres of a found frame's four lines, in pixels from the image's
// top-left corner (a pixel's centre is at its index + 0.5), measured across
// each line at its middle. A cutting line one printer pixel wide may come out
// of a coarser rasterisation a whole pixel wide and half a pixel off; its
// centre is where the paper is cut.
struct TFrameLines {
    double Left, Top, Right, Bottom;
};

inline TFrameLines FrameLines(const QImage& image, const QRect& frame, int threshold = 128)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    auto dark = [&](int x, int y) { return grey.constScanLine(y)[x] < threshold; };
    const int midX = frame.center().x(), midY = frame.center().y();
    int i = frame.left();
    while (i + 1 < frame.right() && dark(i + 1, midY))
        ++i;
    const double left = (frame.left() + i + 1) / 2.0;
    i = frame.right();
    while (i - 1 > frame.left() && dark(i - 1, midY))
        --i;
    const double right = (i + frame.right() + 1) / 2.0;
    i = frame.top();
    while (i + 1 < frame.bottom() && dark(midX, i + 1))
        ++i;
    const double top = (frame.top() + i + 1) / 2.0;
    i = frame.bottom();
    while (i - 1 > frame.top() && dark(midX, i - 1))
        --i;
    const double bottom = (i + frame.bottom() + 1) / 2.0;
    return {left, top, right, bottom};
}

// A cover's place on a printed page: its top edge Top centimetres below the
// corner the covers are placed from, 0.1 cm right of it, and its size (cm).
struct TCoverPlace {
    double Top, Width, Height;
};

// Where the centres of a cover's cutting lines belong on a page rasterised at
// rasterDpi, the corner given in raster pixels: a line one printer pixel wide
// lies just inside each edge of the cover.
inline TFrameLines TrueLines(QPointF corner, const TCoverPlace& place, int rasterDpi, int printerDpi)
{
    const double pxPerCm = rasterDpi / 2.54;
    const double halfLine = 0.5 * rasterDpi / printerDpi;
    return {corner.x() + 0.1 * pxPerCm + halfLine, corner.y() + place.Top * pxPerCm + halfLine,
            corner.x() + (0.1 + place.Width) * pxPerCm - halfLine,
            corner.y() + (place.Top + place.Height) * pxPerCm - halfLine};
}

// The farthest any of the lines found lies from its true place, in pixels.
inline double LinesOff(const TFrameLines& found, const TFrameLines& truth)
{
    return std::max({std::abs(found.Left - truth.Left), std::abs(found.Top - truth.Top),
                     std::abs(found.Right - truth.Right), std::abs(found.Bottom - truth.Bottom)});
}

// The lines found next to the true ones, for a test's log and messages.
inline QString LinesReport(int cover, const TFrameLines& found, const TFrameLines& truth)
{
    return QStringLiteral("cover %1: lines at %2 %3 %4 %5 px, true %6 %7 %8 %9")
        .arg(cover)
        .arg(found.Left, 0, 'f', 2)
        .arg(found.Top, 0, 'f', 2)
        .arg(found.Right, 0, 'f', 2)
        .arg(found.Bottom, 0, 'f', 2)
        .arg(truth.Left, 0, 'f', 2)
        .arg(truth.Top, 0, 'f', 2)
        .arg(truth.Right, 0, 'f', 2)
        .arg(truth.Bottom, 0, 'f', 2);
}

// A blank white canvas of the given size in pixels that reports the given
// resolution to the painter (logicalDpiX/Y), as a printer page would.
inline QImage Page(QSize size, int dpi, QImage::Format format = QImage::Format_Grayscale8)
{
    QImage page(size, format);
    page.fill(Qt::white);
    const int dotsPerMeter = qRound(dpi / 0.0254);
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    return page;
}

} // namespace CoverFrames
