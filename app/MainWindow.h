// MainWindow: the main window. Toolbar with the cover search box, the four case
// tabs with their picture slots, the sponsor line, the news panel and the
// status bar; every menu entry and toolbar button is routed to its handler.
#pragma once

#include "PictureDialog.h"
#include "base/Cases.h"
#include "covers/PrinterDevice.h"
#include "ui/Icons.h"

#include <QMainWindow>
#include <optional>

class QAction;
class QKeySequence;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPainter;
class QPrintDialog;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class TPictureSlot;
class TPreviewControl;
struct TCalibrationRulers;
struct TMisfit;

class TMainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainWindow(QWidget* parent = nullptr);
    ~TMainWindow() override;

    // Start-up hook: settings file path, picture folder, counter.
    void FormCreate();

    // --- Handlers ---------------------------------------------------------
    void NewCommand();  // New: empties four slots
    void ExitCommand();       // Exit
    void ConfigureCommand();  // the configuration dialog
    void SlotMouseUp(TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                          int y);
    void MegaSearchCommand();
    void CDCoversCommand();
    void WebCommand();
    void ListerioCommand();
    void CoverSearchCommand();
    void CoverSearchKeyUp(int& key, Qt::KeyboardModifiers shift);
    void FormShow();          // starts the news panel
    void EditPictureCommand(); // Edit picture

    // --- Printing and preview ---------------------------------------------
    // Builds the active case's covers (a stored measurement the number rule
    // refuses raises here, before anything is drawn), then prints them as
    // one job on the program's printer, or with PreviewOnly draws them on
    // Canvas; the outcome tells what became of them.
    TPrintOutcome PrintCovers(bool PreviewOnly, QPainter* Canvas);
    void PrintCommand(); // Print
    void PreviewCommand(); // Preview
    // Prints the calibration sheet on a printer the user chooses (not
    // counted, the printer's choices kept), then opens the calibration
    // dialog for it.
    void CalibratePrinterCommand();
    // Draws the preview's one page.
    TPrintOutcome PreviewAddPage(TPreviewControl* Sender, int PageIndex, QPainter* Canvas, const QRect& PageRect,
                                 const QRect& PrintRect, bool& NeedMorePages);
    // On the program's printer (the one shared by both print dialogs, Print
    // and Preview); printing to a file offered. Made afresh at each call.
    QPrintDialog* PrintDialog();

    // --- Controls ---------------------------------------------------------
    QMenuBar* MenuBar;
    QMenu* FileMenu;
    QAction* NewAction;
    QAction* PrintAction;
    QAction* PreviewAction;
    QAction* FileSeparator;
    QAction* ExitAction;
    QMenu* OptionsMenu;
    QMenu* CoverSearchMenu;
    QAction* MegaSearchAction;
    QAction* CDCoversAction;
    QAction* ConfigureAction;
    QAction* CalibratePrinterAction;
    QMenu* HelpMenu;
    QAction* MakerAction;
    QAction* HelpSeparator;
    QAction* ListerioAction;
    QAction* WebAction;

    QToolBar* ToolBar;
    QToolButton* NewButton;
    QToolButton* PrintButton;
    QToolButton* PreviewButton;
    QAction* FirstDivider; // divider
    QToolButton* ConfigureButton;
    QAction* SecondDivider; // divider
    QToolButton* EditPictureButton;
    QWidget* SearchPanel;
    QLabel* SearchLabel;
    QLineEdit* txtCoverSearch;
    QToolButton* sbCoverSearch;

    QWidget* CasePanel;
    QTabWidget* CaseTabs; // a tab per case (base/Cases), each with its faces' slots
    TPictureSlot* imgFrontCD;
    TPictureSlot* imgBackCD;
    TPictureSlot* imgFrontDVD;
    TPictureSlot* imgFrontVHS;
    TPictureSlot* imgCDSlim;
    QLabel* SponsorLabel;
    QSplitter* Splitter;
    QWidget* NewsPanel;
    QWidget* NewsBrowser = nullptr; // the news panel's browser, once shown
    QLabel* NewsNote = nullptr;       // in its place when there can be none
    QStatusBar* StatusBar;
    QList<QLabel*> StatusPanels; // the status bar's three panels

    TOpenPictureDialog OpenPictureDialog;

    // The slot of a face.
    TPictureSlot* Slot(TSlot slot) const;

    // Sets the text of a status bar panel.
    void SetStatusPanelText(int index, const QString& text);
    QString StatusPanelText(int index) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateMenus();
    void CreateToolBar();
    void CreateTabs();
    void CreateStatusBar();
    QAction* AddMenuEntry(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                          std::optional<TIcon> icon, void (TMainWindow::*handler)());
    QToolButton* AddCommandButton(const char* name, const QString& hint, TIcon icon, void (TMainWindow::*handler)());
    // Adds one to the printed-jobs counter, shows it and stores it.
    void CountPrintedJob();
    // Whether the preview's page may be printed: it fits the paper, or the
    // user says to print it all the same.
    bool ConfirmPreviewFits();
    // Asks whether to print a case whose cover does not fit the paper.
    static bool AskToPrintMisfit(const TCase& printed, const TMisfit& misfit);
    // Prints the calibration sheet as one uncounted portrait job, drawn
    // without the printer's correction; its rulers.
    TCalibrationRulers PrintCalibrationSheet();

    int FPrintCopies = 1; // what PrintDialog last returned
    QPrintDialog* FPrintDialog = nullptr;
    bool FShown = false;
};

extern TMainWindow* MainWindow;
