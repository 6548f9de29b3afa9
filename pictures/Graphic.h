// TGraphic: a picture as a slot holds it. It reports its size in pixels and
// draws itself stretched into any rectangle of any QPainter: the screen, a
// printer, a PDF, an image or a page recording. Raster pictures draw their
// image; vector pictures (metafiles) replay their drawing, so they stay
// vectors on a printer.
//
// A print job embeds pixels by where they came from: pixels decoded from
// lossless data stay lossless, and a JPEG file's own data can go into the
// job as it is. So every image a picture draws carries its TPixelOrigin to
// the device (DrawPixels), and a device that cares (a job's pages, the
// preview's recording) takes it along.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

class QPainter;

// Where a picture's pixels came from, as far as a print job needs to know.
struct TPixelOrigin {
    // Decoded from lossy compressed data (JPEG, in a file of its own or in
    // another format): a job may compress them lossily again. Pixels from
    // lossless data are embedded losslessly.
    bool Lossy = false;
    // The file's own JPEG data, where a PDF can carry it as it stands and it
    // shows what the picture's pixels show: 8-bit Huffman-coded, grey or
    // YCbCr, without a colour profile or with an sRGB one, decoded without a
    // warning. Empty otherwise. Shared, never copied: it costs the file's
    // size once.
    QByteArray Jpeg;
};

// Pixels decoded from a file, and where they came from.
struct TDecodedImage {
    QImage Image;
    TPixelOrigin Origin;
};

// A paint device that wants to know where the pixels drawn on it came from.
// DrawPixels names the origin just before the painter hands the image to the
// device's engine, and takes it back just after.
class TPixelOriginSink {
public:
    virtual ~TPixelOriginSink();
    // The origin of the image the painter draws next, or null.
    virtual void SetNextImageOrigin(const TPixelOrigin* origin) = 0;
};

// As QPainter::drawImage(target, image, source), telling the canvas's device
// where the pixels came from when it wants to know.
void DrawPixels(QPainter& canvas, const QRectF& target, const QImage& image, const QRectF& source,
                const TPixelOrigin& origin);

class TGraphic {
public:
    virtual ~TGraphic();

    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Draws the whole picture stretched to fill rect exactly (right and bottom
    // edges exclusive), whatever its own proportions. A rectangle without area
    // draws nothing. Raises EError when the picture cannot be drawn.
    virtual void Draw(QPainter& canvas, const QRect& rect) const = 0;

    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

protected:
    TGraphic() = default;
};

// A raster picture: one QImage at the picture's full resolution, and where
// its pixels came from (by default, lossless data).
class TRasterGraphic final : public TGraphic {
public:
    explicit TRasterGraphic(QImage image, TPixelOrigin origin = {});
    explicit TRasterGraphic(TDecodedImage decoded);

    int Width() const override { return FImage.width(); }
    int Height() const override { return FImage.height(); }
    void Draw(QPainter& canvas, const QRect& rect) const override;

    const QImage& Image() const { return FImage; }
    const TPixelOrigin& Origin() const { return FOrigin; }

private:
    QImage FImage;
    TPixelOrigin FOrigin;
};
