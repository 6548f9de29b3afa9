// The picture registry: the program-wide, ordered list of picture formats
// (extension, description, reader) that the picture-open dialog offers and
// the loader chooses readers from. Complete before any window exists and
// never changed while the program runs.
#pragma once

#include "pictures/Readers.h"

#include <QList>
#include <QString>
#include <memory>

struct TPictureFormat {
    QString Extension;   // lower case, without the period
    QString Description; // the text the dialog shows
    TReaderFn Reader;
};

// One entry of the picture-open dialog's file-type list.
struct TFilterEntry {
    QString Description; // "Portable network graphic images (*.png)"
    QString Pattern;     // "*.png", or the joined patterns of the All entry
};

namespace PictureRegistry {

// The rows, in registry order (46 rows).
const QList<TPictureFormat>& Rows();

// The extension of a file name: the text after the last period, provided no
// path separator ("\", ":", and "/" where it is one) comes after it. Empty
// when the name has none.
QString ExtractExtension(const QString& fileName);

// The row for an extension, looked up from the last row to the first without
// regard to letter case; null when none matches.
const TPictureFormat* Find(const QString& extension);

// The dialog's file-type list: the All entry, then one entry per row from the
// last row to the first (47 entries).
QList<TFilterEntry> FilterEntries();

// Loads a picture file through the registry, as a slot does. Raises:
//  "Unknown picture file extension (.%s)" for an extension no row knows;
//  "Cannot open file "%s". %s" when the file cannot be opened or read;
//  the reader's own error for content it cannot read.
std::unique_ptr<TGraphic> LoadFromFile(const QString& fileName, const TProgressFn& progress = {});

// Loads picture bytes with the reader of a given extension (no file access).
std::unique_ptr<TGraphic> LoadFromData(QByteArrayView data, const QString& extension,
                                       const QString& fileName = QString(),
                                       const TProgressFn& progress = {});

} // namespace PictureRegistry
