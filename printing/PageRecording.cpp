/*
 * Records what a painter draws on a page and plays it back on another painter. A paint engine
 * turns each state change and each drawing call into an operation appended to the page's list, and
 * a player walks that list in order, setting the same state and drawing the same things on top of
 * the transformation and clip the target painter came with. A filter may change pens, brushes and
 * pictures on the way. For the screen, pictures much larger than they come out are drawn from
 * reduced copies, which the page keeps by operation number from one replay to the next.
 */
#include "printing/PageRecording.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <climits>
#include <cmath>
#include <variant>

namespace {

// State changes, in the order the painter made them.
struct TSetPen {
    QPen Pen;
};
struct TSetBrush {
    QBrush Brush;
};
struct TSetBrushOrigin {
    QPointF Origin;
};
struct TSetBackground {
    QBrush Brush;
};
struct TSetBackgroundMode {
    Qt::BGMode Mode;
};
struct TSetTransform {
    QTransform Transform; // the painter's whole transformation at the time
};
struct TSetClipEnabled {
    bool Enabled;
};
// A clip carries its own transformation because the player may have to leave the current one to
// apply it, and returns to it afterwards.
struct TSetClipRegion {
    QRegion Region;
    Qt::ClipOperation Operation;
    QTransform Transform; // the coordinates the region is given in
};
struct TSetClipPath {
    QPainterPath Path;
    Qt::ClipOperation Operation;
    QTransform Transform;
};
struct TSetHints {
    QPainter::RenderHints Hints;
};
struct TSetCompositionMode {
    QPainter::CompositionMode Mode;
};
struct TSetOpacity {
    qreal Opacity;
};

// Drawing.
struct TDrawRects {
    // The vectors here and below own their elements: the engine is handed a bare array that is
    // good only for the length of the call.
    std::vector<QRectF> Rects;
};
struct TDrawLines {
    std::vector<QLineF> Lines;
};
struct TDrawEllipse {
    QRectF Rect;
};
struct TDrawPath {
    QPainterPath Path;
};
struct TDrawPoints {
    std::vector<QPointF> Points;
};
struct TDrawPolygon {
    QPolygonF Polygon;
    QPaintEngine::PolygonDrawMode Mode;
};
struct TDrawPixmap {
    QRectF Target;
    QPixmap Pixmap; // shares the caller's pixels
    QRectF Source;
};
struct TDrawTiledPixmap {
    QRectF Target;
    QPixmap Pixmap;
    QPointF Offset;
};
struct TDrawImage {
    TRecordedImage Picture;
};
struct TDrawText {
    QPointF Position; // on the base line
    QString Text;
    QFont Font; // as measured on the page's device; decorations come as lines of their own
};

} // namespace

// One recorded step. A type added to this list needs a Do in TPagePlayer and, to be recorded at
// all, a place in TRecordingEngine that adds it.
struct TPageRecording::TOperation {
    std::variant<TSetPen, TSetBrush, TSetBrushOrigin, TSetBackground, TSetBackgroundMode, TSetTransform,
                 TSetClipEnabled, TSetClipRegion, TSetClipPath, TSetHints, TSetCompositionMode, TSetOpacity,
                 TDrawRects, TDrawLines, TDrawEllipse, TDrawPath, TDrawPoints, TDrawPolygon, TDrawPixmap,
                 TDrawTiledPixmap, TDrawImage, TDrawText>
        Value;
};

// A reduced copy of a recorded picture for the screen.
struct TPageRecording::TProxy {
    QImage Image;
    // Taken from the size the copy really got, not the one asked for, so that source rectangles
    // land exactly on it.
    double ScaleX = 1, ScaleY = 1; // proxy pixels per picture pixel
};

// ---------------------------------------------------------------------------
// The recording engine: every call of the painter becomes an operation.

class TRecordingEngine final : public QPaintEngine {
public:
    // AllFeatures tells QPainter that the engine can do everything, so calls arrive as they were
    // made instead of being broken down or emulated first.
    explicit TRecordingEngine(TPageRecording* page) : QPaintEngine(AllFeatures), FPage(page) {}

    // There is nothing to open or close. The list of operations is not cleared here, so it
    // outlasts the painter that filled it.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        // Only what the painter marks as changed is recorded; the player relies on state staying
        // in force until the next change.
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyTransform)
            Add(TSetTransform{state.transform()});
        if (dirty & DirtyPen)
            Add(TSetPen{state.pen()});
        if (dirty & DirtyBrush)
            Add(TSetBrush{state.brush()});
        if (dirty & DirtyBrushOrigin)
            Add(TSetBrushOrigin{state.brushOrigin()});
        if (dirty & DirtyBackground)
            Add(TSetBackground{state.backgroundBrush()});
        if (dirty & DirtyBackgroundMode)
            Add(TSetBackgroundMode{state.backgroundMode()});
        if (dirty & DirtyClipEnabled)
            Add(TSetClipEnabled{state.isClipEnabled()});
        if (dirty & DirtyClipRegion)
            Add(TSetClipRegion{state.clipRegion(), state.clipOperation(), state.transform()});
        if (dirty & DirtyClipPath)
            Add(TSetClipPath{state.clipPath(), state.clipOperation(), state.transform()});
        if (dirty & DirtyHints)
            Add(TSetHints{state.renderHints()});
        if (dirty & DirtyCompositionMode)
            Add(TSetCompositionMode{state.compositionMode()});
        if (dirty & DirtyOpacity)
            Add(TSetOpacity{state.opacity()});
        // The font is not needed: every piece of text carries its own.
    }

    using QPaintEngine::drawEllipse;
    using QPaintEngine::drawLines;
    using QPaintEngine::drawPoints;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;

    // The overloads with whole-number coordinates are kept visible by the using lines above; in
    // QPaintEngine they convert and call these, so one operation type serves both.
    void drawRects(const QRectF* rects, int count) override { Add(TDrawRects{{rects, rects + count}}); }
    void drawLines(const QLineF* lines, int count) override { Add(TDrawLines{{lines, lines + count}}); }
    void drawEllipse(const QRectF& rect) override { Add(TDrawEllipse{rect}); }
    void drawPath(const QPainterPath& path) override { Add(TDrawPath{path}); }
    void drawPoints(const QPointF* points, int count) override { Add(TDrawPoints{{points, points + count}}); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        Add(TDrawPolygon{QPolygonF(QList<QPointF>(points, points + count)), mode});
    }
    void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override
    {
        Add(TDrawPixmap{target, pixmap, source});
    }
    void drawTiledPixmap(const QRectF& target, const QPixmap& pixmap, const QPointF& offset) override
    {
        Add(TDrawTiledPixmap{target, pixmap, offset});
    }
    void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override
    {
        // The engine call has no argument for where pixels came from, so that travels beside it in
        // the page's FNextOrigin and is copied into the operation. With none set the picture has
        // no Origin, and a replay treats it as plain pixels.
        std::optional<TPixelOrigin> origin;
        if (FPage->FNextOrigin)
            origin = *FPage->FNextOrigin;
        Add(TDrawImage{{target, image, source, flags, std::move(origin)}});
    }
    void drawTextItem(const QPointF& position, const QTextItem& item) override
    {
        // The painter draws underline, overline and strike-out itself, as
        // lines after the text: they are recorded as such.
        QFont font = item.font();
        // Left on, the player's drawText would draw these lines a second time over the recorded
        // ones.
        font.setUnderline(false);
        font.setOverline(false);
        font.setStrikeOut(false);
        Add(TDrawText{position, item.text(), font});
    }

private:
    template <class T>
    void Add(T&& operation)
    {
        FPage->FOperations.push_back(TPageRecording::TOperation{std::forward<T>(operation)});
    }

    TPageRecording* FPage;
};

// ---------------------------------------------------------------------------
// TReplayFilter

TReplayFilter::~TReplayFilter() = default;

// The default way to draw a picture. One with an Origin goes through DrawPixels, which passes that
// origin on; one without is drawn with the conversion flags it was recorded with.
void TReplayFilter::DrawImage(QPainter& painter, const TRecordedImage& image) const
{
    if (image.Origin)
        DrawPixels(painter, image.Target, image.Image, image.Source, *image.Origin);
    else
        painter.drawImage(image.Target, image.Image, image.Source, image.Flags);
}

// ---------------------------------------------------------------------------
// TPageRecording

TPageRecording::TPageRecording(QSize paperSize, int dpiX, int dpiY)
    : FPaperSize(paperSize), FDpiX(dpiX > 0 ? dpiX : 1), FDpiY(dpiY > 0 ? dpiY : 1)
{
}

TPageRecording::~TPageRecording() = default;

QPaintEngine* TPageRecording::paintEngine() const
{
    // Made at the first request and kept as long as the page, so each painter gets the same
    // engine. Qt asks through a const method, yet the engine has to append to the page, hence the
    // cast.
    if (!FEngine)
        FEngine = std::make_unique<TRecordingEngine>(const_cast<TPageRecording*>(this));
    return FEngine.get();
}

// Answers Qt's questions about the page as a device. Millimetres follow from pixels and
// resolution: 2480 pixels at 300 dpi give 2480 * 25.4 / 300 = 209.97, rounded to 210. The
// constructor raises a resolution of zero or less to 1, so the division is defined.
int TPageRecording::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return FPaperSize.width();
    case PdmHeight:
        return FPaperSize.height();
    case PdmWidthMM:
        return qRound(FPaperSize.width() * 25.4 / FDpiX);
    case PdmHeightMM:
        return qRound(FPaperSize.height() * 25.4 / FDpiY);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmPhysicalDpiX:
        return FDpiX;
    case PdmDpiY:
    case PdmPhysicalDpiY:
        return FDpiY;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // Qt expects the ratio multiplied by its own fixed scale here; the bare scale stands for a
        // ratio of 1, in step with the case above.
        return int(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}

bool TPageRecording::Empty() const
{
    return FOperations.empty();
}

int TPageRecording::OperationCount() const
{
    return int(FOperations.size());
}

// Lists pictures drawn as images, in drawing order; pixmaps are separate operations and are not
// included. The copies share their pixels with the recording, as QImage does until one is changed.
std::vector<TRecordedImage> TPageRecording::RecordedImages() const
{
    std::vector<TRecordedImage> images;
    for (const TOperation& op : FOperations)
        if (const auto* draw = std::get_if<TDrawImage>(&op.Value))
            images.push_back(draw->Picture);
    return images;
}

int TPageRecording::ProxyCount() const
{
    int count = 0;
    // FProxies has a slot for each operation up to its size, and most kinds of operation never
    // fill theirs, so only the filled ones count.
    for (const auto& proxy : FProxies)
        count += proxy ? 1 : 0;
    return count;
}

void TPageRecording::Replay(QPainter& painter) const
{
    // The temporary filter lives until this statement ends, which covers the whole of Play; the
    // player keeps only a reference to it.
    Play(painter, TReplayFilter(), std::nullopt);
}

void TPageRecording::Replay(QPainter& painter, const TReplayFilter& filter) const
{
    Play(painter, filter, std::nullopt);
}

void TPageRecording::ReplayForDisplay(QPainter& painter, double outputScale, double proxyScale) const
{
    // The copies are made for the larger of the two scales. With an output scale of 0.5 and a
    // proxy scale of 0.25 they are made for 0.5; at 0.25 they would be too small for this very
    // replay and would be made again at each one.
    Play(painter, TReplayFilter(), TDisplay{outputScale, std::max(outputScale, proxyScale)});
}

namespace {

// A picture drawn at most half its size each way is drawn from a reduced copy
// on the screen.
constexpr double ProxyThreshold = 2.0;

} // namespace

// Finds or makes the reduced copy for operation index and sets proxySource to the matching part of
// it. A null result means the caller draws the picture itself, and proxySource is then untouched.
// The pointer belongs to the page and is good until a larger copy takes its place.
const QImage* TPageRecording::DisplayImage(std::size_t index, const QImage& picture, const QRectF& device,
                                           const QRectF& source, const TDisplay& display,
                                           QRectF& proxySource) const
{
    const QSize pictureSize = picture.size();
    if (pictureSize.isEmpty() || source.width() <= 0 || source.height() <= 0)
        return nullptr;
    // Output pixels wanted for each picture pixel. A picture 4000 wide drawn whole over 1000
    // recorded pixels at a scale of 0.5 needs 1000 * 0.5 / 4000 = 0.125; doubled that is 0.25, not
    // above 1, so a copy is used.
    const double needX = device.width() * display.OutputScale / source.width();
    const double needY = device.height() * display.OutputScale / source.height();
    if (needX * ProxyThreshold > 1 || needY * ProxyThreshold > 1)
        return nullptr; // not much larger than it comes out
    // Slots follow operation numbers. They are added only when a first copy is wanted, so a page
    // without large pictures carries none.
    if (FProxies.size() < FOperations.size())
        FProxies.resize(FOperations.size());
    std::unique_ptr<TProxy>& proxy = FProxies[index];
    // A copy is made again only when it is too coarse on either axis; one finer than needed is
    // kept, so zooming out costs nothing.
    if (!proxy || proxy->ScaleX < needX || proxy->ScaleY < needY) {
        // Sized for ProxyScale rather than for the present output. In the example above a proxy
        // scale of 1 gives 0.25, a copy 1000 wide, which still serves when the output scale rises
        // from 0.5 to 1. The copy covers the whole picture, not just the source part, and is never
        // larger than the picture.
        const double scaleX = std::min(1.0, device.width() * display.ProxyScale / source.width());
        const double scaleY = std::min(1.0, device.height() * display.ProxyScale / source.height());
        const QSize size(std::max(1, int(std::ceil(pictureSize.width() * scaleX))),
                         std::max(1, int(std::ceil(pictureSize.height() * scaleY))));
        auto made = std::make_unique<TProxy>();
        made->Image = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (made->Image.isNull())
            return nullptr; // no memory for the copy: the picture itself will do
        made->ScaleX = double(made->Image.width()) / pictureSize.width();
        made->ScaleY = double(made->Image.height()) / pictureSize.height();
        // Stored only once complete, so a failed attempt leaves the earlier copy in its slot.
        proxy = std::move(made);
    }
    proxySource = QRectF(source.x() * proxy->ScaleX, source.y() * proxy->ScaleY, source.width() * proxy->ScaleX,
                         source.height() * proxy->ScaleY);
    return &proxy->Image;
}

// ---------------------------------------------------------------------------
// The player: one Do for each operation, so that an operation without one
// does not compile.

class TPagePlayer {
public:
    // Notes the painter's transformation and clip before anything is played, as everything
    // recorded is placed on top of them. The extra smoothing hints apply on the screen only.
    TPagePlayer(const TPageRecording& page, QPainter& painter, const TReplayFilter& filter,
                std::optional<TPageRecording::TDisplay> display)
        : FPage(page), FPainter(painter), FFilter(filter), FDisplay(display), FBase(painter.worldTransform()),
          FBaseClipping(painter.hasClipping()), FBaseClip(FBaseClipping ? painter.clipPath() : QPainterPath()),
          FExtraHints(display ? QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing
                              : QPainter::RenderHints())
    {
        const QPaintDevice* target = painter.device();
        // Without a usable resolution on the target the page's own is taken, which leaves font
        // sizes unchanged.
        FTargetDpiY = target && target->logicalDpiY() > 0 ? target->logicalDpiY() : page.FDpiY;
    }

    // The state a recording starts from: the painter's defaults.
    void Start()
    {
        // Pen and background pass through the filter here too, so that a grey job also greys what
        // is drawn before the first recorded change. No transformation is set: the painter's own
        // is in force, matching FCurrent, which starts as identity.
        FPainter.setPen(FFilter.Pen(QPen()));
        FPainter.setBrush(Qt::NoBrush);
        FPainter.setBrushOrigin(0, 0);
        FPainter.setBackground(FFilter.Brush(QBrush(Qt::white)));
        FPainter.setBackgroundMode(Qt::TransparentMode);
        FPainter.setOpacity(1);
        FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        FPainter.setRenderHints(FPainter.renderHints() | FExtraHints);
    }

    std::size_t Index = 0; // of the operation played

    void Do(const TSetPen& op) { FPainter.setPen(FFilter.Pen(op.Pen)); }
    void Do(const TSetBrush& op) { FPainter.setBrush(FFilter.Brush(op.Brush)); }
    void Do(const TSetBrushOrigin& op) { FPainter.setBrushOrigin(op.Origin); }
    void Do(const TSetBackground& op) { FPainter.setBackground(FFilter.Brush(op.Brush)); }
    void Do(const TSetBackgroundMode& op) { FPainter.setBackgroundMode(op.Mode); }
    void Do(const TSetTransform& op)
    {
        FCurrent = op.Transform;
        World(FCurrent);
    }
    // Clipping switched off in the recording means back to the painter's own clip, not to none, so
    // the page stays inside the area it was given.
    void Do(const TSetClipEnabled& op)
    {
        if (op.Enabled)
            FPainter.setClipping(true);
        else
            ResetClip();
    }
    void Do(const TSetClipRegion& op)
    {
        if (op.Operation == Qt::NoClip)
            return ResetClip();
        // This comes before the transformation is set, because for a replacing clip it calls
        // ResetClip, which ends by setting FCurrent. The other way round the region would be
        // placed in the wrong coordinates.
        const Qt::ClipOperation clip = ClipOperation(op.Operation);
        World(op.Transform);
        FPainter.setClipRegion(op.Region, clip);
        World(FCurrent);
    }
    void Do(const TSetClipPath& op)
    {
        if (op.Operation == Qt::NoClip)
            return ResetClip();
        const Qt::ClipOperation clip = ClipOperation(op.Operation);
        World(op.Transform);
        FPainter.setClipPath(op.Path, clip);
        World(FCurrent);
    }
    void Do(const TSetHints& op)
    {
        // Two calls, as setRenderHints only switches the hints it is given: the first turns on the
        // wanted ones, the second turns off all others, including those left from an earlier
        // change.
        FPainter.setRenderHints(op.Hints | FExtraHints, true);
        FPainter.setRenderHints(~(op.Hints | FExtraHints), false);
    }
    void Do(const TSetCompositionMode& op) { FPainter.setCompositionMode(op.Mode); }
    void Do(const TSetOpacity& op) { FPainter.setOpacity(op.Opacity); }

    void Do(const TDrawRects& op) { FPainter.drawRects(op.Rects.data(), int(op.Rects.size())); }
    void Do(const TDrawLines& op) { FPainter.drawLines(op.Lines.data(), int(op.Lines.size())); }
    void Do(const TDrawEllipse& op) { FPainter.drawEllipse(op.Rect); }
    void Do(const TDrawPath& op) { FPainter.drawPath(op.Path); }
    void Do(const TDrawPoints& op) { FPainter.drawPoints(op.Points.data(), int(op.Points.size())); }
    void Do(const TDrawPolygon& op)
    {
        // The fill rule is part of the operation, as the engine received it with the points; a
        // polyline is drawn open and without a fill.
        switch (op.Mode) {
        case QPaintEngine::PolylineMode:
            FPainter.drawPolyline(op.Polygon);
            break;
        case QPaintEngine::ConvexMode:
            FPainter.drawConvexPolygon(op.Polygon);
            break;
        case QPaintEngine::WindingMode:
            FPainter.drawPolygon(op.Polygon, Qt::WindingFill);
            break;
        case QPaintEngine::OddEvenMode:
            FPainter.drawPolygon(op.Polygon, Qt::OddEvenFill);
            break;
        }
    }
    void Do(const TDrawPixmap& op)
    {
        QRectF proxySource;
        if (FDisplay && op.Pixmap.width() > 0) {
            // Only a picture much larger than it comes out is turned into an
            // image, once, for its reduced copy.
            const QRectF device = FCurrent.mapRect(op.Target);
            // Asked before toImage, since converting a pixmap is costly and DisplayImage would
            // refuse anything that fails this test anyway. The size is in recorded pixels, without
            // the painter's own transformation; OutputScale accounts for the step to the screen.
            if (NeedsProxy(device, op.Source))
                if (const QImage* proxy = FPage.DisplayImage(Index, op.Pixmap.toImage(), device, op.Source,
                                                             *FDisplay, proxySource))
                    return FPainter.drawImage(op.Target, *proxy, proxySource);
        }
        FPainter.drawPixmap(op.Target, FFilter.Pixmap(op.Pixmap), op.Source);
    }
    void Do(const TDrawTiledPixmap& op) { FPainter.drawTiledPixmap(op.Target, FFilter.Pixmap(op.Pixmap), op.Offset); }
    void Do(const TDrawImage& op)
    {
        const TRecordedImage& picture = op.Picture;
        QRectF proxySource;
        // The screen tries the reduced copy first. A job or plain replay has no FDisplay and
        // always hands the full picture to the filter.
        if (FDisplay)
            if (const QImage* proxy = FPage.DisplayImage(Index, picture.Image, FCurrent.mapRect(picture.Target),
                                                         picture.Source, *FDisplay, proxySource))
                return FPainter.drawImage(picture.Target, *proxy, proxySource, picture.Flags);
        FFilter.DrawImage(FPainter, picture);
    }
    void Do(const TDrawText& op)
    {
        // The font's size in points was measured on the page's device: the
        // same size in recorded pixels on the target.
        QFont font = op.Font;
        // 10 points on a page of 600 dpi are 10 / 72 * 600 = 83.3 pixels. On a target of 96 dpi
        // the size becomes 10 * 600 / 96 = 62.5 points, again 83.3 pixels. A font set in pixels
        // reports no positive point size and needs no change.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * FPage.FDpiY / FTargetDpiY);
        FPainter.setFont(font);
        FPainter.drawText(op.Position, op.Text);
    }

private:
    // Qt applies the left factor first: recorded coordinates go through the recorded
    // transformation, then through the one the painter came with.
    void World(const QTransform& t) { FPainter.setWorldTransform(t * FBase); }
    // Back to the clip the painter came with.
    void ResetClip()
    {
        // FBaseClip was read under the painter's original transformation, so that one must be in
        // force while it is set again; the recorded one returns at the end.
        FPainter.setWorldTransform(FBase);
        if (FBaseClipping)
            FPainter.setClipPath(FBaseClip, Qt::ReplaceClip);
        else
            FPainter.setClipping(false);
        World(FCurrent);
    }
    // A recorded clip within the painter's own.
    Qt::ClipOperation ClipOperation(Qt::ClipOperation op)
    {
        // Intersecting clips narrow what is already there and go through unchanged. A replacing
        // one would also throw away the painter's own clip, so the old recorded clip is dropped
        // first and the new one is intersected with the painter's, if it has one.
        if (op != Qt::ReplaceClip)
            return op;
        ResetClip();
        return FBaseClipping ? Qt::IntersectClip : Qt::ReplaceClip;
    }
    bool NeedsProxy(const QRectF& device, const QRectF& source) const
    {
        // The same test as in DisplayImage, written without division. At an output scale of 1, 400
        // pixels drawn from 1000 pass, as 800 <= 1000; from 700 they do not. Both axes must pass.
        // Called only when FDisplay is set.
        return source.width() > 0 && source.height() > 0 &&
               device.width() * FDisplay->OutputScale * ProxyThreshold <= source.width() &&
               device.height() * FDisplay->OutputScale * ProxyThreshold <= source.height();
    }

    const TPageRecording& FPage;
    QPainter& FPainter;
    const TReplayFilter& FFilter;
    const std::optional<TPageRecording::TDisplay> FDisplay;
    const QTransform FBase;
    const bool FBaseClipping;
    const QPainterPath FBaseClip;
    const QPainter::RenderHints FExtraHints;
    int FTargetDpiY;
    QTransform FCurrent; // the recorded transformation in force
};

// Plays the operations between save and restore, so pens, clip and transformation do not stay
// behind on the caller's painter. Index moves with the loop because DisplayImage uses it to find
// the slot of a picture's copy.
void TPageRecording::Play(QPainter& painter, const TReplayFilter& filter, std::optional<TDisplay> display) const
{
    painter.save();
    TPagePlayer player(*this, painter, filter, display);
    player.Start();
    for (; player.Index < FOperations.size(); ++player.Index)
        std::visit([&player](const auto& op) { player.Do(op); }, FOperations[player.Index].Value);
    painter.restore();
}
