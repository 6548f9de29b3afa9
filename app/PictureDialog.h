// TOpenPictureDialog: the picture-open dialog. Its file-type list comes from
// the picture registry; it remembers the last file name and file type between
// uses, and has a preview pane that shows the selected file through the same
// registry and readers.
#pragma once

#include "pictures/PictureRegistry.h"

#include <QList>
#include <QSize>
#include <QString>

class QWidget;

class TOpenPictureDialog {
public:
    TOpenPictureDialog();

    QString InitialDir;  // folder of the first use
    int FilterIndex = 1; // 1-based entry of the file-type list; 1 is All
    QString FileName;    // full path last chosen

    // The file-type list, built once from the registry.
    const QList<TFilterEntry>& Filter() const { return FFilter; }

    // Shows the dialog modally; true when the user confirmed a file name,
    // which FileName then holds.
    bool Execute(QWidget* parent);

    // The name filters in Qt's syntax, one per entry, showing our texts.
    QStringList NameFilters() const;

private:
    QList<TFilterEntry> FFilter;
    QSize FSize; // the dialog's size when it last closed
};
