// TPrinterDevice: what the cover printer needs of a printer. The core knows
// no printer of its own; the application hands it one (a QPrinter) through
// SetPrinter, and tests hand it a PDF writer.
#pragma once

#include <QPainter>
#include <QString>
#include <memory>

class QPagedPaintDevice;

enum class TPrinterOrientation { poPortrait, poLandscape };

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
    // Ends the current page and starts the next.
    virtual void NewPage() = 0;
    // Ends the last page and sends the job.
    virtual void EndDoc() = 0;
    virtual bool Printing() const = 0;
};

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
