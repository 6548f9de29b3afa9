// PrintJob: how a job's pages leave the program.
//
// The program's printer draws a job's pages on the device a TPrintJob gives
// it (the printer's paper at the printer's resolution, origin at the paper's
// corner); Send then hands the finished pages on and tells what became of
// them. A job for a file is drawn into a temporary PDF and then written to
// the file. A job for a print queue goes the way of the system's print
// service: through CUPS where the program is built with it
// (PrintJobCups.cpp), else through the platform's own printer driver
// (PrintJobNative.cpp). Both also say where the queue's printer cannot print.
#pragma once

#include <QMarginsF>
#include <QString>
#include <QTemporaryFile>
#include <memory>

class QPageLayout;
class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

// What became of a job: taken by the print system (or written to its file),
// or refused, with the reason the user reads.
struct TJobOutcome {
    bool Taken = false;
    QString Error;
};

class TPrintJob {
public:
    virtual ~TPrintJob();

    // The device the pages are drawn on.
    virtual QPagedPaintDevice* Pages() = 0;
    // Hands the pages on, once they are drawn and their painter has ended.
    virtual TJobOutcome Send() = 0;
};

// A job drawn into a temporary PDF of the printer's paper, orientation,
// resolution and title. Raises EError when the temporary file cannot be
// made.
class TPdfJob : public TPrintJob {
public:
    explicit TPdfJob(const QPrinter& printer);
    ~TPdfJob() override;

    QPagedPaintDevice* Pages() override;

protected:
    // Completes the PDF; empty when it is whole, else why it is not.
    QString Finish();

    QTemporaryFile FFile;
    std::unique_ptr<QPdfWriter> FWriter;
};

// A job for the file chosen for the printer (print to file). Only a PDF that
// was written whole, to the last byte, counts as taken.
std::unique_ptr<TPrintJob> OpenFileJob(const QPrinter& printer);

// A job for the printer's print queue; raises EError when it cannot start.
std::unique_ptr<TPrintJob> OpenQueueJob(QPrinter& printer);

// The strips along the paper's edges that the queue's printer cannot print
// on, in millimetres, for the printer's current paper and orientation.
QMarginsF QueueUnprintableStrips(const QPrinter& printer);

// The smallest margins a page layout allows (Qt's print support puts the
// print device's own there), in millimetres whatever the layout's unit.
QMarginsF MinimumMarginsMm(const QPageLayout& layout);
