// The picture slots as the user meets them: a left click loads through the
// picture-open dialog, a right click empties, a middle click does nothing,
// New empties four of the five; errors keep the picture the slot had; the
// dialog remembers the last file and file type; a dropped file loads too; a
// large picture shows as it is decoded.
#include "AppTestUtil.h"

#include "app/PictureSlot.h"

#include <QAction>
#include <QBackingStore>
#include <QComboBox>
#include <QFileDialog>
#include <QImageWriter>
#include <QMimeData>
#include <QToolButton>

using namespace AppTest;

namespace {

// A slot that keeps what each of its paints left on the screen.
class TWatchedSlot : public TPictureSlot {
public:
    // One image per paint event, in paint order and in device pixels.
    QList<QImage> Shots;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class has to paint first, or the copy would show the window as it was before
        // this paint.
        TPictureSlot::paintEvent(event);
        // Only a backing store that draws into a QImage can be read back; with another kind the
        // cast gives null and no shot is kept. The slot's origin is mapped into its window and
        // scaled, since the image counts device pixels: at a ratio of 2 a slot at (10, 20) is
        // copied from (20, 40).
        if (const auto* screen = dynamic_cast<const QImage*>(backingStore()->paintDevice()))
            Shots << screen->copy(QRect(mapTo(window(), QPoint()) * devicePixelRatio(), size() * devicePixelRatio()));
    }
};

} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around each test and each data row. A
// test therefore starts with a new program, while the files in FDir stay for the whole run. It may
// rely on red.png and BLUE.BMP but not on anything an earlier test did to the program.
class TestSlots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void leftClickLoads();
    void secondLoadReplacesFirst();
    void cancelledDialogKeepsPicture();
    void failedLoadKeepsPicture_data();
    void failedLoadKeepsPicture();
    void rightAndMiddleClick();
    void newEmptiesFourSlots();
    void picturesSurviveTabChanges();
    void stretchedToTheWholeBox();
    void dialogRemembersFileAndType();
    void dialogFileTypeList();
    void dropLoadsThroughRegistry();
    void showsPictureWhileLoading();

private:
    QString Picture(const QString& name, QSize size, QColor colour);
    void ClickSlot(TPictureSlot* slot, Qt::MouseButton button);
    void LoadByClick(TPictureSlot* slot, const QString& path);

    QTemporaryDir FDir;
    // Collects the texts of error boxes. A test that expects one has to Take() it itself, because
    // cleanup() fails when a text is still held.
    TErrorBoxes FErrors;
};

void TestSlots::initTestCase()
{
    // Cross-checked against these two files in the tests below.
    QVERIFY(!Picture(QStringLiteral("red.png"), QSize(40, 30), Qt::red).isEmpty());
    QVERIFY(!Picture(QStringLiteral("BLUE.BMP"), QSize(800, 200), Qt::blue).isEmpty());
}

void TestSlots::init()
{
    FErrors.Install();
    // dialogRemembersFileAndType() leaves a configuration behind in the shared folder. It has to
    // go before CreateProgram() starts the next program there; newEmptiesFourSlots() also counts
    // on finding none.
    QFile::remove(FDir.filePath(QStringLiteral("Config.dat")));
    CreateProgram(FDir.path());
    MainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow));
}

void TestSlots::cleanup()
{
    DestroyProgram();
    QVERIFY2(FErrors.Take().isEmpty(), "unexpected error box");
}

// Writes a picture of one colour into FDir and returns its path, or an empty string when writing
// fails. The file format follows from a case-sensitive test of the name: "BLUE.BMP" is written as
// BMP, and a name not ending in ".BMP" in capitals as PNG, even "blue.bmp".
QString TestSlots::Picture(const QString& name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = FDir.filePath(name);
    QImageWriter writer(path, name.endsWith(QStringLiteral(".BMP")) ? "bmp" : "png");
    return writer.write(image) ? path : QString();
}

// QTest hands the click straight to the widget, so slots on a tab that is not in front can be
// clicked as well. newEmptiesFourSlots() depends on that.
void TestSlots::ClickSlot(TPictureSlot* slot, Qt::MouseButton button)
{
    QTest::mouseClick(slot, button, Qt::NoModifier, QPoint(10, 10));
}

void TestSlots::LoadByClick(TPictureSlot* slot, const QString& path)
{
    // The answer has to be arranged before the click: the dialog is modal, and the click does not
    // return until it has been closed.
    ChooseInNextFileDialog(path);
    ClickSlot(slot, Qt::LeftButton);
}

void TestSlots::leftClickLoads()
{
    TPictureSlot* slot = MainWindow->imgFrontCD;
    LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    QVERIFY(slot->Graphic());
    QCOMPARE(QSize(slot->Graphic()->Width(), slot->Graphic()->Height()), QSize(40, 30));
    // Upper-case extensions load like lower-case ones.
    LoadByClick(MainWindow->imgBackCD, FDir.filePath(QStringLiteral("BLUE.BMP")));
    QCOMPARE(MainWindow->imgBackCD->Graphic()->Width(), 800);
}

void TestSlots::secondLoadReplacesFirst()
{
    TPictureSlot* slot = MainWindow->imgFrontDVD;
    QPointer<QObject> first;
    LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    // Kept only to compare addresses. After the second load the slot may have deleted this object,
    // so it must not be dereferenced; the new picture is recognised by its width, 800 instead of
    // 40.
    const TGraphic* old = slot->Graphic();
    QVERIFY(old);
    LoadByClick(slot, FDir.filePath(QStringLiteral("BLUE.BMP")));
    QVERIFY(slot->Graphic() && slot->Graphic() != old);
    QCOMPARE(slot->Graphic()->Width(), 800);
}

void TestSlots::cancelledDialogKeepsPicture()
{
    TPictureSlot* slot = MainWindow->imgFrontCD;
    LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    const TGraphic* held = slot->Graphic();
    ChooseInNextFileDialog(QString()); // cancel
    ClickSlot(slot, Qt::LeftButton);
    QCOMPARE(slot->Graphic(), held);
}

void TestSlots::failedLoadKeepsPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: the file is not made
    QTest::addColumn<QString>("message");
    const QString dir = QDir::toNativeSeparators(FDir.path());
    QTest::newRow("unknown extension") << "notes.txt" << QByteArray("hello")
                                       << "Unknown picture file extension (.txt)";
    QTest::newRow("missing file") << "nothere.png" << QByteArray()
                                  << "Cannot open file \"" + dir + "/nothere.png\". No such file or directory.";
    // The extension is a known one, so this row gets as far as the PNG reader and fails on the
    // content; the .txt row fails on the name alone.
    QTest::newRow("text named png") << "text.png" << QByteArray("just some text")
                                    << "Cannot load image. Invalid or unexpected PNG image format.";
    QTest::newRow("no extension") << "cover" << QByteArray("x") << "Unknown picture file extension (.)";
}

void TestSlots::failedLoadKeepsPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    TPictureSlot* slot = MainWindow->imgBackCD;
    LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    const TGraphic* held = slot->Graphic();
    QVERIFY(held);
    const QString path = FDir.filePath(name);
    QFile::remove(path);
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    LoadByClick(slot, path);
    QCOMPARE(FErrors.Take(), QStringList{message});
    QCOMPARE(slot->Graphic(), held);
}

void TestSlots::rightAndMiddleClick()
{
    TPictureSlot* slot = MainWindow->imgCDSlim;
    ClickSlot(slot, Qt::RightButton); // an empty slot stays empty, no message
    QVERIFY(slot->Empty());
    LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    ClickSlot(slot, Qt::MiddleButton);
    QVERIFY(!slot->Empty());
    ClickSlot(slot, Qt::RightButton);
    QVERIFY(slot->Empty());
}

void TestSlots::newEmptiesFourSlots()
{
    // The order counts: the check after New takes the first four entries as the slots to be
    // emptied, so imgCDSlim has to stay last.
    const QList<TPictureSlot*> all{MainWindow->imgFrontCD, MainWindow->imgBackCD, MainWindow->imgFrontDVD,
                                   MainWindow->imgFrontVHS, MainWindow->imgCDSlim};
    for (TPictureSlot* slot : all)
        LoadByClick(slot, FDir.filePath(QStringLiteral("red.png")));
    for (TPictureSlot* slot : all)
        QVERIFY(!slot->Empty());
    MainWindow->CaseTabs->setCurrentIndex(2);
    MainWindow->NewButton->click();
    for (int i = 0; i < 4; ++i)
        QVERIFY2(all[i]->Empty(), qPrintable(all[i]->objectName()));
    QVERIFY(!MainWindow->imgCDSlim->Empty()); // New leaves the CD Slim slot alone
    QCOMPARE(MainWindow->CaseTabs->currentIndex(), 2); // and the tab
    // The menu entry and Ctrl+N do the same.
    LoadByClick(MainWindow->imgFrontCD, FDir.filePath(QStringLiteral("red.png")));
    MainWindow->NewAction->trigger();
    QVERIFY(MainWindow->imgFrontCD->Empty());
    QVERIFY(!QFile::exists(ConfigFileName)); // nothing written
}

void TestSlots::picturesSurviveTabChanges()
{
    MainWindow->CaseTabs->setCurrentIndex(1);
    LoadByClick(MainWindow->imgFrontDVD, FDir.filePath(QStringLiteral("red.png")));
    const TGraphic* held = MainWindow->imgFrontDVD->Graphic();
    MainWindow->CaseTabs->setCurrentIndex(0);
    MainWindow->CaseTabs->setCurrentIndex(1);
    QCOMPARE(MainWindow->imgFrontDVD->Graphic(), held);
}

void TestSlots::stretchedToTheWholeBox()
{
    // An 800 x 200 picture fills the 172 x 172 square, squeezed, not
    // letter-boxed: every pixel of the box shows the picture.
    TPictureSlot* slot = MainWindow->imgFrontCD;
    // In proportion, 800 x 200 would take up 172 x 43 of the box and leave about 64 rows blank
    // above and below, so the corners checked here would not be blue.
    LoadByClick(slot, FDir.filePath(QStringLiteral("BLUE.BMP")));
    const QImage shot = slot->grab().toImage();
    QCOMPARE(shot.size(), QSize(172, 172) * slot->devicePixelRatioF());
    for (const QPoint p : {QPoint(0, 0), QPoint(171, 0), QPoint(0, 171), QPoint(171, 171), QPoint(86, 86)})
        QCOMPARE(QColor(shot.pixel(p)), QColor(Qt::blue));
}

void TestSlots::dialogRemembersFileAndType()
{
    // The configuration has to be on disk before the program starts, so the one init() created is
    // replaced.
    DestroyProgram();
    WriteConfig(FDir.path(), "[Configuracion]\r\nCaratulas=" + FDir.path().toUtf8() + "\r\n");
    CreateProgram(FDir.path());

    // First use: the configured folder, the All entry.
    QString folder, filter;
    // Runs while the click below is waiting in the modal dialog; folder and filter are therefore
    // filled in once ClickSlot() returns.
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        folder = dialog->directory().absolutePath();
        filter = dialog->selectedNameFilter();
        // The user picks "Portable network graphic images" and a file.
        const QStringList filters = dialog->nameFilters();
        dialog->selectNameFilter(filters[1]);
        // The name box is found by the object name Qt gives it in its own file dialog; a native
        // system dialog has no such child.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(FDir.filePath(QStringLiteral("red.png")));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast.
        static_cast<QDialog*>(dialog)->accept();
    });
    ClickSlot(MainWindow->imgFrontCD, Qt::LeftButton);
    QCOMPARE(folder, QDir(FDir.path()).absolutePath());
    QVERIFY(filter.startsWith(QStringLiteral("All (*.png;*.psp;*.cut;*.gif;")));
    // FilterIndex counts from 1, the list of name filters from 0: filters[1] is index 2.
    QCOMPARE(MainWindow->OpenPictureDialog.FilterIndex, 2);
    QCOMPARE(MainWindow->OpenPictureDialog.FileName, QDir::toNativeSeparators(FDir.filePath(QStringLiteral("red.png"))));

    // Next use: the last file in the name box and the last file type.
    QString name;
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        filter = dialog->selectedNameFilter();
        dialog->reject();
    });
    ClickSlot(MainWindow->imgBackCD, Qt::LeftButton);
    QCOMPARE(name, QStringLiteral("red.png"));
    QVERIFY(filter.startsWith(QStringLiteral("Portable network graphic images (*.png)")));
}

void TestSlots::dialogFileTypeList()
{
    const QStringList filters = MainWindow->OpenPictureDialog.NameFilters();
    QCOMPARE(filters.size(), 47);
    // What the dialog shows is the description; Qt takes the patterns from
    // the last parentheses, separated by blanks.
    QVERIFY(filters.front().startsWith(QStringLiteral("All (*.png;*.psp;")));
    QVERIFY(filters.front().endsWith(QStringLiteral("*.ico *.emf *.wmf)")));
    // The pattern stands there twice: the first pair of parentheses is part of the description,
    // the second is for Qt and is not shown, as the combo box text below confirms.
    QCOMPARE(filters[1], QStringLiteral("Portable network graphic images (*.png) (*.png)"));
    QCOMPARE(filters.back(), QStringLiteral("Metafiles (*.wmf) (*.wmf)"));
    QString shown;
    AnswerNextModal([&](QWidget* modal) {
        auto* combo = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // Without the combo box the text stays empty and the comparison below fails, instead of
        // the test crashing inside the modal dialog.
        shown = combo ? combo->itemText(1) : QString();
        static_cast<QDialog*>(modal)->reject();
    });
    ClickSlot(MainWindow->imgFrontCD, Qt::LeftButton);
    QCOMPARE(shown, QStringLiteral("Portable network graphic images (*.png)"));
}

void TestSlots::dropLoadsThroughRegistry()
{
    TPictureSlot* slot = MainWindow->imgFrontVHS;
    // Plays a drag by hand: the enter event has to be accepted before the drop is sent, as in a
    // real drag. A failed QVERIFY returns from the lambda only, so the test goes on to its next
    // check.
    auto drop = [slot](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &dropEvent);
    };
    drop(FDir.filePath(QStringLiteral("red.png")));
    QTRY_VERIFY(!slot->Empty());
    const TGraphic* held = slot->Graphic();
    QFile text(FDir.filePath(QStringLiteral("dropped.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();
    drop(text.fileName());
    QTRY_VERIFY(!FErrors.Texts.isEmpty());
    QCOMPARE(FErrors.Take(), QStringList{QStringLiteral("Unknown picture file extension (.txt)")});
    QCOMPARE(slot->Graphic(), held);
}

// While a reader reports progress, the slot shows the rows decoded so far at
// once, each where it belongs in the box, and the rest empty; then the whole
// picture.
void TestSlots::showsPictureWhileLoading()
{
    const QString path = Picture(QStringLiteral("tall.png"), QSize(40, 256), Qt::red);
    TWatchedSlot slot;
    // As large as the picture, so at a ratio of 1 each decoded row takes up one row of the slot.
    slot.resize(40, 256);
    slot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slot));
    // Drops the paints of the still empty slot that came from showing the window.
    slot.Shots.clear();
    slot.LoadFromFile(path);
    // Copied before events run again and before grab(), which both can call paintEvent() and add
    // shots that do not belong to the load.
    const QList<QImage> shots = slot.Shots;
    QVERIFY2(shots.size() >= 2, qPrintable(QString::number(shots.size())));
    // Red rows in the previous shot. Each shot must have more of them: 64 and then 128 would pass,
    // 64 twice would not, nor would a first shot without any.
    int shown = 0;
    for (const QImage& shot : shots) {
        const int x = shot.width() / 2;
        int rows = 0;
        while (rows < shot.height() && QColor(shot.pixel(x, rows)) == QColor(Qt::red))
            ++rows;
        QVERIFY2(rows > shown, qPrintable(QStringLiteral("%1 rows after %2").arg(rows).arg(shown)));
        for (int y = rows; y < shot.height(); ++y)
            QVERIFY(QColor(shot.pixel(x, y)) != QColor(Qt::red));
        shown = rows;
    }
    QVERIFY(QColor(shots.front().pixel(20, 255)) != QColor(Qt::red));
    QApplication::processEvents();
    const QImage whole = slot.grab().toImage();
    QCOMPARE(QColor(whole.pixel(20, 0)), QColor(Qt::red));
    QCOMPARE(QColor(whole.pixel(20, 255)), QColor(Qt::red));
}

CUBRIX_APP_TEST_MAIN(TestSlots)
#include "tst_slots.moc"
