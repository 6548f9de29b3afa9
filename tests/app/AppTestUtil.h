// Shared helpers of the window tests: a program instance against a private
// settings folder, error boxes captured instead of shown, and modal dialogs
// answered from a timer.
#pragma once

#include "ui/Application.h"
#include "ui/Icons.h"
#include "printing/Printer.h"
#include "app/MainWindow.h"
#include "app/WebPanel.h"
#include "preview/PreviewWindow.h"
#include "settings/Common.h"
#include "base/Platform.h"
#include "app/ConfigurationDialog.h"

#include "PrintTestUtil.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace AppTest {

// The error boxes shown since the last Take().
struct TErrorBoxes {
    QStringList Texts;
    void Install()
    {
        TApplication::SetErrorBoxHook([this](const QString& text) { Texts.append(text); });
    }
    QStringList Take() { return std::exchange(Texts, {}); }
};

// The questions asked since the last Take(), each answered as Answer says.
struct TQuestions {
    QStringList Texts;
    bool Answer = true;
    void Install()
    {
        TApplication::SetQuestionHook([this](const QString& text) {
            Texts.append(text);
            return Answer;
        });
    }
    QStringList Take() { return std::exchange(Texts, {}); }
};

// Writes a Config.dat into the folder.
inline void WriteConfig(const QString& folder, const QByteArray& bytes)
{
    QFile f(folder + QStringLiteral("/Config.dat"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray ReadConfig(const QString& folder)
{
    QFile f(folder + QStringLiteral("/Config.dat"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the program's windows as the program entry does, with the settings
// file in the given folder.
inline void CreateProgram(const QString& folder)
{
    Platform::SetExecutableFolderForTests(folder);
    if (!IconsModule)
        IconsModule = new TIconsModule(qApp);
    MainWindow = new TMainWindow;
    ConfigurationDialog = new TConfigurationDialog(MainWindow);
    PreviewWindow = new TPreviewWindow(MainWindow);
}

inline void DestroyProgram()
{
    delete MainWindow;
    MainWindow = nullptr;
    ConfigurationDialog = nullptr;
    PreviewWindow = nullptr;
    FreeProgramPrinter(); // every test starts with a printer as at start-up
}

// Answers the next modal window once it is shown: the callback gets it
// (typically to fill it in and accept or reject it).
inline void AnswerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 10000)
{
    PrintTest::AnswerModal<QWidget>(std::move(answer), timeoutMs);
}

// Answers the next file dialog by choosing a path (or cancelling it when the
// path is empty). The answer is repeated until the dialog has closed: a file
// dialog still settling its folder may let the first accept pass.
inline void ChooseInNextFileDialog(const QString& path)
{
    AnswerNextModal([path](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return;
        QPointer<QDialog> guard(dialog);
        auto* retry = new QTimer;
        retry->setInterval(50);
        auto attempts = std::make_shared<int>(0);
        auto answer = [guard, path, retry, attempts] {
            if (!guard || !guard->isVisible() || ++*attempts > 100) {
                retry->stop();
                retry->deleteLater();
                return;
            }
            if (path.isEmpty()) {
                guard->reject();
            } else {
                // Typed into the name box, as a user would: selectFile()
                // leaves the box alone while it has the focus, and a file
                // still selected in the list would win over the typed name.
                if (auto* list = guard->findChild<QAbstractItemView*>(QStringLiteral("listView")))
                    list->clearSelection();
                if (auto* name = guard->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                else if (auto* files = qobject_cast<QFileDialog*>(guard.data()))
                    files->selectFile(path);
                guard->accept();
            }
        };
        QObject::connect(retry, &QTimer::timeout, answer);
        retry->start();
        answer();
    });
}

} // namespace AppTest

// The main of a window test: the application set up as the program sets it
// up, on the offscreen platform, with the news panel's web engine kept off
// the network (every request goes to a closed port on this machine).
#define CUBRIX_APP_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                         \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=127.0.0.1:9");                       \
        PrepareWebPanel();                                                                         \
        TApplication app(argc, argv);                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
