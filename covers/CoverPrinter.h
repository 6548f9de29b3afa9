// CoverPrinter: the covers of one print or preview, their layout on the
// sheet, and the printer that draws them.
//
// A cover is one printable face of a case: a picture and the size and place,
// in centimetres, at which it appears on paper. TCover::Draw turns
// centimetres into device pixels with the resolution of the device it paints
// on, so the same code serves the printer, a PDF, an image and the preview's
// page recording.
#pragma once

#include "PrinterDevice.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class TGraphic;
class TCoverCollection;

inline constexpr long double CmPerInch = 2.54L;
inline constexpr double CoverMarginCm = 0.1; // left offset, and extra top offset, of every cover
inline constexpr int CoverGapCm = 1;         // added below every cover's rounded height

class TCover {
public:
    explicit TCover(TCoverCollection* collection = nullptr);
    virtual ~TCover();

    double Width = 0;  // cm
    double Height = 0; // cm
    double Left = 0;   // cm from the canvas origin
    double Top = 0;    // cm from the canvas origin
    const TGraphic* Graphic = nullptr; // not owned

    TCoverCollection* Collection() const { return FCollection; }
    int Index() const;

    // The target rectangle in device pixels for a device of the given
    // resolution, each edge rounded half to even; right and bottom exclusive.
    // Raises "Cover measurement out of range" for a length that is not finite
    // or puts an edge beyond what a device coordinate can hold.
    QRect DeviceRect(int dpiX, int dpiY) const;
    // The same with the cover's corner at another place.
    QRect DeviceRectAt(double leftCm, double topCm, int dpiX, int dpiY) const;

    // Draws the picture stretched to the cover with its one-pixel black
    // cutting frame, at the resolution of the canvas's device, and leaves the
    // canvas's brush solid black. Nothing at all for a cover without picture
    // or without canvas; nothing visible for a zero or negative size.
    virtual void Draw(QPainter* canvas);

private:
    TCoverCollection* FCollection;
};

class TCoverCollection {
public:
    TCoverCollection() = default;
    TCoverCollection(const TCoverCollection&) = delete;
    TCoverCollection& operator=(const TCoverCollection&) = delete;

    TCover* Add();
    TCover* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<std::unique_ptr<TCover>> FItems;
};

// Where a cover goes: its sheet, and its corner in centimetres from the
// canvas origin.
struct TCoverPlace {
    int Sheet = 0;
    double Left = 0;
    double Top = 0;
};

// The stacking of a collection, worked out once before anything is drawn: a
// place for each cover, in order, as far as the covers could be placed, and
// why the next one could not ("Cover measurement out of range" for a height
// beyond what the stack can hold).
struct TCoverLayout {
    std::vector<TCoverPlace> Places;
    std::exception_ptr Failure;

    int SheetCount() const { return Places.empty() ? 0 : Places.back().Sheet + 1; }
};

// The printable height of a printer's sheets, in device pixels at a vertical
// resolution.
struct TSheetHeight {
    int Pixels = 0;
    int DpiY = 0;
};

// Stacks covers down the left edge: each 0.1 cm from the left, the first 0.1
// cm from the top, every next one its predecessor's height rounded to whole
// centimetres plus 1 cm further down. With a sheet height, a cover that would
// take the stack past it starts a new sheet at the top (one that starts a
// sheet stays there however tall it is: another sheet would not make it fit);
// without, every cover goes on the one canvas.
TCoverLayout StackCovers(const TCoverCollection& covers, std::optional<TSheetHeight> sheets = std::nullopt);

// A cover that does not fit the printable area, as a job will place it:
// which one, along which axis, how long the stretch from the area's edge to
// the cover's far edge (or across both, where it starts outside) and how
// long the area is, in centimetres.
struct TMisfit {
    int Cover = 0;
    bool Across = true;
    double NeedCm = 0;
    double HaveCm = 0;
};

// The first cover of a layout that does not fit a printer's printable area
// once the printer's correction is applied, if any. origin: where the
// layout's origin lies on the paper, in device pixels (for a job, the
// printable area's corner). Covers without a picture draw nothing to lose.
std::optional<TMisfit> FindMisfit(const TCoverCollection& covers, const TCoverLayout& layout,
                                  const TPrintableArea& area, const QTransform& correction, QPoint origin);

// Lays out a collection and draws it, as one print job or onto a canvas.
// Both go through the same layout and the same drawing of a sheet; both tell
// what became of the covers in a TPrintOutcome instead of raising.
class TCoverPrinter {
public:
    explicit TCoverPrinter(TCoverCollection* covers);
    virtual ~TCoverPrinter();

    QString Title;
    int Copies = 1;
    TPrinterOrientation Orientation = TPrinterOrientation::Portrait;
    TCoverCollection* Covers; // not owned
    // Asked before a job when a cover does not fit the paper: true prints
    // it all the same. None: the job goes out.
    std::function<bool(const TMisfit&)> ConfirmMisfit;

    // Prints every cover as one job on the program's printer (Printer()).
    // Nothing at all without covers; without a printer the outcome says
    // "There is no default printer currently selected".
    virtual TPrintOutcome Print();
    // The same on a given printer. No job when a cover's measurements cannot
    // be laid out at the printer's resolution ("Cover measurement out of
    // range", before the printer is touched); otherwise title, copies and
    // orientation are set and the covers stacked on the printer's sheets,
    // measured from the corner of the printable area. A cover that does not
    // fit the paper is asked about (ConfirmMisfit): no job, and no failure,
    // when the answer is no. A cover that fails to
    // draw leaves out the covers after it; the job still ends with the pages
    // so far, and the outcome carries the cover's failure.
    TPrintOutcome Print(TPrinterDevice& printer);
    // Draws every cover onto the canvas with the same layout, all on the one
    // canvas; no job. A cover that fails to draw leaves out the covers after
    // it.
    TPrintOutcome DrawTo(QPainter* canvas);

private:
    // Draws the covers the layout puts on one sheet, counting them; raises
    // the failure of a cover that cannot be drawn.
    void DrawSheet(const TCoverLayout& layout, int sheet, QPainter* canvas, TPrintOutcome& outcome) const;
};
