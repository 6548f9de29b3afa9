// TPrinterDevice: what the cover printer and the preview need of a printer.
// The core knows no printer of its own; the application hands it one (a
// QPrinter, printing/Printer) through SetPrinter, and tests hand it a PDF
// writer. RunJob runs a job on it and tells what became of it.
#pragma once

#include "base/Orientation.h"

#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>
#include <exception>
#include <functional>
#include <memory>

class QPagedPaintDevice;

// A printer's sheet as the printer prints it, in its device pixels: the
// paper, and the area of it the printer can print on.
struct TPrintableArea {
    int DpiX = 0;
    int DpiY = 0;
    QSize Paper;
    QRect Printable; // on the paper
};

class TPrinterDevice {
public:
    virtual ~TPrinterDevice();

    // Set before the job begins.
    virtual void SetTitle(const QString& title) = 0;
    virtual void SetCopies(int copies) = 0;
    virtual void SetOrientation(TPrinterOrientation orientation) = 0;
    // The resolution of the job's pages in dots per inch, known before the
    // job begins.
    virtual int DpiX() const = 0;
    virtual int DpiY() const = 0;

    // Starts the job and its first page; raises EError when it cannot start.
    virtual void BeginDoc() = 0;
    // The page's canvas during a job: origin at the top-left corner of the
    // printable area, the printer's resolution.
    virtual QPainter& Canvas() = 0;
    // Height of the printable area in device pixels.
    virtual int PageHeight() const = 0;
    // The sheet for the printer's current paper and orientation (during a
    // job, the job's).
    virtual TPrintableArea PrintableArea() const = 0;
    // Ends the current page and starts the next.
    virtual void NewPage() = 0;
    // Ends the last page and sends the job.
    virtual void EndDoc() = 0;
    virtual bool Printing() const = 0;
    // Whether the current job was aborted (by the printer or the user).
    virtual bool Aborted() const { return false; }
    // What a job on the printer's current paper and orientation draws its
    // pages through, in paper pixels, to undo what the printer does to them
    // (PrinterCorrection); the identity for none. Raises EError for a
    // stored correction that cannot be used.
    virtual QTransform Correction() const { return {}; }
};

// What became of drawing covers or pages: how many were drawn, the failure
// that stopped them (or stopped the job), and whether a job went out with
// what was drawn. A job can go out and still carry a failure: the pages drawn
// before a cover failed.
struct TPrintOutcome {
    int Drawn = 0;
    std::exception_ptr Failure;
    bool JobSent = false;

    // Raises the failure, if there is one.
    void RaiseFailure() const;
};

// Runs one job on a printer, whose title, copies and orientation are set:
// starts it, lets drawPages draw its pages (counting them in the outcome),
// and always ends it, so that the pages drawn go out also when drawing
// failed. A job that cannot start is no job; a job the print system refuses
// when it ends is not sent, and that failure is the one the outcome carries;
// a job the printer aborted ends without a failure of its own.
TPrintOutcome RunJob(TPrinterDevice& printer, const std::function<void(TPrintOutcome&)>& drawPages);

// A printer over any paged paint device (QPrinter, QPdfWriter). Title and
// copies are the device's business: subclasses that know the device pass them
// on; here they are kept and only the orientation reaches the page layout.
class TPagedDevicePrinter : public TPrinterDevice {
public:
    explicit TPagedDevicePrinter(QPagedPaintDevice* device);
    ~TPagedDevicePrinter() override;

    void SetTitle(const QString& title) override { FTitle = title; }
    void SetCopies(int copies) override { FCopies = copies; }
    void SetOrientation(TPrinterOrientation orientation) override;
    int DpiX() const override;
    int DpiY() const override;

    void BeginDoc() override;
    QPainter& Canvas() override { return FPainter; }
    int PageHeight() const override;
    // The device's whole page, and its painting area within it.
    TPrintableArea PrintableArea() const override;
    void NewPage() override;
    void EndDoc() override;
    bool Printing() const override { return FPainter.isActive(); }

    const QString& Title() const { return FTitle; }
    int Copies() const { return FCopies; }
    QPagedPaintDevice* Device() const { return FDevice; }

protected:
    // Starts the job on the device its pages are drawn on (the device itself,
    // or one a subclass makes for the job).
    void BeginOn(QPagedPaintDevice* pages);

    QPagedPaintDevice* FDevice;
    QPagedPaintDevice* FPages = nullptr; // during a job
    QPainter FPainter;
    QString FTitle;
    int FCopies = 1;
};

// The program's printer, as the application set it; null when none is set.
TPrinterDevice* Printer();
void SetPrinter(TPrinterDevice* printer);
