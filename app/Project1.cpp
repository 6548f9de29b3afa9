// Project1: the program's entry. Creates the windows in their order and runs
// the message loop until the exit command or the closing of the main window.
#include "ProgramInfo.h"
#include "Unit1.h"
#include "Unit3.h"
#include "WebPanel.h"
#include "preview/PrintPreview.h"
#include "printing/Printer.h"
#include "settings/Common.h"
#include "settings/Platform.h"
#include "ui/Application.h"
#include "ui/Icons.h"

int main(int argc, char** argv)
{
    PrepareWebPanel(); // before the application exists
    TApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QString());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ProgramId));
    QGuiApplication::setWindowIcon(TIconsModule::ProgramIcon());
    UpdateFormatSettings();
    Platform::RegisterInterfaceFonts();
    Platform::InstallSystemDialogTranslations();

    // The windows are built with their icons, so the icon list comes first.
    IconsModule = new TIconsModule(&app);
    ProgramPrinter(); // the one printer, before the windows that use it
    frmMain = new TfrmMain;
    frmMain->setAttribute(Qt::WA_DeleteOnClose, false);
    frmConfiguration = new TfrmConfiguration(frmMain);
    frmPrintPreview = new TfrmPrintPreview(frmMain);

    frmMain->show();
    const int result = app.exec();
    delete frmMain; // the dialogs are its children
    frmMain = nullptr;
    frmConfiguration = nullptr;
    frmPrintPreview = nullptr;
    FreeProgramPrinter();
    return result;
}
