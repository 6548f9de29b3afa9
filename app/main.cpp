// main: the program's entry. Creates the windows in their order and runs
// the message loop until the exit command or the closing of the main window.
#include "ProgramInfo.h"
#include "MainWindow.h"
#include "ConfigurationDialog.h"
#include "WebPanel.h"
#include "preview/PreviewWindow.h"
#include "printing/Printer.h"
#include "settings/Common.h"
#include "ui/Platform.h"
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
    MainWindow = new TMainWindow;
    MainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    ConfigurationDialog = new TConfigurationDialog(MainWindow);
    PreviewWindow = new TPreviewWindow(MainWindow);

    MainWindow->show();
    const int result = app.exec();
    delete MainWindow; // the dialogs are its children
    MainWindow = nullptr;
    ConfigurationDialog = nullptr;
    PreviewWindow = nullptr;
    FreeProgramPrinter();
    return result;
}
