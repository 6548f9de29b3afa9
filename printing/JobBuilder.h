// JobBuilder: a print job's document, built from its recorded pages.
//
// Every job (Print, print from the preview, print to a file) is first
// recorded, a TPageRecording per sheet, and then built here, so that what
// reaches paper is each picture as it is:
//  - Qt draws what it draws well: frames, text, metafile vectors, and
//    pictures from lossless data, kept lossless (QPainter's
//    LosslessImageRendering);
//  - a picture from lossy data goes in as JPEG: a JPEG file's own data as it
//    stands where it can (PdfImages), else its pixels compressed at quality
//    95;
//  - no picture carries more pixels than its printed size takes, on each
//    axis: at most the printer's resolution and never above 600 ppi. A
//    larger one is reduced first, by area averaging (pictures/Reduce);
//  - a grey job is grey throughout: pictures, vectors and frames.
#pragma once

#include "printing/PageRecording.h"

#include <QString>
#include <memory>
#include <vector>

class QPageLayout;
class QPainter;
class QPagedPaintDevice;
class QTemporaryFile;

using TJobPages = std::vector<std::unique_ptr<TPageRecording>>;

// The most picture pixels per inch of paper a job embeds; a file counts as a
// printer of this resolution.
inline constexpr int MaxPicturePpi = 600;

// How a job embeds what its pages draw.
struct TJobSettings {
    int MaxPpi = MaxPicturePpi; // picture pixels per inch, on each axis
    bool Grey = false;          // the whole job in grey
};

// A job's PDF, whole, or why there is none.
struct TBuiltPdf {
    std::unique_ptr<QTemporaryFile> File;
    QString Error;
};

// The pages as a PDF of layout's paper at resolution dots per inch, one page
// each, titled title, in a temporary file.
TBuiltPdf BuildPdf(const TJobPages& pages, const TJobSettings& settings, const QPageLayout& layout, int resolution,
                   const QString& title);

// Draws the pages on a printer's own device (a job for the platform's
// printer driver) with painter, active on it: the same pixels and grey as a
// PDF, JPEG data as the pixels it shows. Raises EError when memory runs out
// or the printer cannot start a page.
void DrawJobPages(const TJobPages& pages, const TJobSettings& settings, QPainter& painter, QPagedPaintDevice& device);
