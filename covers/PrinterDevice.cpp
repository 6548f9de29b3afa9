#include "PrinterDevice.h"

#include "../settings/Common.h"

#include <QPageLayout>
#include <QPagedPaintDevice>

TPrinterDevice::~TPrinterDevice() = default;

TPagedDevicePrinter::TPagedDevicePrinter(QPagedPaintDevice* device) : FDevice(device) {}

TPagedDevicePrinter::~TPagedDevicePrinter()
{
    if (FPainter.isActive())
        FPainter.end();
}

void TPagedDevicePrinter::SetOrientation(TPrinterOrientation orientation)
{
    FDevice->setPageOrientation(orientation == TPrinterOrientation::poLandscape ? QPageLayout::Landscape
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
    FPages = pages;
}

int TPagedDevicePrinter::PageHeight() const
{
    return (FPages ? FPages : FDevice)->height();
}

void TPagedDevicePrinter::NewPage()
{
    if (!FPages || !FPages->newPage())
        throw EError(QStringLiteral("The printer could not start a new page"));
}

void TPagedDevicePrinter::EndDoc()
{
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
    GPrinter = printer;
}
