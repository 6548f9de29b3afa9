#include "CoverPrinter.h"

#include "../pictures/Graphic.h"
#include "../settings/Common.h"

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
    const long double widthIn = Width / CM_PER_INCH;
    const long double heightIn = Height / CM_PER_INCH;
    const long double leftIn = leftCm / CM_PER_INCH;
    const long double topIn = topCm / CM_PER_INCH;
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
// TCoverPrinter

TCoverPrinter::TCoverPrinter(TCoverCollection* covers) : Covers(covers) {}

TCoverPrinter::~TCoverPrinter() = default;

bool TCoverPrinter::ExceedsPage(int extentCm, int pageHeight, int dpiY)
{
    const long double extentPx = static_cast<long double>(dpiY) * extentCm / CM_PER_INCH;
    if (std::fabs(extentPx) > MaxDeviceCoordinate)
        return extentPx > 0;
    return RoundHalfEven(extentPx) > pageHeight;
}

void TCoverPrinter::Print()
{
    TPrinterDevice* printer = ::Printer();
    if (!Covers || Covers->Count() == 0)
        return;
    if (!printer)
        throw EError(QStringLiteral("There is no default printer currently selected"));
    Print(*printer);
}

void TCoverPrinter::CheckMeasurements(int dpiX, int dpiY) const
{
    // Every cover starts a page at the margin or lies below another one on
    // a page it fits: if it can be placed at the margin, it can be placed
    // wherever the stack puts it.
    for (int i = 0; Covers && i < Covers->Count(); ++i) {
        const TCover* cover = Covers->Items(i);
        StackOffset(WholeCm(cover->Height) + COVER_GAP_CM);
        cover->DeviceRectAt(COVER_MARGIN_CM, COVER_MARGIN_CM, dpiX, dpiY);
    }
}

void TCoverPrinter::Print(TPrinterDevice& printer)
{
    if (!Covers || Covers->Count() == 0)
        return;
    // A measurement that cannot be laid out stops the job before it starts:
    // no sheet goes out for it.
    CheckMeasurements(printer.DpiX(), printer.DpiY());
    printer.SetTitle(Title);
    printer.SetCopies(Copies);
    printer.SetOrientation(Orientation);
    printer.BeginDoc();

    // A failing cover ends the loop; the job still ends so that the pages
    // drawn so far come out, and the error is raised afterwards.
    std::exception_ptr failure;
    try {
        int offset = 0; // whole centimetres from the top of the printable area
        bool pageStarted = false; // a cover has been placed on this page
        for (int i = 0; i < Covers->Count(); ++i) {
            TCover* cover = Covers->Items(i);
            const long long height = WholeCm(cover->Height);
            // A cover goes to a new page when the stack would pass the
            // printable height. A cover that starts a page stays on it even
            // when it is taller than the printable area: a page break cannot
            // make it fit, it would only waste a sheet. It is drawn there and
            // the paper's edge cuts it.
            if (pageStarted
                && ExceedsPage(StackOffset(offset + height), printer.PageHeight(),
                               printer.Canvas().device()->logicalDpiY())) {
                printer.NewPage();
                offset = 0;
            }
            cover->Left = COVER_MARGIN_CM;
            cover->Top = offset + COVER_MARGIN_CM;
            cover->Draw(&printer.Canvas());
            pageStarted = true;
            offset = StackOffset(offset + height + COVER_GAP_CM);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    printer.EndDoc();
    if (failure)
        std::rethrow_exception(failure);
}

void TCoverPrinter::DrawTo(QPainter* canvas)
{
    if (!Covers || Covers->Count() == 0)
        return;
    int offset = 0;
    for (int i = 0; i < Covers->Count(); ++i) {
        TCover* cover = Covers->Items(i);
        const long long height = WholeCm(cover->Height);
        cover->Left = COVER_MARGIN_CM;
        cover->Top = offset + COVER_MARGIN_CM;
        cover->Draw(canvas);
        offset = StackOffset(offset + height + COVER_GAP_CM);
    }
}
