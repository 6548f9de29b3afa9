// ConfigurationDialog: the configuration dialog, where the user edits the measurements of
// every printable face, the external graphic editor and the picture folder,
// and resets the printed-jobs counter.
#pragma once

#include "base/Cases.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TSpinEdit;

// EditorDialog: picks the program of the external graphic editor. Two
// entries, "Archivos ejecutables" (first) and "Todos los Ficheros (*.*)"; the
// name box starts with the file chosen last.
class TProgramOpenDialog {
public:
    QString FileName; // full path chosen last through the dialog in this run

    // Shows the dialog modally; true when the user confirmed a file name,
    // which FileName then holds.
    bool Execute(QWidget* parent);

    // The entries in Qt's syntax: the text shown, then the patterns the
    // file list uses (the proxy of the dialog narrows the first to programs).
    static QStringList NameFilters();
};

// FolderDialog: picks a folder; opens at the folder chosen last.
class TFolderBrowser {
public:
    QString Title;
    QString Folder; // chosen last through the browser in this run

    bool Execute(QWidget* parent);
};

class TConfigurationDialog : public QDialog {
    Q_OBJECT

public:
    explicit TConfigurationDialog(QWidget* parent = nullptr);

    // --- Handlers ---------------------------------------------------------
    void FormShow();          // every showing: the settings into the fields
    void AcceptCommand();      // Aceptar: the fields into the settings, close
    void CancelCommand();      // Cancelar: close
    void ResetCounterCommand();      // Resetear: the printed-jobs counter to 0
    void BrowseEditorCommand(); // graphic editor's program
    void BrowseFolderCommand(); // picture folder

    // --- Controls ---------------------------------------------------------
    QTabWidget* Pages;
    QWidget* PrintingPage; // Impresión
    QTabWidget* MeasurementTabs; // a page of measurements per case (base/Cases)
    QWidget* PathsPage; // Rutas
    QLabel* EditorLabel;
    QLineEdit* eGraphicEditor;
    QToolButton* BrowseEditorButton;
    QLabel* FolderLabel;
    QLineEdit* eImagesFolder;
    QToolButton* BrowseFolderButton;
    QWidget* OtherPage; // Otros
    QLabel* CounterLabel;
    QPushButton* ResetCounterButton;
    QPushButton* AcceptButton; // Aceptar
    QPushButton* CancelButton; // Cancelar

    TProgramOpenDialog EditorDialog;
    TFolderBrowser FolderDialog;

    // The measurement fields, one for the height and one for the width of
    // every face of every case, in the order they are loaded and stored.
    struct TMeasurementField {
        TSpinEdit* Edit;
        TMeasurement Measurement;
    };
    QList<TMeasurementField> Measurements;

    // Placed on the screen's centre the first time, where it was left later.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddMeasurementPages();
    void AddPathFields();
    QWidget* AddPage(QTabWidget* pages, const char* name, const QString& caption);
    QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, QPoint at);

    bool FShownBefore = false;
    QPoint FLastPosition;
};

extern TConfigurationDialog* ConfigurationDialog;
