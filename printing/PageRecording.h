// TPageRecording: one page as a recording of drawing operations, for the
// preview and for a print job's pages.
//
// The page is a paint device of the paper's size in the printer's pixels that
// reports the printer's resolution, so code that measures its device (covers
// in centimetres, fonts in points) draws exactly as it would on the printer.
// Painting on it records every operation as it comes: rectangles, lines,
// paths, text and the painter's state stay vector operations, pictures are
// kept by reference (QImage and QPixmap share their pixels; nothing is copied
// or encoded), each with where its pixels came from when the drawing said so
// (DrawPixels). Replaying draws the operations on any painter, one recorded
// unit to one unit of the painter's coordinates, through a filter that may
// change their colours and how their pictures are drawn.
//
// QPicture is not used: its device reports a fixed resolution of its own, and
// it serialises every image it records (a 24-megapixel photograph would be
// copied and encoded at every preview).
#pragma once

#include "pictures/Graphic.h"

#include <QBrush>
#include <QImage>
#include <QPaintDevice>
#include <QPen>
#include <QPixmap>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class TRecordingEngine;

// A picture as the page recorded it.
struct TRecordedImage {
    QRectF Target;
    QImage Image; // shares the drawing's pixels
    QRectF Source;
    Qt::ImageConversionFlags Flags;
    std::optional<TPixelOrigin> Origin; // when the drawing said where the pixels came from
};

// What a replay does with the colours and pictures of a page. As it stands it
// draws them as recorded, telling the painter's device where each picture's
// pixels came from; a print job's builder makes them grey, or embeds the
// pictures its own way.
class TReplayFilter {
public:
    virtual ~TReplayFilter();

    virtual QPen Pen(const QPen& pen) const { return pen; }
    virtual QBrush Brush(const QBrush& brush) const { return brush; }
    virtual QPixmap Pixmap(const QPixmap& pixmap) const { return pixmap; }
    // Draws a recorded picture in the painter's current state.
    virtual void DrawImage(QPainter& painter, const TRecordedImage& image) const;
};

class TPageRecording : public QPaintDevice, public TPixelOriginSink {
public:
    // A blank page of paperSize device pixels at the given resolution.
    TPageRecording(QSize paperSize, int dpiX, int dpiY);
    ~TPageRecording() override;

    TPageRecording(const TPageRecording&) = delete;
    TPageRecording& operator=(const TPageRecording&) = delete;

    QPaintEngine* paintEngine() const override;
    void SetNextImageOrigin(const TPixelOrigin* origin) override { FNextOrigin = origin; }

    QSize PaperSize() const { return FPaperSize; }
    int DpiX() const { return FDpiX; }
    int DpiY() const { return FDpiY; }
    bool Empty() const;
    int OperationCount() const;

    // Draws the page on a painter in its current coordinates, through a
    // filter (none: as recorded). The painter's state is the same afterwards.
    void Replay(QPainter& painter) const;
    void Replay(QPainter& painter, const TReplayFilter& filter) const;

    // As Replay, for the screen: outputScale is the number of output pixels
    // per recorded pixel. A picture much larger than it comes out is drawn
    // from a smaller copy, made once and kept, at least proxyScale output
    // pixels per recorded pixel (so that later, smaller scales reuse it).
    void ReplayForDisplay(QPainter& painter, double outputScale, double proxyScale) const;

    // The pictures recorded, in order (sharing the recorded pixels).
    std::vector<TRecordedImage> RecordedImages() const;
    // Reduced copies made for display so far.
    int ProxyCount() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    friend class TRecordingEngine;
    friend class TPagePlayer;
    struct TOperation;
    struct TProxy;
    struct TDisplay {
        double OutputScale;
        double ProxyScale;
    };
    void Play(QPainter& painter, const TReplayFilter& filter, std::optional<TDisplay> display) const;
    // The copy of picture operation index to draw on the screen, or null
    // for the picture itself.
    const QImage* DisplayImage(std::size_t index, const QImage& picture, const QRectF& deviceTarget,
                               const QRectF& source, const TDisplay& display, QRectF& proxySource) const;

    QSize FPaperSize;
    int FDpiX, FDpiY;
    std::vector<TOperation> FOperations;
    const TPixelOrigin* FNextOrigin = nullptr;
    mutable std::vector<std::unique_ptr<TProxy>> FProxies; // by operation index, made on demand
    mutable std::unique_ptr<TRecordingEngine> FEngine;
};
