// PdfImages: JPEG data that a job's PDF carries as it stands (DCTDecode).
//
// Qt's PDF writer cannot take compressed data: it decodes every picture and
// compresses it again. So the job's pages are drawn by Qt with a small
// placeholder image wherever JPEG data goes, drawn exactly as the picture
// would be (its rectangle, transformation, clip and opacity), and kept
// lossless so that its pixels can be found again. qpdf then puts the JPEG
// data in place of each placeholder's pixels. A PDF image always fills the
// unit square its drawing maps, whatever its pixel size, so the picture
// lands where the placeholder was drawn.
#pragma once

#include "pictures/JpegWriter.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

class QIODevice;

class TJpegImages {
public:
    TJpegImages();

    // The placeholder to draw for JPEG data whose header says header. The
    // same data again (the same picture on the page twice) gives the same
    // placeholder, so the PDF holds the data once.
    QImage Placeholder(const QByteArray& data, const TJpegHeader& header);
    bool Empty() const { return FEntries.empty(); }

    // Writes the PDF in file pdf to out with every placeholder's pixels
    // replaced by its JPEG data; the rest as it stands. Empty when out holds
    // the whole PDF, else why not.
    QString PutInto(const QString& pdf, QIODevice& out) const;

private:
    struct TEntry {
        QByteArray Data;
        TJpegHeader Header;
        QImage Placeholder;
    };
    // The placeholder's pixels for an entry: a mark, this job's own number,
    // the entry's index.
    QByteArray PlaceholderBytes(quint32 index) const;

    quint64 FJobMark;
    std::vector<TEntry> FEntries;
};
