// Unit1: the main window. Toolbar with the cover search box, the four case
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

class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up hook: settings file path, picture folder, counter.
    void FormCreate();

    // --- Handlers ---------------------------------------------------------
    void ToolButton7Click();  // New: empties four slots
    void Salir1Click();       // Exit
    void Configurar1Click();  // the configuration dialog
    void imgBackCDMouseUp(TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                          int y);
    void MegaSearch1Click();
    void CDCovers1Click();
    void Web1Click();
    void DescargarListerio201Click();
    void sbCoverSearchClick();
    void txtCoverSearchKeyUp(int& key, Qt::KeyboardModifiers shift);
    void FormShow();          // starts the news panel
    void SpeedButton6Click(); // Edit picture

    // --- Printing and preview ---------------------------------------------
    // Builds the active case's covers (a stored measurement the number rule
    // refuses raises here, before anything is drawn), then prints them as
    // one job on the program's printer, or with PreviewOnly draws them on
    // Canvas; the outcome tells what became of them.
    TPrintOutcome PrintCovers(bool PreviewOnly, QPainter* Canvas);
    void ToolButton8Click(); // Print
    void ToolButton9Click(); // Preview
    // Prints the calibration sheet on a printer the user chooses (not
    // counted, the printer's choices kept), then opens the calibration
    // dialog for it.
    void CalibratePrinterCommand();
    // Draws the preview's one page.
    TPrintOutcome PreviewAddPage(TPreviewControl* Sender, int PageIndex, QPainter* Canvas, const QRect& PageRect,
                                 const QRect& PrintRect, bool& NeedMorePages);
    // On the program's printer (the one shared by both print dialogs, Print
    // and Preview); printing to a file offered. Made afresh at each call.
    QPrintDialog* PrintDialog1();

    // --- Controls (designer names) ----------------------------------------
    QMenuBar* MainMenu1;
    QMenu* Archivo1;
    QAction* NuevaPortada1;
    QAction* ImprimirPortada1;
    QAction* VistaPrevia1;
    QAction* N1;
    QAction* Salir1;
    QMenu* Opciones1;
    QMenu* BuscarCaratula1;
    QAction* MegaSearch1;
    QAction* CDCovers1;
    QAction* Configurar1;
    QAction* CalibratePrinter;
    QMenu* Edicion1;
    QAction* CreadoporVeltrano1;
    QAction* N2;
    QAction* DescargarListerio201;
    QAction* Web1;

    QToolBar* ToolBar1;
    QToolButton* ToolButton7;
    QToolButton* ToolButton8;
    QToolButton* ToolButton9;
    QAction* ToolButton1; // divider
    QToolButton* ToolButton10;
    QAction* ToolButton3; // divider
    QToolButton* ToolButton11;
    QWidget* Panel1;
    QLabel* Label2;
    QLineEdit* txtCoverSearch;
    QToolButton* sbCoverSearch;

    QWidget* Panel3;
    QTabWidget* PageControl1; // a tab per case (base/Cases), each with its faces' slots
    TPictureSlot* imgFrontCD;
    TPictureSlot* imgBackCD;
    TPictureSlot* imgFrontDVD;
    TPictureSlot* imgFrontVHS;
    TPictureSlot* imgCDSlim;
    QLabel* Label1;
    QSplitter* Splitter;
    QWidget* Panel2;
    QWidget* WebBrowser1 = nullptr; // the news panel's browser, once shown
    QLabel* Label3 = nullptr;       // in its place when there can be none
    QStatusBar* StatusBar1;
    QList<QLabel*> StatusPanels; // the status bar's three panels

    TOpenPictureDialog OpenPictureDialog1;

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
                          std::optional<TIcon> icon, void (TfrmMain::*handler)());
    QToolButton* AddCommandButton(const char* name, const QString& hint, TIcon icon, void (TfrmMain::*handler)());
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

    int FPrintCopies = 1; // what PrintDialog1 last returned
    QPrintDialog* FPrintDialog1 = nullptr;
    bool FShown = false;
};

extern TfrmMain* frmMain;
