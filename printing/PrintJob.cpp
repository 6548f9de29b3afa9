#include "printing/PrintJob.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPrinter>
#include <QTemporaryFile>
#include <algorithm>

TPrintJob::~TPrintJob() = default;

TJobSettings JobSettingsOf(const QPrinter& printer)
{
    TJobSettings settings;
    settings.Grey = printer.colorMode() == QPrinter::GrayScale;
    settings.MaxPpi = printer.outputFormat() == QPrinter::PdfFormat
                          ? MaxPicturePpi
                          : std::clamp(printer.resolution(), 1, MaxPicturePpi);
    return settings;
}

// ---------------------------------------------------------------------------
// TPdfJob

TPdfJob::TPdfJob(const QPrinter& printer)
    : FLayout(printer.pageLayout()), FResolution(printer.resolution()), FTitle(printer.docName()),
      FSettings(JobSettingsOf(printer))
{
    // The whole sheet: the pages are recorded with their origin at the
    // paper's corner and the printable area placed on it to the device pixel.
    FLayout = QPageLayout(FLayout.pageSize(), FLayout.orientation(), QMarginsF(), QPageLayout::Millimeter);
}

TPdfJob::~TPdfJob() = default;

TJobOutcome TPdfJob::Send(const TJobPages& pages)
{
    TBuiltPdf pdf = BuildPdf(pages, FSettings, FLayout, FResolution, FTitle);
    if (!pdf.File)
        return {false, pdf.Error};
    return Deliver(*pdf.File);
}

// ---------------------------------------------------------------------------
// Print to file

namespace {

class TFileJob final : public TPdfJob {
public:
    explicit TFileJob(const QPrinter& printer) : TPdfJob(printer), FTarget(printer.outputFileName()) {}

protected:
    TJobOutcome Deliver(QFile& pdf) override
    {
        TJobOutcome outcome;
        outcome.Error = CopyTo(pdf, FTarget);
        outcome.Taken = outcome.Error.isEmpty();
        return outcome;
    }

private:
    // Writes the finished PDF over the target; empty when every byte is
    // there, else why not. The target is opened only now, so that a job that
    // fails before leaves an earlier file of that name as it was; and written
    // in place, so that a device or a file that others link to stays what it
    // is.
    static QString CopyTo(QFile& pdf, const QString& path)
    {
        QFile target(path);
        const auto failed = [&](const QFileDevice& file) {
            return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        };
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failed(target);
        if (!pdf.seek(0))
            return failed(pdf);
        while (!pdf.atEnd()) {
            const QByteArray chunk = pdf.read(1 << 20);
            if (chunk.isEmpty() && pdf.error() != QFileDevice::NoError)
                return failed(pdf);
            if (target.write(chunk) != chunk.size())
                return failed(target);
        }
        if (!target.flush())
            return failed(target);
        target.close();
        if (target.error() != QFileDevice::NoError)
            return failed(target);
        return QString();
    }

    QString FTarget;
};

} // namespace

std::unique_ptr<TPrintJob> OpenFileJob(const QPrinter& printer)
{
    return std::make_unique<TFileJob>(printer);
}

QMarginsF MinimumMarginsMm(const QPageLayout& layout)
{
    // Qt converts margins only, never the minimum: read it as margins.
    QPageLayout least = layout;
    least.setMode(QPageLayout::FullPageMode);
    least.setMargins(layout.minimumMargins());
    return least.margins(QPageLayout::Millimeter);
}
