// The configuration dialog as the user meets it: its structure, loading the
// settings on every showing, storing them with Aceptar, Cancelar and the
// close box, the counter reset, the two pickers, and the errors of a settings
// file that cannot be read as numbers or cannot be written.
#include "AppTestUtil.h"

#include "ui/Platform.h"
#include "ui/SpinEdit.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <limits>

using namespace AppTest;

// Drives one configuration dialog through its public controls and judges it by what it shows and
// what Config.dat then holds. init builds a new program over the temporary folder before each test
// and data row, and cleanup destroys it and fails on an error box the test did not take. A typical
// test writes the file, shows the dialog so that it loads, works the controls, and compares the
// file's bytes or a single setting. Tests that need the modal loop register an answering lambda
// first, because the command that opens the dialog returns only after it closes.
class TestConfiguration : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAndControls();
    void fields_data();
    void fields();
    void tabOrder();
    void placementAndPagesRemembered();

    void loadAndStore_data();
    void loadAndStore();
    void editAndStore_data();
    void editAndStore();
    void firstAcceptWithoutSettingsFile();
    void pathsStoredAsEntered();
    void untouchedAcceptRewritesAll();
    void closingWithoutStoring_data();
    void closingWithoutStoring();
    void resetCounter_data();
    void resetCounter();
    void refusedStoredValue_data();
    void refusedStoredValue();
    void refusedValueKeepsPreviousShowing();
    void readOnlySettingsFile();
    void enterAndEscapeCloseNothing();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void openedFromMenuAndToolbar_data();
    void openedFromMenuAndToolbar();
    void programPicker();
    void folderPicker();

private:
    // Must name the file that WriteConfig and ReadConfig use for the same folder, since tests
    // change its permissions and check its existence through this path.
    QString ConfigPath() const { return FDir.filePath(QStringLiteral("Config.dat")); }
    void ShowDialog();
    // Finds the edit by its settings key, such as AltoFrontalCD, not by its object name
    // AlturaCDFrontal. Callers dereference the result at once, so pass a key that the dialog
    // really has.
    TSpinEdit* Field(const QString& key) const;

    // Lives as long as the test object, so what one test leaves here is still there for the next.
    // init removes only Config.dat; the folders made by the picker tests stay.
    QTemporaryDir FDir;
    // Collects the error boxes raised during a test. Take hands them over and empties the list, so
    // a test that expects an error must take it before cleanup looks.
    TErrorBoxes FErrors;
};

// Runs before every data row as well as before every plain test, so rows cannot pass settings on
// to each other.
void TestConfiguration::init()
{
    // A file without write permission cannot be removed on some platforms, so permission comes
    // back before the removal. Both results are ignored because normally there is no file yet.
    QFile::setPermissions(ConfigPath(), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(ConfigPath());
    FErrors.Install();
    // Decimal comma and grouping point are the base for every expected text here, such as
    // 1.234,50. Setting them again for each test also undoes the point locale that some
    // loadAndStore rows choose.
    SetFormatSeparators(u',', u'.');
    // Comes last, so that the program starts with no settings file and with the separators already
    // in place.
    CreateProgram(FDir.path());
}

// The check stands at the end because a failing QVERIFY2 returns at once, which would skip the
// steps after it. By then the program is gone and the file is writable again, so the temporary
// folder can be deleted.
void TestConfiguration::cleanup()
{
    DestroyProgram();
    QFile::setPermissions(ConfigPath(), QFile::ReadOwner | QFile::WriteOwner);
    const QStringList boxes = FErrors.Take();
    QVERIFY2(boxes.isEmpty(), qPrintable(QStringLiteral("unexpected error box: ") + boxes.join(QStringLiteral(" | "))));
}

// Uses show and not exec, so the test goes on running beside the open dialog. A failed QVERIFY
// leaves only this helper: the test is marked as failed, but the caller continues with its next
// line.
void TestConfiguration::ShowDialog()
{
    ConfigurationDialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(ConfigurationDialog));
}

TSpinEdit* TestConfiguration::Field(const QString& key) const
{
    // CaseText turns the stored key into a QString for the comparison; the first match wins.
    for (const auto& m : ConfigurationDialog->Measurements)
        if (CaseText(m.Measurement.Key) == key)
            return m.Edit;
    return nullptr;
}

// The object name of the control that has the focus (not Qt's inner parts).
static QString FocusOwner()
{
    // Climbs from the focused widget past unnamed parts and those Qt names with qt_. With the
    // focus on the tab bar inside Pages, for example, the result is Pages. No focus, or no named
    // ancestor, gives an empty string.
    QWidget* w = QApplication::focusWidget();
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))))
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

// Closes a modal dialog when the answering code returns early on a failure.
static auto RejectOnExit(QWidget* modal)
{
    // A failed check inside an answering lambda returns from the lambda only, and the modal loop
    // would then wait forever. The guard rejects the dialog in that case and does nothing once it
    // is hidden. Keep the returned guard in a variable, because a discarded one fires immediately.
    return qScopeGuard([modal] {
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible())
            dialog->reject();
    });
}

// ---------------------------------------------------------------------------
// Structure

void TestConfiguration::windowAndControls()
{
    TConfigurationDialog* f = ConfigurationDialog;
    QCOMPARE(f->parentWidget(), MainWindow);
    QCOMPARE(f->windowTitle(), QStringLiteral("Configuración"));
    const Qt::WindowFlags flags = f->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // None of the three hints may be set: masking the flags with all of them has to leave zero.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowContextHelpButtonHint)));
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    QCOMPARE(f->minimumSize(), QSize(361, 307));
    QCOMPARE(f->maximumSize(), QSize(361, 307));
    QCOMPARE(f->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(f->font().pointSize(), 8);
    // Icons have no equality operator, so both are rendered at 16 by 16 and compared as images.
    QCOMPARE(f->windowIcon().pixmap(16, 16).toImage(),
             QIcon(QStringLiteral(":/icons/configuration.png")).pixmap(16, 16).toImage());
    // Two empty icons would render to equal images, so the comparison above proves something only
    // if the icon holds a picture.
    QVERIFY(!f->windowIcon().isNull());

    // Geometry is read after the showing, when the tab widgets have laid out their pages; before
    // that a page's rectangle need not be final.
    ShowDialog();
    QCOMPARE(f->size(), QSize(361, 307));
    QCOMPARE(f->Pages->geometry(), QRect(8, 8, 345, 257));
    const QStringList pages{"PrintingPage", "PathsPage", "OtherPage"};
    const QStringList captions{"Impresión", "Rutas", "Otros"};
    QCOMPARE(f->Pages->count(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(f->Pages->widget(i)->objectName(), pages[i]);
        QCOMPARE(f->Pages->tabText(i), captions[i]);
    }
    QCOMPARE(f->MeasurementTabs->parentWidget(), f->PrintingPage);
    QCOMPARE(f->MeasurementTabs->geometry(), f->PrintingPage->rect()); // fills its page
    const QStringList innerPages{"CDPage", "DVDPage", "VHSPage", "CDSlimPage"};
    const QStringList innerCaptions{"Medidas CD", "Medidas DVD", "Medidas VHS", "Medidas CD Slim"};
    QCOMPARE(f->MeasurementTabs->count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(f->MeasurementTabs->widget(i)->objectName(), innerPages[i]);
        QCOMPARE(f->MeasurementTabs->tabText(i), innerCaptions[i]);
    }
    // A new program starts on the first outer and the first inner page. Later showings keep the
    // last pages, which placementAndPagesRemembered checks.
    QCOMPARE(f->Pages->currentIndex(), 0);
    QCOMPARE(f->MeasurementTabs->currentIndex(), 0);

    // The buttons: none is the default (Enter presses only a focused one).
    const QList<std::tuple<QPushButton*, QString, QRect, QWidget*>> buttons{
        {f->AcceptButton, "Aceptar", QRect(184, 277, 75, 25), f},
        {f->CancelButton, "Cancelar", QRect(264, 277, 75, 25), f},
        {f->ResetCounterButton, "Resetear", QRect(167, 8, 75, 25), f->OtherPage}};
    // Qt makes a push button inside a dialog autoDefault unless told otherwise, and Enter in an
    // edit would then press one. Both properties must therefore be off, which
    // enterAndEscapeCloseNothing relies on.
    for (const auto& [button, caption, rect, parent] : buttons) {
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->geometry(), rect);
        QCOMPARE(button->parentWidget(), parent);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }

    // Rutas.
    const QList<std::tuple<QLabel*, QString, QLineEdit*, QToolButton*, QString, int>> paths{
        {f->EditorLabel, "Editor grafico", f->eGraphicEditor, f->BrowseEditorButton, ":/icons/browse.png", 8},
        {f->FolderLabel, "Ruta de imagenes", f->eImagesFolder, f->BrowseFolderButton, ":/icons/folder.png", 48}};
    // Both rows share one layout measured from top. With top 8 the label is at y 8 and the edit
    // and button at y 24; with top 48 they are at 48 and 64. The edit covers x 8 to 296 and the
    // button starts at 296, so they share one pixel column.
    for (const auto& [label, caption, edit, button, glyph, top] : paths) {
        QCOMPARE(label->parentWidget(), f->PathsPage);
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->pos(), QPoint(8, top));
        QCOMPARE(edit->parentWidget(), f->PathsPage);
        QCOMPARE(edit->geometry(), QRect(8, top + 16, 289, 21));
        // A QLineEdit stops at 32767 characters by default, so the limit has to be raised
        // explicitly for long command lines.
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
        QCOMPARE(button->parentWidget(), f->PathsPage);
        QCOMPARE(button->geometry(), QRect(296, top + 16, 23, 22));
        QCOMPARE(button->text(), QString());
        QCOMPARE(button->icon().pixmap(16, 16).toImage(), QIcon(glyph).pixmap(16, 16).toImage());
    }
    // Otros.
    QCOMPARE(f->CounterLabel->parentWidget(), f->OtherPage);
    QCOMPARE(f->CounterLabel->text(), QStringLiteral("Contador de caratulas impresas"));
    QCOMPARE(f->CounterLabel->pos(), QPoint(8, 16));

    // Ten edits, matching the ten rows of fields_data. A new measurement needs a row there and a
    // line in the expected file of firstAcceptWithoutSettingsFile.
    QCOMPARE(f->Measurements.size(), 10);
}

// One row for each measurement edit. The order column is its index in Measurements, which is also
// the order in which the values are loaded and written. The field column is the edit's object
// name, while key is the name in the settings file; the two use different words and must not be
// mixed up.
void TestConfiguration::fields_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("design");
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("groupCaption");
    QTest::addColumn<int>("groupLeft");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("labelCaption");
    QTest::addColumn<int>("top");

    // Read with the checks in fields(): this edit sits at (48, 16) inside a group placed at (14,
    // 8), and its label at (8, 20), four pixels below the edit's top.
    QTest::newRow("CD front height") << 0 << "AlturaCDFrontal" << "AltoFrontalCD" << "12,00" << "CDPage" << 0
                                     << "FrontCDGroup" << "Frontal" << 14 << "FrontCDHeightLabel" << "Alto" << 16;
    QTest::newRow("CD front width") << 1 << "AnchuraCDFrontal" << "AnchoFrontalCD" << "12,00" << "CDPage" << 0
                                    << "FrontCDGroup" << "Frontal" << 14 << "FrontCDWidthLabel" << "Ancho" << 40;
    // The second group on the CD page starts at 150. The first covers 14 to 136 with its width of
    // 123, so 13 pixels stay free between them.
    QTest::newRow("CD back height") << 2 << "AlturaCDTrasera" << "AltoTraseraCD" << "12,00" << "CDPage" << 0
                                    << "BackCDGroup" << "Trasera" << 150 << "BackCDHeightLabel" << "Alto" << 16;
    QTest::newRow("CD back width") << 3 << "AnchuraCDTrasera" << "AnchoTraseraCD" << "15,00" << "CDPage" << 0
                                   << "BackCDGroup" << "Trasera" << 150 << "BackCDWidthLabel" << "Ancho" << 40;
    QTest::newRow("DVD height") << 4 << "AlturaDVDCompleta" << "AltoCompletaDVD" << "18,40" << "DVDPage" << 1
                                << "DVDGroup" << "Completa" << 14 << "DVDHeightLabel" << "Alto" << 16;
    QTest::newRow("DVD width") << 5 << "AnchuraDVDCompleta" << "AnchoCompletaDVD" << "27,60" << "DVDPage" << 1
                               << "DVDGroup" << "Completa" << 14 << "DVDWidthLabel" << "Ancho" << 40;
    QTest::newRow("VHS height") << 6 << "AlturaVHSCompleta" << "AltoCompletaVHS" << "19,60" << "VHSPage" << 2
                                << "VHSGroup" << "Completa" << 14 << "VHSHeightLabel" << "Alto" << 16;
    QTest::newRow("VHS width") << 7 << "AnchuraVHSCompleta" << "AnchoCompletaVHS" << "26,10" << "VHSPage" << 2
                               << "VHSGroup" << "Completa" << 14 << "VHSWidthLabel" << "Ancho" << 40;
    QTest::newRow("CD Slim height") << 8 << "AlturaCDSlimFrontal" << "AltoFrontalCDSlim" << "12,50" << "CDSlimPage"
                                    << 3 << "CDSlimGroup" << "Frontal" << 14 << "CDSlimHeightLabel" << "Alto" << 16;
    QTest::newRow("CD Slim width") << 9 << "AnchuraCDSlimFrontal" << "AnchoFrontalCDSlim" << "14,20"
                                   << "CDSlimPage" << 3 << "CDSlimGroup" << "Frontal" << 14 << "CDSlimWidthLabel" << "Ancho"
                                   << 40;
}

void TestConfiguration::fields()
{
    QFETCH(int, order);
    QFETCH(QString, field);
    QFETCH(QString, key);
    QFETCH(QString, design);
    QFETCH(QString, page);
    QFETCH(int, pageIndex);
    QFETCH(QString, group);
    QFETCH(QString, groupCaption);
    QFETCH(int, groupLeft);
    QFETCH(QString, label);
    QFETCH(QString, labelCaption);
    QFETCH(int, top);

    // Indexing by order, not searching by key, is what pins the sequence; a swapped pair would
    // fail the name checks below.
    const auto& m = ConfigurationDialog->Measurements.at(order);
    QCOMPARE(m.Edit->objectName(), field);
    QCOMPARE(CaseText(m.Measurement.Key), key);
    QCOMPARE(m.Edit->text(), design); // what it holds before the first showing
    // Relative to the group box, like the label position further down, so only top varies between
    // rows.
    QCOMPARE(m.Edit->geometry(), QRect(48, top, 57, 21));

    // The cast gives null if the edit is not directly inside a group box, so it is checked before
    // box is used.
    auto* box = qobject_cast<QGroupBox*>(m.Edit->parentWidget());
    QVERIFY(box);
    QCOMPARE(box->objectName(), group);
    QCOMPARE(box->title(), groupCaption);
    QCOMPARE(box->geometry(), QRect(groupLeft, 8, 123, 73));
    QCOMPARE(box->parentWidget()->objectName(), page);
    // indexOf gives -1 for a widget that is not a page, so this also proves that the group sits
    // directly on a page of the inner tabs.
    QCOMPARE(ConfigurationDialog->MeasurementTabs->indexOf(box->parentWidget()), pageIndex);

    auto* caption = ConfigurationDialog->findChild<QLabel*>(label);
    QVERIFY(caption);
    QCOMPARE(caption->parentWidget(), box);
    QCOMPARE(caption->text(), labelCaption);
    // The label starts four pixels lower than the edit, which is 21 high, so that the two texts
    // line up.
    QCOMPARE(caption->pos(), QPoint(8, top + 4));
}

// Walks the whole Tab cycle once. Starting from AcceptButton, eight presses must end on
// AcceptButton again, so a missing or an additional stop shifts the list and fails.
void TestConfiguration::tabOrder()
{
    ShowDialog();
    // Without an active window QApplication::focusWidget() is null, and the key clicks below would
    // have no target.
    QApplication::setActiveWindow(ConfigurationDialog);
    QVERIFY(QTest::qWaitForWindowActive(ConfigurationDialog));
    ConfigurationDialog->AcceptButton->setFocus(Qt::TabFocusReason);
    QCOMPARE(FocusOwner(), QStringLiteral("AcceptButton"));
    // Only the four edits of the visible CD page appear, because Tab skips widgets on hidden
    // pages.
    const QStringList expected{"CancelButton",          "Pages",    "MeasurementTabs",     "AlturaCDFrontal",
                               "AnchuraCDFrontal", "AlturaCDTrasera", "AnchuraCDTrasera", "AcceptButton"};
    QStringList actual;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to whatever has the focus now, which changes with every press, so the
        // widget is fetched anew each time.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        actual.append(FocusOwner());
    }
    QCOMPARE(actual, expected);
}

void TestConfiguration::placementAndPagesRemembered()
{
    ShowDialog();
    const QScreen* screen = MainWindow->screen();
    // Compares the centre of the window with its frame to the centre of the screen area that task
    // bars leave free. manhattanLength adds both distances: an offset of 15 and 20 counts as 35
    // and passes, 25 and 20 counts as 45 and fails.
    const QPoint offset = ConfigurationDialog->frameGeometry().center() - screen->availableGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 40, qPrintable(QStringLiteral("off centre by %1, %2")
                                                             .arg(offset.x())
                                                             .arg(offset.y())));

    ConfigurationDialog->move(30, 40);
    // The window system may not put the window exactly at 30, 40, so the position really reached
    // is the one to compare with later.
    const QPoint left = ConfigurationDialog->pos();
    ConfigurationDialog->Pages->setCurrentIndex(2);
    ConfigurationDialog->MeasurementTabs->setCurrentIndex(3);
    // Closing with Cancelar shows that position and pages are remembered without storing the
    // settings.
    ConfigurationDialog->CancelButton->click();
    QVERIFY(!ConfigurationDialog->isVisible());

    ShowDialog();
    QCOMPARE(ConfigurationDialog->pos(), left);
    QCOMPARE(ConfigurationDialog->Pages->currentIndex(), 2);
    QCOMPARE(ConfigurationDialog->MeasurementTabs->currentIndex(), 3);
}

// ---------------------------------------------------------------------------
// Loading and storing

void TestConfiguration::loadAndStore_data()
{
    QTest::addColumn<QChar>("decimal");
    // QByteArray() is null and leaves the key out. QByteArray("") is not null and would write a
    // key with an empty value, which is an error and is tested in refusedStoredValue.
    QTest::addColumn<QByteArray>("stored"); // null: key missing
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written");

    const QChar comma(u','), point(u'.');
    // The edit keeps two decimals, and storing writes the rounded number: 12,346 becomes 12,35 in
    // the file even though nobody edited it.
    QTest::newRow("rounds up") << comma << QByteArray("12,346") << "12,35" << "12,35";
    QTest::newRow("rounds down") << comma << QByteArray("12,344") << "12,34" << "12,34";
    // Shown and stored forms differ. The edit pads to two decimals, while the file gets the
    // shortest form, so 12,0 is shown as 12,00 and written as 12.
    QTest::newRow("old default text") << comma << QByteArray("12,0") << "12,00" << "12";
    QTest::newRow("exponent") << comma << QByteArray("1E3") << "1.000,00" << "1000";
    QTest::newRow("negative") << comma << QByteArray("-3,5") << "-3,50" << "-3,5";
    QTest::newRow("quoted") << comma << QByteArray("\"7,25\"") << "7,25" << "7,25";
    // Grouping belongs to the display only. The file gets 1234567,89, since a grouped number would
    // be refused at the next loading.
    QTest::newRow("large") << comma << QByteArray("1234567,891") << "1.234.567,89" << "1234567,89";
    // A missing key is no error: the edit shows 15,00, this field's design value, and Aceptar then
    // writes 15.
    QTest::newRow("missing key") << comma << QByteArray() << "15,00" << "15";
    QTest::newRow("point locale") << point << QByteArray("12.346") << "12.35" << "12.35";
    QTest::newRow("point locale, missing key") << point << QByteArray() << "15.00" << "15";
}

void TestConfiguration::loadAndStore()
{
    QFETCH(QChar, decimal);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    // Changed after init has created the program, so the row also shows that the dialog uses the
    // separators in force when it loads and stores. Grouping takes whichever of the two signs the
    // decimal does not.
    SetFormatSeparators(decimal, decimal == u',' ? u'.' : u',');
    // The other key keeps the section present in the rows that leave out AnchoTraseraCD, so they
    // test a missing key and not a missing section.
    QByteArray config = "[Medidas]\nAltoFrontalCD=20\n";
    if (!stored.isNull())
        config += "AnchoTraseraCD=" + stored + "\n";
    WriteConfig(FDir.path(), config);

    ShowDialog();
    TSpinEdit* field = Field(QStringLiteral("AnchoTraseraCD"));
    QCOMPARE(field->text(), shown);
    ConfigurationDialog->AcceptButton->click();
    QVERIFY(!ConfigurationDialog->isVisible());
    QCOMPARE(ReadSetting(QStringLiteral("Medidas"), QStringLiteral("AnchoTraseraCD"), QStringLiteral("<none>")),
             written);
}

void TestConfiguration::editAndStore_data()
{
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written");

    // The shared beginning of the rows. Each list below starts as a copy of it or of emptied, so
    // adding keys to one does not change the others.
    QTestEventList selectAll;
    selectAll.addKeyClick(Qt::Key_A, Qt::ControlModifier);

    QTestEventList emptied = selectAll;
    emptied.addKeyClick(Qt::Key_Backspace);
    // Deleting everything does not leave the edit blank: it counts as zero, shows 0,00 and is
    // stored as 0.
    QTest::newRow("emptied") << emptied << "0,00" << "0";
    QTestEventList down = emptied;
    down.addKeyClick(Qt::Key_Down);
    // One step is 1, and zero is not a lower limit.
    QTest::newRow("down from zero") << down << "-1,00" << "-1";
    QTestEventList typed = selectAll;
    typed.addKeyClicks("1234,5");
    // The text is compared while the edit still has the focus, so the grouping point and the
    // padded zero must appear during typing, not only on leaving the field.
    QTest::newRow("typed over the selection") << typed << "1.234,50" << "1234,5";
    QTestEventList rounded = selectAll;
    rounded.addKeyClicks("0,125");
    // 0,125 is exactly halfway between two values and has an exact binary form, so the expected
    // 0,13 shows that a half is rounded up here.
    QTest::newRow("third decimal typed") << rounded << "0,13" << "0,13";
    QTestEventList refused = selectAll;
    refused.addKeyClicks("7x.;");
    // A letter, the grouping point and a semicolon are dropped one by one, and the 7 typed before
    // them stays.
    QTest::newRow("refused characters") << refused << "7,00" << "7";
}

void TestConfiguration::editAndStore()
{
    QFETCH(QTestEventList, keys);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    ShowDialog();
    QApplication::setActiveWindow(ConfigurationDialog);
    QVERIFY(QTest::qWaitForWindowActive(ConfigurationDialog));
    TSpinEdit* field = Field(QStringLiteral("AltoFrontalCD"));
    // Key events are sent straight to the edit, but it should have the focus in an active window
    // to behave as it does for the user.
    field->setFocus();
    keys.simulate(field);
    QCOMPARE(field->text(), shown);
    ConfigurationDialog->AcceptButton->click();
    QCOMPARE(ReadSetting(QStringLiteral("Medidas"), QStringLiteral("AltoFrontalCD"), QString()), written);
}

void TestConfiguration::firstAcceptWithoutSettingsFile()
{
    ShowDialog();
    ConfigurationDialog->AcceptButton->click();
    QVERIFY(!ConfigurationDialog->isVisible());
    const QByteArray nl = Platform::NewLine;
    // With no file, Aceptar creates both sections and writes every key, even the empty paths. The
    // measurements follow the order of Measurements in their shortest form. The counter is not
    // part of it, so there is no [Datos] section.
    const QByteArray expected = "[Configuracion]" + nl + "Photoshop=" + nl + "Caratulas=" + nl + "[Medidas]" + nl +
                                "AltoFrontalCD=12" + nl + "AnchoFrontalCD=12" + nl + "AltoTraseraCD=12" + nl +
                                "AnchoTraseraCD=15" + nl + "AltoCompletaDVD=18,4" + nl + "AnchoCompletaDVD=27,6" +
                                nl + "AltoCompletaVHS=19,6" + nl + "AnchoCompletaVHS=26,1" + nl +
                                "AltoFrontalCDSlim=12,5" + nl + "AnchoFrontalCDSlim=14,2" + nl;
    QCOMPARE(ReadConfig(FDir.path()), expected);
}

void TestConfiguration::pathsStoredAsEntered()
{
    ShowDialog();
    QApplication::setActiveWindow(ConfigurationDialog);
    QVERIFY(QTest::qWaitForWindowActive(ConfigurationDialog));
    // A widget on a hidden tab page cannot take the focus, so the page is switched before
    // setFocus.
    ConfigurationDialog->Pages->setCurrentWidget(ConfigurationDialog->PathsPage);
    // No quoting, no check, no length limit.
    const QString editor = QStringLiteral(" \"C:\\Program Files\\Ed\\ed.exe\" -n ;x=1 ") + QString(3000, u'a');
    // Starts with a space and contains quotes, a semicolon and an equals sign, the characters a
    // settings format might treat specially. All must reach the file unchanged.
    ConfigurationDialog->eGraphicEditor->setText(editor);
    // A path pasted with its line end, and lines that would make a section.
    ConfigurationDialog->eImagesFolder->setFocus();
    // The second paste goes in at the cursor, after the first. Line ends are removed and not
    // replaced by spaces, so the two clips join into one line.
    for (const char* clip : {"/home/ana/Carátulas\n", "\r\n[Datos]\r\nTotal=99"}) {
        QApplication::clipboard()->setText(QString::fromUtf8(clip));
        QTest::keyClick(ConfigurationDialog->eImagesFolder, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(ConfigurationDialog->eImagesFolder->text(), QStringLiteral("/home/ana/Carátulas[Datos]Total=99"));
    ConfigurationDialog->AcceptButton->click();

    const QByteArray nl = Platform::NewLine;
    const QByteArray bytes = ReadConfig(FDir.path());
    // Comparing the start of the file as bytes shows that each path takes up exactly one line and
    // that [Medidas] follows directly.
    QVERIFY(bytes.startsWith("[Configuracion]" + nl + "Photoshop=" + editor.toUtf8() + nl +
                             "Caratulas=/home/ana/Carátulas[Datos]Total=99" + nl + "[Medidas]" + nl));
    // [Datos] does occur inside the Caratulas value, but not at the end of a line, where it could
    // stand as a section header.
    QVERIFY(!bytes.contains("[Datos]" + nl));
}

void TestConfiguration::untouchedAcceptRewritesAll()
{
    // Uses CRLF on every platform and has a comment line and a foreign section, so the test shows
    // that storing keeps existing line ends, comments, sections and key order.
    const QByteArray before = "; mine\r\n[Configuracion]\r\nPhotoshop=C:\\Apps\\ed.exe\r\nCaratulas=D:\\Car\r\n"
                              "[Datos]\r\nTotal=5\r\n"
                              "[Medidas]\r\nAltoFrontalCD=12,0\r\nAnchoFrontalCD=12,0\r\nAltoTraseraCD=12,0\r\n"
                              "AnchoTraseraCD=15,0\r\nAltoCompletaDVD=18,4\r\nAnchoCompletaDVD=27,6\r\n"
                              "AltoCompletaVHS=19,6\r\nAnchoCompletaVHS=26,1\r\nAltoFrontalCDSlim=12,5\r\n"
                              "AnchoFrontalCDSlim=14,2\r\n";
    QByteArray after = before;
    // Only the spelling of whole numbers changes: three values 12,0 become 12 and one 15,0 becomes
    // 15. Values such as 18,4 are already in their shortest form. The equals sign and the line end
    // in the pattern make it match whole values.
    after.replace("=12,0\r\n", "=12\r\n").replace("=15,0\r\n", "=15\r\n");
    WriteConfig(FDir.path(), before);
    ShowDialog();
    QCOMPARE(ConfigurationDialog->eGraphicEditor->text(), QStringLiteral("C:\\Apps\\ed.exe"));
    QCOMPARE(ConfigurationDialog->eImagesFolder->text(), QStringLiteral("D:\\Car"));
    ConfigurationDialog->AcceptButton->click();
    QCOMPARE(ReadConfig(FDir.path()), after);
}

void TestConfiguration::closingWithoutStoring_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("close box") << true;
}

void TestConfiguration::closingWithoutStoring()
{
    QFETCH(bool, closeBox);
    const QByteArray config = "[Configuracion]\nPhotoshop=gimp\n[Medidas]\nAltoFrontalCD=20\n";
    WriteConfig(FDir.path(), config);
    ShowDialog();
    QCOMPARE(Field(QStringLiteral("AltoFrontalCD"))->text(), QStringLiteral("20,00"));
    // The digit replaces the selected text; without the selection it would be inserted into 20,00.
    Field(QStringLiteral("AltoFrontalCD"))->selectAll();
    QTest::keyClicks(Field(QStringLiteral("AltoFrontalCD")), QStringLiteral("7"));
    QCOMPARE(Field(QStringLiteral("AltoFrontalCD"))->text(), QStringLiteral("7,00"));
    // A number and a path are both changed, so the test covers both kinds of setting.
    ConfigurationDialog->eGraphicEditor->setText(QStringLiteral("krita"));
    if (closeBox)
        QVERIFY(ConfigurationDialog->close());
    else
        ConfigurationDialog->CancelButton->click();
    QVERIFY(!ConfigurationDialog->isVisible());
    // Comparing all bytes also shows that the file was not rewritten with equal values, because a
    // rewrite would have added the missing keys.
    QCOMPARE(ReadConfig(FDir.path()), config);

    // The next showing shows what is stored.
    ShowDialog();
    // The 7 and krita were still in the controls when the dialog was hidden, so each showing has
    // to load again.
    QCOMPARE(Field(QStringLiteral("AltoFrontalCD"))->text(), QStringLiteral("20,00"));
    QCOMPARE(ConfigurationDialog->eGraphicEditor->text(), QStringLiteral("gimp"));
    ConfigurationDialog->CancelButton->click();
}

void TestConfiguration::resetCounter_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("then Cancelar") << false;
    QTest::newRow("then Aceptar") << true;
}

void TestConfiguration::resetCounter()
{
    QFETCH(bool, accept);
    // init has already started a program without a file, and the counter is read at the start. The
    // file must be in place before a second start for the 41 to be seen.
    DestroyProgram();
    WriteConfig(FDir.path(), "[Datos]\nTotal=41\n");
    CreateProgram(FDir.path());
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("41"));

    // Set at the end of the lambda's checks and tested after the command. It stays false if no
    // dialog came up or an earlier check returned. Capturing it by reference works because
    // ConfigureCommand does not return before the dialog closes.
    bool answered = false;
    // Registered before the command, since no line of this method runs while the modal dialog is
    // open.
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        QCOMPARE(modal, ConfigurationDialog);
        ConfigurationDialog->Pages->setCurrentWidget(ConfigurationDialog->OtherPage);
        QTest::mouseClick(ConfigurationDialog->ResetCounterButton, Qt::LeftButton);
        // At once: the counter and the file; the dialog stays open.
        QCOMPARE(PrintedCount, 0);
        QCOMPARE(ReadSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QString()), QStringLiteral("0"));
        QVERIFY(ConfigurationDialog->isVisible());
        QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("41")); // the status bar waits for the close
        answered = true;
        (accept ? ConfigurationDialog->AcceptButton : ConfigurationDialog->CancelButton)->click();
    });
    MainWindow->ConfigureCommand();
    QVERIFY(answered);
    QCOMPARE(PrintedCount, 0);
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("0"));
    QCOMPARE(ReadSetting(QStringLiteral("Datos"), QStringLiteral("Total"), QString()), QStringLiteral("0"));
    // Aceptar writes the measurements and Cancelar does not, yet the counter is 0 in both cases: a
    // reset cannot be cancelled.
    QCOMPARE(ReadConfig(FDir.path()).contains("[Medidas]"), accept);
}

void TestConfiguration::refusedStoredValue_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("message");
    // The point is the grouping sign here and is not accepted as a decimal sign, so 12.5 is
    // refused instead of being read as 125 or 12,5.
    QTest::newRow("point in a comma locale") << QByteArray("12.5") << "'12.5' is not a valid floating point value.";
    // A key that is present but empty is an error, unlike a missing key, which gives the default.
    QTest::newRow("empty") << QByteArray("") << "'' is not a valid floating point value.";
    QTest::newRow("letters") << QByteArray("doce") << "'doce' is not a valid floating point value.";
    // Reading takes no grouping, even in the form the edit itself displays.
    QTest::newRow("grouped") << QByteArray("1.234,5") << "'1.234,5' is not a valid floating point value.";
}

void TestConfiguration::refusedStoredValue()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, message);
    // The bad value is the third measurement in load order. Good values before it show what still
    // gets loaded, and good values after it show where loading stops.
    const QByteArray config = "[Configuracion]\nPhotoshop=ed\nCaratulas=/pics\n[Medidas]\nAltoFrontalCD=13\n"
                              "AnchoFrontalCD=14\nAltoTraseraCD=" +
                              stored + "\nAnchoTraseraCD=16\nAltoCompletaDVD=20\n";
    WriteConfig(FDir.path(), config);
    ShowDialog(); // opens all the same
    // Exactly one message: loading ends at the first value that fails.
    QCOMPARE(FErrors.Take(), QStringList{message});
    QVERIFY(ConfigurationDialog->isVisible());
    TConfigurationDialog* f = ConfigurationDialog;
    QCOMPARE(f->eGraphicEditor->text(), QStringLiteral("ed"));
    QCOMPARE(f->eImagesFolder->text(), QStringLiteral("/pics"));
    QCOMPARE(Field(QStringLiteral("AltoFrontalCD"))->text(), QStringLiteral("13,00"));
    QCOMPARE(Field(QStringLiteral("AnchoFrontalCD"))->text(), QStringLiteral("14,00"));
    // The failing field and the ones after it keep their design values.
    QCOMPARE(Field(QStringLiteral("AltoTraseraCD"))->text(), QStringLiteral("12,00"));
    QCOMPARE(Field(QStringLiteral("AnchoTraseraCD"))->text(), QStringLiteral("15,00"));
    QCOMPARE(Field(QStringLiteral("AltoCompletaDVD"))->text(), QStringLiteral("18,40"));
    QCOMPARE(ReadConfig(FDir.path()), config); // showing writes nothing
}

void TestConfiguration::refusedValueKeepsPreviousShowing()
{
    // 11 and 16 differ from the design values 12 and 15, so the checks below can tell a value kept
    // from this showing from a default.
    WriteConfig(FDir.path(), "[Medidas]\nAltoFrontalCD=13\nAltoTraseraCD=11\nAnchoTraseraCD=16\n");
    ShowDialog();
    QCOMPARE(Field(QStringLiteral("AnchoTraseraCD"))->text(), QStringLiteral("16,00"));
    ConfigurationDialog->CancelButton->click();

    WriteConfig(FDir.path(), "[Medidas]\nAltoFrontalCD=1\nAltoTraseraCD=abc\nAnchoTraseraCD=2\n");
    ShowDialog();
    QCOMPARE(FErrors.Take(), QStringList{"'abc' is not a valid floating point value."});
    QVERIFY(ConfigurationDialog->isVisible());
    // Loading is not undone on an error. The field before the bad value already has the new 1, the
    // bad one keeps 11, and the one after it keeps 16 although the file now holds a readable 2.
    QCOMPARE(Field(QStringLiteral("AltoFrontalCD"))->text(), QStringLiteral("1,00"));
    QCOMPARE(Field(QStringLiteral("AltoTraseraCD"))->text(), QStringLiteral("11,00"));
    QCOMPARE(Field(QStringLiteral("AnchoTraseraCD"))->text(), QStringLiteral("16,00"));
}

void TestConfiguration::readOnlySettingsFile()
{
    const QByteArray config = "[Medidas]\nAltoFrontalCD=13\n";
    WriteConfig(FDir.path(), config);
    // Takes away write permission only, so the dialog can still load. The test needs a user whom
    // file permissions bind; an administrator account on Unix could write all the same.
    QVERIFY(QFile::setPermissions(ConfigPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The message names the path with the platform's own separators, so the expected text is
    // converted in the same way.
    const QString message = QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(ConfigPath()));

    ShowDialog();
    Field(QStringLiteral("AltoFrontalCD"))->SetValue(30);
    ConfigurationDialog->AcceptButton->click();
    QCOMPARE(FErrors.Take(), QStringList{message});
    QVERIFY(ConfigurationDialog->isVisible()); // stays open
    QCOMPARE(ReadConfig(FDir.path()), config);

    // The counter is set directly, so that the reset has something to change while the file stays
    // read-only.
    PrintedCount = 7;
    ConfigurationDialog->ResetCounterButton->click();
    QCOMPARE(FErrors.Take(), QStringList{message});
    // The counter in memory becomes 0 even though writing it failed; the error box does not bring
    // the 7 back.
    QCOMPARE(PrintedCount, 0);
    QVERIFY(ConfigurationDialog->isVisible());
    ConfigurationDialog->CancelButton->click();
}

void TestConfiguration::enterAndEscapeCloseNothing()
{
    bool answered = false;
    // Goes through ConfigureCommand and not ShowDialog, so that the keys are tried in the modal
    // state in which the user meets the dialog.
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        QApplication::setActiveWindow(modal);
        QVERIFY(QTest::qWaitForWindowActive(modal));
        TConfigurationDialog* f = ConfigurationDialog;
        Field(QStringLiteral("AltoFrontalCD"))->setFocus();
        // Key_Return is the main key and Key_Enter the one on the number pad; Qt reports them
        // separately, so both are tried.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QVERIFY(f->isVisible());
        }
        // Escape on a focused button presses nothing either.
        for (QWidget* button : {f->AcceptButton, f->CancelButton}) {
            button->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QVERIFY2(f->isVisible(), qPrintable(button->objectName()));
        }
        f->Pages->setCurrentWidget(f->PathsPage);
        f->eGraphicEditor->setFocus();
        // A plain line edit is tried as well, because it may pass on keys that the number edits
        // handle themselves.
        QTest::keyClick(f->eGraphicEditor, Qt::Key_Return);
        QTest::keyClick(f->eGraphicEditor, Qt::Key_Escape);
        QVERIFY(f->isVisible());
        // Checked while the dialog is still open: Aceptar would have created the file, so its
        // absence shows that no key stored anything.
        QVERIFY(!QFile::exists(ConfigPath()));
        answered = true;
        f->CancelButton->click();
    });
    MainWindow->ConfigureCommand();
    QVERIFY(answered);
    QVERIFY(!QFile::exists(ConfigPath()));
}

// Enter (either key) on a button that has the keyboard focus presses it, as
// Space does.
void TestConfiguration::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("stored"); // a line the settings file then holds; empty: no file
    // Three buttons with two keys make six rows. Resetear is the one that leaves the dialog open,
    // and it still writes its line at once.
    for (const auto& [key, name] : {std::pair{Qt::Key_Return, "Return"}, std::pair{Qt::Key_Enter, "Enter"}}) {
        QTest::addRow("Aceptar, %s", name) << "AcceptButton" << int(key) << true << QByteArray("AltoFrontalCD=12");
        QTest::addRow("Cancelar, %s", name) << "CancelButton" << int(key) << true << QByteArray();
        QTest::addRow("Resetear, %s", name) << "ResetCounterButton" << int(key) << false << QByteArray("Total=0");
    }
}

void TestConfiguration::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, closes);
    QFETCH(QByteArray, stored);
    // Not zero, so that a reset can be told from a counter that was left alone.
    PrintedCount = 5;
    bool answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        QApplication::setActiveWindow(modal);
        QVERIFY(QTest::qWaitForWindowActive(modal));
        TConfigurationDialog* f = ConfigurationDialog;
        auto* target = f->findChild<QPushButton*>(button);
        QVERIFY(target);
        // Resetear is on the Otros page and can take the focus only while that page is shown; the
        // other two buttons belong to the dialog itself.
        if (target == f->ResetCounterButton)
            f->Pages->setCurrentWidget(f->OtherPage);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        // In the Resetear rows the dialog is still visible here, and it is the guard that closes
        // it when the lambda ends. Without the guard ConfigureCommand would not return.
        QCOMPARE(f->isVisible(), !closes);
        answered = true;
    });
    MainWindow->ConfigureCommand();
    QVERIFY(answered);
    if (stored.isEmpty()) {
        QVERIFY(!QFile::exists(ConfigPath()));
    } else {
        QVERIFY2(ReadConfig(FDir.path()).contains(stored + '\n'), ReadConfig(FDir.path()).constData());
    }
    // Resetear turns the 5 into 0; the other two buttons leave it as it is.
    QCOMPARE(PrintedCount, button == QLatin1String("ResetCounterButton") ? 0 : 5);
}

void TestConfiguration::openedFromMenuAndToolbar_data()
{
    QTest::addColumn<bool>("toolbar");
    QTest::newRow("menu") << false;
    QTest::newRow("toolbar") << true;
}

void TestConfiguration::openedFromMenuAndToolbar()
{
    QFETCH(bool, toolbar);
    MainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainWindow));
    bool answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        // Both ways in must open the one existing dialog, not a second instance.
        QCOMPARE(modal, ConfigurationDialog);
        QVERIFY(ConfigurationDialog->isModal());
        answered = true;
        ConfigurationDialog->AcceptButton->click();
    });
    // Either call blocks until the lambda has closed the dialog, so the results can be checked
    // directly afterwards.
    if (toolbar)
        MainWindow->ConfigureButton->click();
    else
        MainWindow->ConfigureAction->trigger();
    QVERIFY(answered);
    QVERIFY(!ConfigurationDialog->isVisible());
    // No file existed, so the 15 is the design value and proves that Aceptar stored the settings
    // when opened this way.
    QCOMPARE(ReadSetting(QStringLiteral("Medidas"), QStringLiteral("AnchoTraseraCD"), QString()),
             QStringLiteral("15"));
    QCOMPARE(MainWindow->StatusPanelText(1), QStringLiteral("0"));
}

// ---------------------------------------------------------------------------
// Pickers

// The names the file dialog's list shows.
static QStringList ListedNames(QFileDialog* dialog)
{
    // listView is the name Qt gives the list inside its own file dialog. A native dialog has no
    // such child, which is why the pickers must use DontUseNativeDialog.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!view || !view->model())
        return {};
    QStringList names;
    // The view's root is the current folder, so only its direct entries that pass the filter are
    // counted.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    // Sorting makes the result independent of the order in the view. The file model fills in the
    // background, so callers repeat this function with QTRY_COMPARE until the list is complete.
    names.sort();
    return names;
}

void TestConfiguration::programPicker()
{
    QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("progs/sub")));
    const QString folder = FDir.filePath(QStringLiteral("progs"));
    // One name for each case: an .exe, a program without an extension that gets its execute
    // permission below, and a file that is not a program.
    for (const char* name : {"editor.exe", "tool", "notes.txt"}) {
        QFile file(folder + u'/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::setPermissions(folder + QStringLiteral("/tool"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup));
    ConfigurationDialog->eGraphicEditor->setText(QStringLiteral("before"));
    // Where permission decides, tool is listed too; elsewhere only the .exe counts. editor.exe
    // appears in both cases although it was given no execute permission, and the folder sub is not
    // filtered out.
    const QStringList programs = Platform::ProgramsByPermission ? QStringList{"editor.exe", "sub", "tool"}
                                                                : QStringList{"editor.exe", "sub"};

    bool answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("EditorDialog"));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog->isSizeGripEnabled());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->count(), 2);
        QCOMPARE(types->itemText(0), QStringLiteral("Archivos ejecutables"));
        QCOMPARE(types->itemText(1), QStringLiteral("Todos los Ficheros (*.*)"));
        QCOMPARE(types->currentIndex(), 0);

        dialog->setDirectory(folder);
        QTRY_COMPARE(ListedNames(dialog), programs);
        // A key press counts as the user's choice and makes the combo box emit its activated
        // signal. setCurrentIndex would change the entry without it.
        QTest::keyClick(types, Qt::Key_Down); // the user picks the other entry
        QCOMPARE(types->currentIndex(), 1);
        QTRY_COMPARE(ListedNames(dialog), (QStringList{"editor.exe", "notes.txt", "sub", "tool"}));

        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->clear();
        QTest::keyClicks(name, QStringLiteral("notes.txt"));
        answered = true;
        // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept(); // the Open button
    });
    ConfigurationDialog->BrowseEditorCommand();
    QVERIFY(answered);
    const QString chosen = QDir::toNativeSeparators(folder + QStringLiteral("/notes.txt"));
    QCOMPARE(ConfigurationDialog->eGraphicEditor->text(), chosen);
    // The picker only fills the edit.
    QVERIFY(!QFile::exists(ConfigPath())); // nothing stored before Aceptar

    // Next time the name box starts with that file; cancelling changes nothing.
    ConfigurationDialog->eGraphicEditor->setText(QStringLiteral("typed"));
    answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        // Canonical paths resolve symbolic links, since a temporary folder can be reached by more
        // than one spelling.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder).canonicalPath());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("notes.txt"));
        // The second filter was in use last time, but each opening starts with the first again.
        QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex(), 0);
        answered = true;
        dialog->reject();
    });
    ConfigurationDialog->BrowseEditorCommand();
    QVERIFY(answered);
    QCOMPARE(ConfigurationDialog->eGraphicEditor->text(), QStringLiteral("typed"));
}

void TestConfiguration::folderPicker()
{
    QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("pictures/a")));
    QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("pictures/b")));
    const QString a = FDir.filePath(QStringLiteral("pictures/a"));
    const QString b = FDir.filePath(QStringLiteral("pictures/b"));
    // The edit holds an existing folder, so the check below can show that the browser does not
    // start from the edit's text.
    ConfigurationDialog->eImagesFolder->setText(b); // not where the browser opens

    bool answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("FolderDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Ruta de imagenes"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(QDir(dialog->directory()).canonicalPath() != QDir(b).canonicalPath());
        // No name is typed: accepting in directory mode then takes the folder being shown, here a.
        dialog->setDirectory(a);
        answered = true;
        static_cast<QDialog*>(dialog)->accept(); // the Open button
    });
    ConfigurationDialog->BrowseFolderCommand();
    QVERIFY(answered);
    QCOMPARE(QDir(ConfigurationDialog->eImagesFolder->text()).canonicalPath(), QDir(a).canonicalPath());
    // Converting the text again must not change it, which shows that it was already written with
    // native separators.
    QCOMPARE(ConfigurationDialog->eImagesFolder->text(), QDir::toNativeSeparators(ConfigurationDialog->eImagesFolder->text()));

    // Next time it opens at the folder chosen; cancelling changes nothing.
    ConfigurationDialog->eImagesFolder->setText(b);
    answered = false;
    AnswerNextModal([&](QWidget* modal) {
        auto closer = RejectOnExit(modal);
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        // The remembered choice a wins over b, which the edit now holds.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(a).canonicalPath());
        answered = true;
        dialog->reject();
    });
    ConfigurationDialog->BrowseFolderCommand();
    QVERIFY(answered);
    QCOMPARE(ConfigurationDialog->eImagesFolder->text(), b);
    // Covers both rounds: neither choosing a folder nor cancelling writes the settings file.
    QVERIFY(!QFile::exists(ConfigPath()));
}

// The Q_OBJECT class is defined in a source file and not in a header, so its moc file has to be
// included here, after the class.
CUBRIX_APP_TEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
