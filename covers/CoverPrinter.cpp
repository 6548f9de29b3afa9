#include "CoverPrinter.h"

#include "base/Error.h"
#include "pictures/Graphic.h"

#include <QPaintDevice>
#include <QPainter>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Device coordinates stay within half the int range, so that every width and
// height of a rectangle between two of them fits an int as well.
constexpr long double MaxDeviceCoordinate = std::numeric_limits<int>::max() / 2;

// Whole centimetres of the stack stay within the same bound.
constexpr long double MaxStackCm = std::numeric_limits<int>::max() / 2;

[[noreturn]] void RaiseOutOfRange()
{
    throw EError(QStringLiteral("Cover measurement out of range"));
}

// Nearest integer, halves to the even neighbour (the default rounding mode),
// for a value already known to lie well inside the int range.
int RoundHalfEven(long double value)
{
    return static_cast<int>(std::lrint(value));
}

// A device coordinate, rounded; measurements from a hand-edited settings file
// may be anything, so an infinite or huge value is refused before rounding.
int DeviceCoordinate(long double pixels)
{
    if (!std::isfinite(pixels) || std::fabs(pixels) > MaxDeviceCoordinate)
        RaiseOutOfRange();
    return RoundHalfEven(pixels);
}

// A length of the stack in whole centimetres, rounded, bounds checked.
long long WholeCm(long double cm)
{
    if (!std::isfinite(cm) || std::fabs(cm) > MaxStackCm)
        RaiseOutOfRange();
    return RoundHalfEven(cm);
}

// The stack's offset after a step, refused when it leaves the bound.
int StackOffset(long long cm)
{
    if (cm > MaxStackCm || cm < -MaxStackCm)
        RaiseOutOfRange();
    return static_cast<int>(cm);
}

// Keeps a picture's changes to the painter (pen, brush, transform, clip) from
// leaking into the frame and the caller, also when the picture raises.
class TPainterStateGuard {
public:
    explicit TPainterStateGuard(QPainter& painter) : FPainter(painter) { FPainter.save(); }
    ~TPainterStateGuard() { FPainter.restore(); }
    TPainterStateGuard(const TPainterStateGuard&) = delete;
    TPainterStateGuard& operator=(const TPainterStateGuard&) = delete;

private:
    QPainter& FPainter;
};

} // namespace

// ---------------------------------------------------------------------------
// TCover

TCover::TCover(TCoverCollection* collection) : FCollection(collection) {}

TCover::~TCover() = default;

int TCover::Index() const
{
    if (!FCollection)
        return -1;
    for (int i = 0; i < FCollection->Count(); ++i)
        if (FCollection->Items(i) == this)
            return i;
    return -1;
}

QRect TCover::DeviceRect(int dpiX, int dpiY) const
{
    return DeviceRectAt(Left, Top, dpiX, dpiY);
}

QRect TCover::DeviceRectAt(double leftCm, double topCm, int dpiX, int dpiY) const
{
    const long double widthIn = Width / CmPerInch;
    const long double heightIn = Height / CmPerInch;
    const long double leftIn = leftCm / CmPerInch;
    const long double topIn = topCm / CmPerInch;
    const long double dx = dpiX, dy = dpiY;
    const int left = DeviceCoordinate(dx * leftIn);
    const int top = DeviceCoordinate(dy * topIn);
    // Right and bottom from the sum, not from left plus a rounded size: the
    // edges land on the pixels nearest to their true places.
    const int right = DeviceCoordinate(dx * widthIn + dx * leftIn);
    const int bottom = DeviceCoordinate(dy * heightIn + dy * topIn);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TCover::Draw(QPainter* canvas)
{
    if (!Graphic || !canvas || !canvas->device())
        return;
    QPaintDevice* device = canvas->device();
    const QRect rect = DeviceRect(device->logicalDpiX(), device->logicalDpiY());

    const QBrush black(Qt::black, Qt::SolidPattern);
    canvas->setBrush(black);
    // A cover without area, or with a negative size, shows nothing.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    {
        const TPainterStateGuard guard(*canvas);
        Graphic->Draw(*canvas, rect);
    }

    // The cutting frame: one device pixel along the rectangle's innermost
    // edge pixels, over the picture's border.
    const int l = rect.left(), t = rect.top(), w = rect.width(), h = rect.height();
    canvas->fillRect(QRect(l, t, w, 1), black);
    canvas->fillRect(QRect(l, t + h - 1, w, 1), black);
    canvas->fillRect(QRect(l, t, 1, h), black);
    canvas->fillRect(QRect(l + w - 1, t, 1, h), black);
}

// ---------------------------------------------------------------------------
// TCoverCollection

TCover* TCoverCollection::Add()
{
    FItems.push_back(std::make_unique<TCover>(this));
    return FItems.back().get();
}

// ---------------------------------------------------------------------------
// Layout

namespace {

// Whether a stack reaching extentCm (whole centimetres) from the top goes
// past a printable height of pageHeight device pixels at dpiY.
bool ExceedsSheet(int extentCm, const TSheetHeight& sheet)
{
    const long double extentPx = static_cast<long double>(sheet.DpiY) * extentCm / CmPerInch;
    if (std::fabs(extentPx) > MaxDeviceCoordinate)
        return extentPx > 0;
    return RoundHalfEven(extentPx) > sheet.Pixels;
}

// Raises "Cover measurement out of range" when a cover's size cannot be laid
// out on a device of the given resolution. Every cover starts a sheet at the
// margin or lies below another one on a sheet it fits: if it can be placed
// at the margin, it can be placed wherever the stack puts it.
void CheckSizes(const TCoverCollection& covers, int dpiX, int dpiY)
{
    for (int i = 0; i < covers.Count(); ++i) {
        const TCover* cover = covers.Items(i);
        StackOffset(WholeCm(cover->Height) + CoverGapCm);
        cover->DeviceRectAt(CoverMarginCm, CoverMarginCm, dpiX, dpiY);
    }
}

} // namespace

TCoverLayout StackCovers(const TCoverCollection& covers, std::optional<TSheetHeight> sheets)
{
    TCoverLayout layout;
    try {
        int sheet = 0;
        int offset = 0; // whole centimetres from the top of the sheet
        for (int i = 0; i < covers.Count(); ++i) {
            const long long height = WholeCm(covers.Items(i)->Height);
            const bool sheetStarted = !layout.Places.empty() && layout.Places.back().Sheet == sheet;
            if (sheets && sheetStarted && ExceedsSheet(StackOffset(offset + height), *sheets)) {
                ++sheet;
                offset = 0;
            }
            layout.Places.push_back({sheet, CoverMarginCm, offset + CoverMarginCm});
            offset = StackOffset(offset + height + CoverGapCm);
        }
    } catch (...) {
        layout.Failure = std::current_exception();
    }
    return layout;
}

// ---------------------------------------------------------------------------
// Fitting the paper

namespace {

// How a span [from, to) of device pixels fits the printable span [start,
// end): nothing when inside, else what it needs.
std::optional<double> SpanNeeds(double from, double to, double start, double end)
{
    constexpr double Slack = 1e-6; // rounding of the correction's arithmetic
    if (from >= start - Slack && to <= end + Slack)
        return std::nullopt;
    return std::max(to, end) - std::min(from, start);
}

} // namespace

std::optional<TMisfit> FindMisfit(const TCoverCollection& covers, const TCoverLayout& layout,
                                  const TPrintableArea& area, const QTransform& correction, QPoint origin)
{
    const QRectF printable(area.Printable);
    for (std::size_t i = 0; i < layout.Places.size(); ++i) {
        const TCoverPlace& place = layout.Places[i];
        const TCover* cover = covers.Items(int(i));
        if (!cover->Graphic)
            continue;
        const QRectF placed =
            QRectF(cover->DeviceRectAt(place.Left, place.Top, area.DpiX, area.DpiY)).translated(origin);
        const QRectF drawn = correction.mapRect(placed);
        if (const auto across = SpanNeeds(drawn.left(), drawn.right(), printable.left(), printable.right())) {
            const double cmPerPixel = double(CmPerInch) / area.DpiX;
            return TMisfit{int(i), true, *across * cmPerPixel, printable.width() * cmPerPixel};
        }
        if (const auto down = SpanNeeds(drawn.top(), drawn.bottom(), printable.top(), printable.bottom())) {
            const double cmPerPixel = double(CmPerInch) / area.DpiY;
            return TMisfit{int(i), false, *down * cmPerPixel, printable.height() * cmPerPixel};
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// TCoverPrinter

TCoverPrinter::TCoverPrinter(TCoverCollection* covers) : Covers(covers) {}

TCoverPrinter::~TCoverPrinter() = default;

TPrintOutcome TCoverPrinter::Print()
{
    if (!Covers || Covers->Count() == 0)
        return {};
    TPrinterDevice* printer = ::Printer();
    if (!printer)
        return {0, std::make_exception_ptr(EError(QStringLiteral("There is no default printer currently selected"))),
                false};
    return Print(*printer);
}

TPrintOutcome TCoverPrinter::Print(TPrinterDevice& printer)
{
    if (!Covers || Covers->Count() == 0)
        return {};
    // A measurement that cannot be laid out stops the job before it starts:
    // no sheet goes out for it.
    try {
        CheckSizes(*Covers, printer.DpiX(), printer.DpiY());
    } catch (...) {
        return {0, std::current_exception(), false};
    }
    printer.SetTitle(Title);
    printer.SetCopies(Copies);
    printer.SetOrientation(Orientation);
    const TCoverLayout layout = StackCovers(*Covers, TSheetHeight{printer.PageHeight(), printer.DpiY()});
    if (layout.Failure)
        return {0, layout.Failure, false};
    if (ConfirmMisfit) {
        try {
            const TPrintableArea area = printer.PrintableArea();
            const std::optional<TMisfit> misfit =
                FindMisfit(*Covers, layout, area, printer.Correction(), area.Printable.topLeft());
            if (misfit && !ConfirmMisfit(*misfit))
                return {};
        } catch (...) {
            return {0, std::current_exception(), false};
        }
    }
    return RunJob(printer, [&](TPrintOutcome& outcome) {
        for (int sheet = 0; sheet < layout.SheetCount(); ++sheet) {
            if (sheet > 0)
                printer.NewPage();
            DrawSheet(layout, sheet, &printer.Canvas(), outcome);
        }
    });
}

TPrintOutcome TCoverPrinter::DrawTo(QPainter* canvas)
{
    TPrintOutcome outcome;
    if (!Covers || Covers->Count() == 0)
        return outcome;
    const TCoverLayout layout = StackCovers(*Covers);
    try {
        DrawSheet(layout, 0, canvas, outcome);
        outcome.Failure = layout.Failure;
    } catch (...) {
        outcome.Failure = std::current_exception();
    }
    return outcome;
}

void TCoverPrinter::DrawSheet(const TCoverLayout& layout, int sheet, QPainter* canvas, TPrintOutcome& outcome) const
{
    for (std::size_t i = 0; i < layout.Places.size(); ++i) {
        const TCoverPlace& place = layout.Places[i];
        if (place.Sheet != sheet)
            continue;
        TCover* cover = Covers->Items(static_cast<int>(i));
        cover->Left = place.Left;
        cover->Top = place.Top;
        cover->Draw(canvas);
        ++outcome.Drawn;
    }
}
