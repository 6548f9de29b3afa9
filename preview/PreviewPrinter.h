// TPreviewPrinter: prints the pages of a preview control as one job.
#pragma once

#include "covers/PrinterDevice.h"

#include <QString>

class TPreviewControl;

class TPreviewPrinter {
public:
    TPrinterDevice* Printer = nullptr;       // not owned
    TPreviewControl* PrintPreview = nullptr; // not owned
    QString Title;                           // the job's title

    // Prints every page in order, each once (the printer's number of copies
    // applies to the job): the first page starts the job, every later one a
    // new page of it. Each page is drawn at its recorded size, one recorded
    // pixel to one printer pixel, shifted up and left by the printer's
    // unprintable strips so that the recording's paper corner falls on the
    // paper's corner. A job aborted stops before the next page. The job is
    // always ended; the outcome counts the pages drawn and carries what
    // stopped them. No pages, no job.
    TPrintOutcome Print();
};
