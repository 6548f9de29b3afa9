#include "PrintJob.h"

#include "base/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrinter>

TPrintJob::~TPrintJob() = default;

// ---------------------------------------------------------------------------
// TPdfJob

TPdfJob::TPdfJob(const QPrinter& printer)
{
    if (!FFile.open())
        throw EError(QStringLiteral("The print job could not be started: ") + FFile.errorString());
    const QPageLayout layout = printer.pageLayout();
    FWriter = std::make_unique<QPdfWriter>(&FFile);
    FWriter->setResolution(printer.resolution());
    // The whole sheet: the printer's canvas places its origin on the
    // printable area itself, to the device pixel.
    FWriter->setPageLayout(
        QPageLayout(layout.pageSize(), layout.orientation(), QMarginsF(), QPageLayout::Millimeter));
    FWriter->setTitle(printer.docName());
    FWriter->setCreator(QCoreApplication::applicationName());
}

TPdfJob::~TPdfJob() = default;

QPagedPaintDevice* TPdfJob::Pages()
{
    return FWriter.get();
}

QString TPdfJob::Finish()
{
    // Qt's PDF writer does not look at what writing returns: an error stays
    // with the file.
    FWriter.reset();
    if (!FFile.flush() || FFile.error() != QFileDevice::NoError)
        return QStringLiteral("The print job could not be written: ") + FFile.errorString();
    return QString();
}

// ---------------------------------------------------------------------------
// Print to file

namespace {

class TFileJob final : public TPdfJob {
public:
    explicit TFileJob(const QPrinter& printer) : TPdfJob(printer), FTarget(printer.outputFileName()) {}

    TJobOutcome Send() override
    {
        TJobOutcome outcome;
        outcome.Error = Finish();
        if (outcome.Error.isEmpty())
            outcome.Error = CopyTo(FTarget);
        outcome.Taken = outcome.Error.isEmpty();
        return outcome;
    }

private:
    // Writes the finished PDF over the target; empty when every byte is
    // there, else why not. The target is opened only now, so that a job that
    // fails before leaves an earlier file of that name as it was; and written
    // in place, so that a device or a file that others link to stays what it
    // is.
    QString CopyTo(const QString& path)
    {
        QFile target(path);
        const auto failed = [&](const QFileDevice& file) {
            return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        };
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failed(target);
        if (!FFile.seek(0))
            return failed(FFile);
        while (!FFile.atEnd()) {
            const QByteArray chunk = FFile.read(1 << 20);
            if (chunk.isEmpty() && FFile.error() != QFileDevice::NoError)
                return failed(FFile);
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
