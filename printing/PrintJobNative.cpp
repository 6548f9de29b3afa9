// Print queues through the platform's own printer driver (where the program
// is built without CUPS): the recorded pages are drawn on the printer itself,
// with the same pictures and grey as a PDF, and the driver reports a job it
// cannot start or finish through the painter.
#include "printing/PrintJob.h"

#include "base/Error.h"

#include <QPageLayout>
#include <QPainter>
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

    TJobOutcome Send(const TJobPages& pages) override
    {
        TJobOutcome outcome;
        QPainter painter;
        if (!painter.begin(&FPrinter))
            return {false, QStringLiteral("The print job could not be started")};
        try {
            DrawJobPages(pages, JobSettingsOf(FPrinter), painter, FPrinter);
        } catch (const EError& e) {
            FPrinter.abort();
            painter.end();
            return {false, e.Message()};
        }
        painter.end();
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
