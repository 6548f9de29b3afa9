// PrintJob: how a job's pages leave the program.
//
// The program's printer records a job's pages (the printer's paper at the
// printer's resolution, origin at the paper's corner); Send then builds them
// into the job's document (JobBuilder) and hands it on, and tells what became
// of it. A job for a file is built into a temporary PDF and then written to
// the file. A job for a print queue goes the way of the system's print
// service: as a PDF through CUPS where the program is built with it
// (PrintJobCups.cpp), else drawn on the platform's own printer driver
// (PrintJobNative.cpp). Both also say where the queue's printer cannot print.
#pragma once

#include "printing/JobBuilder.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QString>
#include <memory>

class QFile;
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

    // Builds the recorded pages into the job's document and hands it on.
    virtual TJobOutcome Send(const TJobPages& pages) = 0;
};

// How a printer's jobs embed their pages: grey as its dialog chose, and
// pictures at no more than its resolution, 600 ppi at most (a file counts as
// a 600 dpi printer).
TJobSettings JobSettingsOf(const QPrinter& printer);

// A job built as a PDF of the printer's paper, orientation, resolution and
// title, then delivered.
class TPdfJob : public TPrintJob {
public:
    explicit TPdfJob(const QPrinter& printer);
    ~TPdfJob() override;

    TJobOutcome Send(const TJobPages& pages) override;

protected:
    // Hands the finished PDF on.
    virtual TJobOutcome Deliver(QFile& pdf) = 0;

private:
    QPageLayout FLayout;
    int FResolution;
    QString FTitle;
    TJobSettings FSettings;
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
