// CoverPrinter: the covers of one print or preview and the printer that lays
// them out.
//
// A cover is one printable face of a case: a picture and the size and place,
// in centimetres, at which it appears on paper. TCover::Draw turns
// centimetres into device pixels with the resolution of the device it paints
// on, so the same code serves the printer, a PDF, an image and the preview's
// page recording.
#pragma once

#include "PrinterDevice.h"

#include <QString>
#include <memory>
#include <vector>

class QPainter;
class TGraphic;
class TCoverCollection;

inline constexpr long double CM_PER_INCH = 2.54L;
inline constexpr double COVER_MARGIN_CM = 0.1; // left offset, and extra top offset, of every cover
inline constexpr int COVER_GAP_CM = 1;         // added below every cover's rounded height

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

class TCoverPrinter {
public:
    explicit TCoverPrinter(TCoverCollection* covers);
    virtual ~TCoverPrinter();

    QString Title;
    int Copies = 1;
    TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
    TCoverCollection* Covers; // not owned

    // Prints every cover as one job on the program's printer (Printer()).
    // Raises when no printer is set (and there are covers to print).
    virtual void Print();
    // The same on a given printer: no job at all without covers, nor when a
    // cover's measurements cannot be laid out at the printer's resolution
    // (then "Cover measurement out of range" is raised before the printer is
    // touched); otherwise title, copies and orientation are set, the covers
    // are stacked down the printable area 0.1 cm from its left edge, each
    // one's rounded height plus 1 cm below the last, and a new page starts
    // when the next cover would pass the printable height. When a cover
    // fails to draw, the remaining covers are left out, the job ends with the
    // pages so far and then the cover's error is raised.
    void Print(TPrinterDevice& printer);
    // Draws every cover onto the canvas with the same layout; no job, no
    // pages. A failing cover's error is raised after the covers before it.
    void DrawTo(QPainter* canvas);

    // Raises "Cover measurement out of range" when a cover's size cannot be
    // laid out on a device of the given resolution.
    void CheckMeasurements(int dpiX, int dpiY) const;

    // Whether a stack reaching extentCm (whole centimetres) from the top goes
    // past a printable height of pageHeight device pixels at dpiY.
    static bool ExceedsPage(int extentCm, int pageHeight, int dpiY);
};
