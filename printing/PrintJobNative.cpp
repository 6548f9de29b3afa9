// Print queues through the platform's own printer driver (where the program
// is built without CUPS): the pages are drawn on the printer itself, and the
// driver reports a job it cannot start or finish through the painter.
#include "PrintJob.h"

#include <QPageLayout>
#include <QPrinter>

namespace {

class TNativeJob final : public TPrintJob {
public:
    explicit TNativeJob(QPrinter& printer) : FPrinter(printer), FFullPage(printer.fullPage())
    {
        // Origin at the paper's corner, like every job's pages.
        FPrinter.setFullPage(true);
    }
    ~TNativeJob() override { FPrinter.setFullPage(FFullPage); }

    QPagedPaintDevice* Pages() override { return &FPrinter; }

    TJobOutcome Send() override
    {
        TJobOutcome outcome;
        outcome.Taken = FPrinter.printerState() != QPrinter::Error;
        if (!outcome.Taken)
            outcome.Error = QStringLiteral("The print job could not be finished");
        return outcome;
    }

private:
    QPrinter& FPrinter;
    bool FFullPage;
};

} // namespace

std::unique_ptr<TPrintJob> OpenQueueJob(QPrinter& printer)
{
    return std::make_unique<TNativeJob>(printer);
}

QMarginsF QueueUnprintableStrips(const QPrinter& printer)
{
    // The driver's printable area for the paper as it lies.
    return MinimumMarginsMm(printer.pageLayout());
}
