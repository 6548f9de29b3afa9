// Print queues through CUPS. A job is built into a PDF and handed to the
// scheduler by the program itself, so that the scheduler's answer is known:
// Qt's own CUPS printing submits a PDF too but never looks at whether the
// scheduler took it.
#include "printing/PrintJob.h"

#include <QFile>
#include <QPageLayout>
#include <QPrintEngine>
#include <QPrinter>
#include <cups/cups.h>
#include <utility>
#include <vector>

namespace {

// Where Qt's print dialog keeps the CUPS options chosen in it (the printer's
// own PPD options, banner pages, job priority, pages per sheet...): a list
// of names and values, in turn. The key is Qt's, unchanged since Qt 4.
constexpr auto CupsOptionsProperty = QPrintEngine::PrintEnginePropertyKey(0xfe00);

using TOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// Every choice of the print dialog as CUPS job options, in the order Qt's own
// CUPS printing gives them: later ones win.
TOptions JobOptions(QPrinter& printer)
{
    const QPageLayout layout = printer.pageLayout();
    const bool landscape = layout.orientation() == QPageLayout::Landscape;
    TOptions options{{"media", layout.pageSize().key().toUtf8()},
                     {"copies", QByteArray::number(printer.copyCount())}};
    if (printer.copyCount() > 1 && printer.collateCopies())
        options.emplace_back("Collate", "True");
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplace_back("sides", "one-sided");
        break;
    case QPrinter::DuplexAuto:
        options.emplace_back("sides", landscape ? "two-sided-short-edge" : "two-sided-long-edge");
        break;
    case QPrinter::DuplexLongSide:
        options.emplace_back("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplace_back("sides", "two-sided-short-edge");
        break;
    }
    if (landscape)
        options.emplace_back("landscape", "");
    // The PDF of a grey job is grey already; the printer is told too, so
    // that it prints with black ink alone.
    if (printer.colorMode() == QPrinter::GrayScale)
        options.emplace_back("print-color-mode", "monochrome");
    const QStringList chosen = printer.printEngine()->property(CupsOptionsProperty).toStringList();
    for (qsizetype i = 0; i + 1 < chosen.size(); i += 2)
        options.emplace_back(chosen[i].toUtf8(), chosen[i + 1].toUtf8());
    return options;
}

class TCupsJob final : public TPdfJob {
public:
    explicit TCupsJob(QPrinter& printer)
        : TPdfJob(printer),
          // A queue's instance ("queue/instance") prints on the queue.
          FQueue(printer.printerName().section(u'/', 0, 0).toUtf8()), FTitle(printer.docName().toUtf8()),
          FOptions(JobOptions(printer))
    {
    }

protected:
    TJobOutcome Deliver(QFile& pdf) override
    {
        TJobOutcome outcome;
        std::vector<cups_option_t> options;
        options.reserve(FOptions.size());
        for (auto& [name, value] : FOptions)
            options.push_back({name.data(), value.data()});
        const QByteArray path = pdf.fileName().toLocal8Bit();
        const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, FQueue.constData(), path.constData(), FTitle.constData(),
                                       int(options.size()), options.data());
        outcome.Taken = job > 0;
        if (!outcome.Taken)
            outcome.Error = QString::fromUtf8(cupsLastErrorString());
        return outcome;
    }

private:
    QByteArray FQueue;
    QByteArray FTitle;
    TOptions FOptions;
};

} // namespace

std::unique_ptr<TPrintJob> OpenQueueJob(QPrinter& printer)
{
    return std::make_unique<TCupsJob>(printer);
}

QMarginsF QueueUnprintableStrips(const QPrinter& printer)
{
    // Qt's print device gives the PPD's imageable area of the sheet as it
    // goes through the printer, upright, whatever the orientation. CUPS
    // turns a landscape page a quarter turn anticlockwise onto that sheet:
    // the page's top lies along the sheet's left edge, its left along the
    // sheet's bottom.
    const QMarginsF upright = MinimumMarginsMm(printer.pageLayout());
    if (printer.pageLayout().orientation() != QPageLayout::Landscape)
        return upright;
    return QMarginsF(upright.bottom(), upright.left(), upright.top(), upright.right());
}
