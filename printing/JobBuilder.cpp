/*
 * Turns recorded pages into a PDF in a temporary file, or draws them on a printer's own device.
 * Both ways replay each page through one filter, which greys pens, brushes and pictures when the
 * job asks for it and decides for each picture whether it goes in as JPEG, reduced or as recorded.
 * For a PDF the JPEG data takes a detour: the pages are drawn with placeholders, the data is
 * collected beside them, and a second file is made from the two once the first is complete.
 * Failures while drawing become a text, which one way returns and the other raises.
 */
#include "printing/JobBuilder.h"

#include "base/Error.h"
#include "pictures/JpegWriter.h"
#include "pictures/Reduce.h"
#include "printing/PdfImages.h"

#include <QCoreApplication>
#include <QGradient>
#include <QLineF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryFile>
#include <cmath>
#include <new>

namespace {

// Pixels compressed again (reduced, converted, or from data a PDF cannot
// carry as it stands).
constexpr int JpegQuality = 95;

QColor Grey(const QColor& colour)
{
    return QColor::fromRgba(GreyColour(colour.rgba()));
}

// The same picture in grey, as large as it is.
QImage GreyImage(const QImage& image)
{
    // A null result is taken as a lack of memory. The exception travels up through the replay to
    // Failure, which words it for the user.
    QImage grey = ReduceImage(image, image.rect(), image.size(), TPixels::Grey);
    if (grey.isNull())
        throw std::bad_alloc();
    return grey;
}

// Greys a brush by what it paints with: each stop of a gradient, the pixels of a texture, or else
// the single colour, where the pattern style stays because the brush is copied first.
QBrush GreyBrush(const QBrush& brush)
{
    if (const QGradient* gradient = brush.gradient()) {
        QGradient grey = *gradient;
        QGradientStops stops = grey.stops();
        for (QGradientStop& stop : stops)
            stop.second = Grey(stop.second);
        grey.setStops(stops);
        QBrush result(grey);
        // A brush made from a gradient starts without a transformation, so the old one is carried
        // over; without it the gradient would lie elsewhere.
        result.setTransform(brush.transform());
        return result;
    }
    QBrush result = brush;
    if (brush.style() == Qt::TexturePattern)
        result.setTextureImage(GreyImage(brush.textureImage()));
    else
        result.setColor(Grey(brush.color()));
    return result;
}

// Draws a job's pages: colours and pictures as the job embeds them.
class TJobFilter final : public TReplayFilter {
public:
    // jpegs: where JPEG data goes as it stands (a PDF), or null (a printer
    // driver: JPEG data as its pixels).
    TJobFilter(const TJobSettings& settings, TJpegImages* jpegs) : FSettings(settings), FJpegs(jpegs) {}

    QPen Pen(const QPen& pen) const override
    {
        if (!FSettings.Grey)
            return pen;
        // Only the pen's brush changes; width, dashes, caps and joins come along with the copy.
        QPen grey = pen;
        grey.setBrush(GreyBrush(pen.brush()));
        return grey;
    }
    QBrush Brush(const QBrush& brush) const override { return FSettings.Grey ? GreyBrush(brush) : brush; }
    QPixmap Pixmap(const QPixmap& pixmap) const override
    {
        return FSettings.Grey ? QPixmap::fromImage(GreyImage(pixmap.toImage())) : pixmap;
    }
    void DrawImage(QPainter& painter, const TRecordedImage& picture) const override;

private:
    QSize Bound(const QPainter& painter, const QRectF& target, QSize part) const;
    bool DrawJpeg(QPainter& painter, const TRecordedImage& picture, const QRect& part, QSize size) const;
    void DrawReduced(QPainter& painter, const TRecordedImage& picture, const QRect& part, QSize size,
                     bool lossless) const;
    void DrawAsRecorded(QPainter& painter, const TRecordedImage& picture, bool lossless) const;

    TJobSettings FSettings;
    TJpegImages* FJpegs;
};

// Sorts a picture into one of three ways. A source on whole pixels inside the image can be cut and
// reduced; one that starts at 0.5, say, no longer equals its rounded rectangle and is drawn as
// recorded. Of the rest, lossy pictures without an alpha channel go to DrawJpeg when the job
// collects JPEG data, as JPEG has no transparency; the others go to DrawReduced. A picture without
// an Origin counts as lossless.
void TJobFilter::DrawImage(QPainter& painter, const TRecordedImage& picture) const
{
    const bool lossy = picture.Origin && picture.Origin->Lossy;
    const QRect part = picture.Source.toRect();
    // A part that does not start and end on whole pixels is drawn as
    // recorded: Qt takes the pixels it covers.
    if (QRectF(part) != picture.Source || part.isEmpty() || !picture.Image.rect().contains(part))
        return DrawAsRecorded(painter, picture, !lossy);
    const QSize size = Bound(painter, picture.Target, part.size());
    if (lossy && FJpegs && !picture.Image.hasAlphaChannel() && DrawJpeg(painter, picture, part, size))
        return;
    DrawReduced(painter, picture, part, size, !lossy);
}

// part reduced to what the paper takes of it: the picture's pixels on each
// axis, but no more than its printed length at the job's resolution.
QSize TJobFilter::Bound(const QPainter& painter, const QRectF& target, QSize part) const
{
    // The sides are measured after the whole transformation, as lengths between mapped corners, so
    // a rotated picture is measured along its own edges and not by its bounding box.
    const QTransform device = painter.combinedTransform();
    const QPointF origin = device.map(target.topLeft());
    const double across = QLineF(origin, device.map(target.topRight())).length();
    const double down = QLineF(origin, device.map(target.bottomLeft())).length();
    const QPaintDevice* pages = painter.device();
    const auto most = [this](double pixels, int dpi, int picture) {
        // A side of 1200 device pixels at 600 dpi is 2 inches; with MaxPpi 300 it takes 1200 * 300
        // / 600 = 600 pixels, so a picture 4000 wide is cut to 600 and one 500 wide stays at 500.
        // The 1e-6 keeps a product that rounding left just under a whole number from losing a
        // pixel. The result is at least 1 for a part that is not empty.
        const double wanted = std::floor(pixels * FSettings.MaxPpi / std::max(dpi, 1) + 1e-6);
        // (Not a number, for a transformation that makes none, keeps them all.)
        return !(wanted < picture) ? picture : std::max(1, int(wanted));
    };
    return QSize(most(across, pages->logicalDpiX(), part.width()), most(down, pages->logicalDpiY(), part.height()));
}

// Puts a placeholder on the page and leaves the JPEG data with FJpegs. The caller has made sure
// that Origin and FJpegs are there. It returns true or throws; it does not hand a picture back to
// be drawn another way.
bool TJobFilter::DrawJpeg(QPainter& painter, const TRecordedImage& picture, const QRect& part, QSize size) const
{
    const QImage& image = picture.Image;
    QByteArray data;
    std::optional<TJpegHeader> header;
    // The file's own data, where it shows exactly this picture, whole.
    const QByteArray& own = picture.Origin->Jpeg;
    // The file's bytes serve only when nothing has to change: colour kept, no part cut out, no
    // reduction. The size in the header must also match the image, or the data would show
    // something else than the recorded pixels.
    if (!FSettings.Grey && !own.isEmpty() && part == image.rect() && size == image.size()) {
        header = ReadJpegHeader(own);
        if (header && header->Size == image.size())
            data = own;
    }
    if (data.isEmpty()) {
        const bool grey = FSettings.Grey || image.format() == QImage::Format_Grayscale8;
        // The reducer hands its rows to the encoder one at a time, so the reduced picture is not
        // held here as a whole.
        TAreaReducer rows(image, part, size);
        data = EncodeJpeg(size, grey, JpegQuality, [&rows] { return rows.NextRow(); });
        if (data.isEmpty())
            throw std::bad_alloc();
        header = TJpegHeader{size, grey ? 1 : 3};
    }
    const QImage placeholder = FJpegs->Placeholder(data, *header);
    painter.save();
    // save and restore keep this hint from reaching the operations that follow in the replay.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.drawImage(picture.Target, placeholder, QRectF(placeholder.rect()));
    painter.restore();
    return true;
}

void TJobFilter::DrawReduced(QPainter& painter, const TRecordedImage& picture, const QRect& part, QSize size,
                             bool lossless) const
{
    QImage pixels = picture.Image;
    QRectF source = picture.Source;
    // With the size unchanged and colour kept, the recorded image and source are used directly and
    // no copy is made. Otherwise the new image holds just the part, so the source becomes its full
    // rectangle.
    if (size != part.size() || FSettings.Grey) {
        pixels = ReduceImage(picture.Image, part, size, FSettings.Grey ? TPixels::Grey : TPixels::Colour);
        if (pixels.isNull())
            throw std::bad_alloc();
        source = QRectF(pixels.rect());
    }
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering, lossless);
    painter.drawImage(picture.Target, pixels, source, picture.Flags);
    painter.restore();
}

void TJobFilter::DrawAsRecorded(QPainter& painter, const TRecordedImage& picture, bool lossless) const
{
    painter.save();
    painter.setRenderHint(QPainter::LosslessImageRendering, lossless);
    // The source keeps its recorded coordinates, which holds for the grey picture too because
    // GreyImage keeps the size.
    painter.drawImage(picture.Target, FSettings.Grey ? GreyImage(picture.Image) : picture.Image, picture.Source,
                      picture.Flags);
    painter.restore();
}

void DrawPages(const TJobPages& pages, const TReplayFilter& filter, QPainter& painter, QPagedPaintDevice& device)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The first page is already open once the painter is active, so a new one is asked for
        // only from the second on: three recordings make two calls.
        if (i > 0 && !device.newPage())
            throw EError(QStringLiteral("The printer could not start a new page"));
        pages[i]->Replay(painter, filter);
    }
}

// Runs a step of building, turning what it raises into the reason the user
// reads.
template <class F>
QString Failure(F&& step)
{
    // An empty string means success. Exceptions of other types pass through to the caller.
    try {
        step();
        return QString();
    } catch (const EError& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    }
}

QString WriteFailure(const QFileDevice& file)
{
    return QStringLiteral("The print job could not be written: ") + file.errorString();
}

} // namespace

// Either File is set and Error is empty, or the other way round. Temporary files remove themselves
// with their owners, so an early return leaves nothing on disk, and the drawn file goes away once
// the second has replaced it.
TBuiltPdf BuildPdf(const TJobPages& pages, const TJobSettings& settings, const QPageLayout& layout, int resolution,
                   const QString& title)
{
    TBuiltPdf built;
    auto drawn = std::make_unique<QTemporaryFile>();
    if (!drawn->open())
        return {nullptr, QStringLiteral("The print job could not be started: ") + drawn->errorString()};
    // Declared outside the block below, as the collected data is needed again after writer,
    // painter and filter are gone.
    TJpegImages jpegs;
    {
        QPdfWriter writer(drawn.get());
        // Resolution and layout are set before the painter begins, because the painter takes its
        // coordinates from them.
        writer.setResolution(resolution);
        writer.setPageLayout(layout);
        writer.setTitle(title);
        writer.setCreator(QCoreApplication::applicationName());
        QPainter painter;
        if (!painter.begin(&writer))
            return {nullptr, QStringLiteral("The print job could not be started")};
        const TJobFilter filter(settings, &jpegs);
        built.Error = Failure([&] { DrawPages(pages, filter, painter, writer); });
        // Ended even after a failure, and before the file is examined: ending the painter is what
        // writes the rest of the document.
        painter.end();
    }
    if (!built.Error.isEmpty())
        return built;
    // Qt's PDF writer does not look at what writing returns: an error stays
    // with the file.
    if (!drawn->flush() || drawn->error() != QFileDevice::NoError)
        return {nullptr, WriteFailure(*drawn)};
    // Without JPEG data there are no placeholders to fill, so the drawn file is already the
    // result.
    if (jpegs.Empty()) {
        built.File = std::move(drawn);
        return built;
    }
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        return {nullptr, QStringLiteral("The print job could not be started: ") + file->errorString()};
    const QString error = jpegs.PutInto(drawn->fileName(), *file);
    if (!error.isEmpty())
        return {nullptr, QStringLiteral("The print job could not be written: ") + error};
    if (!file->flush() || file->error() != QFileDevice::NoError)
        return {nullptr, WriteFailure(*file)};
    built.File = std::move(file);
    return built;
}

void DrawJobPages(const TJobPages& pages, const TJobSettings& settings, QPainter& painter, QPagedPaintDevice& device)
{
    // The null pointer closes the way to DrawJpeg, so lossy pictures are reduced and drawn as
    // pixels. The painter stays active for the caller to end, also when this raises.
    const TJobFilter filter(settings, nullptr);
    const QString error = Failure([&] { DrawPages(pages, filter, painter, device); });
    if (!error.isEmpty())
        throw EError(error);
}
