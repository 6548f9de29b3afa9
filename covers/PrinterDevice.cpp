/*
 * Runs print jobs and implements a printer over a QPagedPaintDevice. RunJob takes the device
 * through BeginDoc, the drawing and EndDoc, and turns exceptions from each step into a
 * TPrintOutcome. In TPagedDevicePrinter one painter stays open from BeginOn to EndDoc across all
 * pages. FPages names the device it paints on; while that is null, page measurements come from
 * FDevice.
 */
#include "PrinterDevice.h"

#include "base/Error.h"

#include <QPageLayout>
#include <QPagedPaintDevice>

TPrinterDevice::~TPrinterDevice() = default;

void TPrintOutcome::RaiseFailure() const
{
    if (Failure)
        std::rethrow_exception(Failure);
}

TPrintOutcome RunJob(TPrinterDevice& printer, const std::function<void(TPrintOutcome&)>& drawPages)
{
    TPrintOutcome outcome;
    try {
        printer.BeginDoc();
    } catch (...) {
        outcome.Failure = std::current_exception();
        return outcome;
    }
    try {
        drawPages(outcome);
    } catch (...) {
        outcome.Failure = std::current_exception();
    }
    try {
        printer.EndDoc();
        outcome.JobSent = true;
    } catch (...) {
        // A failure to end the job replaces one from drawing. After an abort it is dropped and an
        // earlier drawing failure stays; JobSent is false either way.
        if (!printer.Aborted())
            outcome.Failure = std::current_exception();
    }
    return outcome;
}

TPagedDevicePrinter::TPagedDevicePrinter(QPagedPaintDevice* device) : FDevice(device) {}

TPagedDevicePrinter::~TPagedDevicePrinter()
{
    // Ending the painter touches the device it paints on, so that device must still exist if a job
    // is open here.
    if (FPainter.isActive())
        FPainter.end();
}

void TPagedDevicePrinter::SetOrientation(TPrinterOrientation orientation)
{
    FDevice->setPageOrientation(orientation == TPrinterOrientation::Landscape ? QPageLayout::Landscape
                                                                                : QPageLayout::Portrait);
}

int TPagedDevicePrinter::DpiX() const
{
    return FDevice->logicalDpiX();
}

int TPagedDevicePrinter::DpiY() const
{
    return FDevice->logicalDpiY();
}

void TPagedDevicePrinter::BeginDoc()
{
    BeginOn(FDevice);
}

void TPagedDevicePrinter::BeginOn(QPagedPaintDevice* pages)
{
    if (FPainter.isActive())
        throw EError(QStringLiteral("Printing in progress"));
    if (!FPainter.begin(pages))
        throw EError(QStringLiteral("The print job could not be started"));
    // Set only once the painter has started, so a failed start leaves the measurements on FDevice.
    FPages = pages;
}

int TPagedDevicePrinter::PageHeight() const
{
    return (FPages ? FPages : FDevice)->height();
}

TPrintableArea TPagedDevicePrinter::PrintableArea() const
{
    const QPagedPaintDevice* pages = FPages ? FPages : FDevice;
    const QPageLayout layout = pages->pageLayout();
    TPrintableArea area;
    area.DpiX = pages->logicalDpiX();
    area.DpiY = pages->logicalDpiY();
    area.Paper = layout.fullRectPixels(area.DpiX).size();
    area.Printable = layout.paintRectPixels(area.DpiX);
    return area;
}

void TPagedDevicePrinter::NewPage()
{
    if (!FPages || !FPages->newPage())
        throw EError(QStringLiteral("The printer could not start a new page"));
}

void TPagedDevicePrinter::EndDoc()
{
    // Cleared before the painter ends, so the job's device is forgotten even when ending fails.
    FPages = nullptr;
    if (FPainter.isActive() && !FPainter.end())
        throw EError(QStringLiteral("The print job could not be finished"));
}

namespace {
TPrinterDevice* GPrinter = nullptr;
}

TPrinterDevice* Printer()
{
    return GPrinter;
}

void SetPrinter(TPrinterDevice* printer)
{
    // Only the pointer is kept: the caller still owns the printer and must keep it alive while it
    // is set.
    GPrinter = printer;
}
