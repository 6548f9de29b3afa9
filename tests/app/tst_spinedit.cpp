// The measurement field on its own: the display and reading rules, the text
// shown again after every edit with the caret beside the same digits, the
// typing filter, the steps, and the separators following the user's
// regional settings.
#include "ui/Application.h"
#include "settings/Common.h"
#include "ui/SpinEdit.h"

#include <QClipboard>
#include <QLineEdit>
#include <QStyleOptionSpinBox>
#include <QtTest>

// Each test and each data row gets a field of its own from init(). The separators, however, are
// shared by the whole process, so a test that changes them relies on cleanup() to put comma and
// point back.
class TestSpinEdit : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void display_data();
    void display();
    void reading_data();
    void reading();
    void editing_data();
    void editing();
    void pasting_data();
    void pasting();
    void inputMethodObeysTypingRule();
    void enterAndFocusLossKeepText();
    void steps_data();
    void steps();
    void buttons();
    void wheel_data();
    void wheel();
    void regionalSettingsChange();

private:
    // Owned by FWindow as its child; cleanup() deletes the window only.
    TSpinEdit* FEdit = nullptr;
    QWidget* FWindow = nullptr;
};

void TestSpinEdit::init()
{
    // Fixed before the field is created, so that the expected texts do not depend on the regional
    // settings of the machine.
    SetFormatSeparators(u',', u'.');
    FWindow = new QWidget;
    FWindow->resize(200, 60);
    FEdit = new TSpinEdit(FWindow);
    FEdit->setGeometry(10, 10, 120, 21);
    FWindow->show();
    QApplication::setActiveWindow(FWindow);
    // setFocus() gives the field the keyboard only in an active window, so the window has to
    // become active before the line below.
    QVERIFY(QTest::qWaitForWindowActive(FWindow));
    FEdit->setFocus();
}

void TestSpinEdit::cleanup()
{
    delete FWindow;
    FWindow = nullptr;
    FEdit = nullptr;
    SetFormatSeparators(u',', u'.');
}

// ---------------------------------------------------------------------------
// Display and reading rules

void TestSpinEdit::display_data()
{
    QTest::addColumn<QChar>("decimal");
    QTest::addColumn<QChar>("thousands");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    const QChar comma(u','), point(u'.');
    QTest::newRow("12") << comma << point << 12.0 << "12,00";
    QTest::newRow("1234.5") << comma << point << 1234.5 << "1.234,50";
    QTest::newRow("-1") << comma << point << -1.0 << "-1,00";
    QTest::newRow("zero") << comma << point << 0.0 << "0,00";
    QTest::newRow("below one") << comma << point << 0.25 << "0,25";
    QTest::newRow("rounds up") << comma << point << 12.346 << "12,35";
    QTest::newRow("rounds down") << comma << point << 12.344 << "12,34";
    QTest::newRow("half rounds away from zero") << comma << point << 12.345 << "12,35";
    // -0.125 is exact in binary and therefore a true tie: rounding to the even digit would give
    // -0,12.
    QTest::newRow("negative half") << comma << point << -0.125 << "-0,13";
    QTest::newRow("half a hundredth") << comma << point << 0.005 << "0,01";
    // The sign is decided after rounding: -0.004 becomes zero, and "-0,00" must not appear.
    QTest::newRow("tiny negative shows plain zero") << comma << point << -0.004 << "0,00";
    // Digits are grouped after rounding: 999.995 has three integer digits, the rounded 1000.00 has
    // four and needs a separator.
    QTest::newRow("carry into a new group") << comma << point << 999.995 << "1.000,00";
    QTest::newRow("millions") << comma << point << -1234567.891 << "-1.234.567,89";
    QTest::newRow("exactly three digits") << comma << point << 123.0 << "123,00";
    QTest::newRow("beyond fifteen digits") << comma << point << 1e20 << "100.000.000.000.000.000.000,00";
    QTest::newRow("very small") << comma << point << 1e-30 << "0,00";
    QTest::newRow("point locale") << point << comma << 1234.5 << "1,234.50";
    QTest::newRow("blank grouping") << comma << QChar(u'\u00a0') << 1234567.0 << "1\u00a0234\u00a0567,00";
}

void TestSpinEdit::display()
{
    QFETCH(QChar, decimal);
    QFETCH(QChar, thousands);
    QFETCH(double, value);
    QFETCH(QString, shown);
    SetFormatSeparators(decimal, thousands);
    FEdit->SetValue(value);
    QCOMPARE(FEdit->text(), shown);
    QCOMPARE(TSpinEdit::FormatValue(value, decimal, thousands), shown);
    // What is shown is what is read back, and shown again unchanged.
    const long double back = FEdit->Value();
    FEdit->SetValue(back);
    QCOMPARE(FEdit->text(), shown);
}

void TestSpinEdit::reading_data()
{
    QTest::addColumn<QChar>("decimal");
    QTest::addColumn<QChar>("thousands");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    const QChar comma(u','), point(u'.');
    QTest::newRow("grouped") << comma << point << "1.234,50" << 1234.5;
    QTest::newRow("groups anywhere") << comma << point << "1.2.3.4" << 1234.0;
    QTest::newRow("exponent") << comma << point << "1,5E3" << 1500.0;
    QTest::newRow("refused reads 0") << comma << point << "12abc" << 0.0;
    QTest::newRow("empty reads 0") << comma << point << "" << 0.0;
    // With a blank as thousands separator the point is neither separator, so the whole text is
    // refused and reads 0, not 1 or 15.
    QTest::newRow("other separator refused") << comma << QChar(u' ') << "1.5" << 0.0;
    // When both separators are the same character it counts as the decimal one: one comma gives
    // 1.5, and the two in the next row make the text invalid.
    QTest::newRow("same separators kept") << comma << comma << "1,5" << 1.5;
    QTest::newRow("same separators, grouped refused") << comma << comma << "1,234,5" << 0.0;
    QTest::newRow("point locale") << point << comma << "1,234.5" << 1234.5;
}

void TestSpinEdit::reading()
{
    QFETCH(QChar, decimal);
    QFETCH(QChar, thousands);
    QFETCH(QString, text);
    QFETCH(double, value);
    // Reading with separators other than the current ones.
    SetFormatSeparators(decimal == u',' ? u'.' : u',', u'\'');
    QCOMPARE(static_cast<double>(TSpinEdit::ParseText(text, decimal, thousands)), value);
    SetFormatSeparators(decimal, thousands);
    QCOMPARE(static_cast<double>(TSpinEdit::ParseText(text, decimal, thousands)), value);
}

// ---------------------------------------------------------------------------
// Editing

void TestSpinEdit::editing_data()
{
    QTest::addColumn<double>("start");
    // Caret positions count characters in the text as shown, separators included. 12.0 appears as
    // "12,00", so 2 is the place in front of the comma.
    QTest::addColumn<int>("caret"); // -1: everything selected
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("caretAfter");

    auto typed = [](const QString& text) {
        QTestEventList keys;
        keys.addKeyClicks(text);
        return keys;
    };
    auto key = [](Qt::Key k) {
        QTestEventList keys;
        keys.addKeyClick(k);
        return keys;
    };

    // Text and caret are renewed after each key: 3 gives "123,00" with the caret at 3, then 4
    // gives "1.234,00", where the new point moves the caret on to 5.
    QTest::newRow("digits before the separator") << 12.0 << 2 << typed("34") << "1.234,00" << 5;
    QTest::newRow("digit in front opens a group") << 312.0 << 0 << typed("4") << "4.312,00" << 1;
    QTest::newRow("digit in the middle") << 1234.0 << 3 << typed("9") << "12.934,00" << 4;
    QTest::newRow("first decimal") << 12.0 << 3 << typed("5") << "12,50" << 4;
    QTest::newRow("second decimal") << 12.5 << 4 << typed("7") << "12,57" << 5;
    // With the 9 the text would be "12,579"; it rounds to 12,58 and the caret stays at the end.
    QTest::newRow("third decimal rounds") << 12.57 << 5 << typed("9") << "12,58" << 5;
    QTest::newRow("typed over the selection") << 12.0 << -1 << typed("1234,5") << "1.234,50" << 7;
    // No second comma goes in: the caret jumps from behind the 1 to behind the comma already
    // there, position 6 in "1.234,00".
    QTest::newRow("separator moves past the one there") << 1234.0 << 1 << typed(",") << "1.234,00" << 6;
    QTest::newRow("separator then decimals") << 1234.0 << 1 << typed(",75") << "1.234,75" << 8;
    QTest::newRow("sign in front") << 12.0 << 0 << typed("-") << "-12,00" << 1;
    // "+-12,00" is no number, reads as 0 and is shown as such, so the old value is lost.
    QTest::newRow("sign before a sign reads 0") << -12.0 << 0 << typed("+") << "0,00" << 0;
    QTest::newRow("leading zero dropped") << 12.0 << 0 << typed("0") << "12,00" << 0;
    QTest::newRow("backspace in the integer part") << 1234.0 << 5 << key(Qt::Key_Backspace) << "123,00" << 3;
    QTest::newRow("delete in front") << 1234.0 << 0 << key(Qt::Key_Delete) << "234,00" << 0;
    // Position 2 is just behind the point. Deleting it leaves the value at 1234, so the point
    // comes back and only the caret moves, to 1.
    QTest::newRow("backspace over a group separator") << 1234.0 << 2 << key(Qt::Key_Backspace) << "1.234,00"
                                                      << 1;
    // Without its comma "12,50" reads "1250". The caret stays behind the 2, which the new point
    // puts at position 3.
    QTest::newRow("backspace over the decimal separator") << 12.5 << 3 << key(Qt::Key_Backspace) << "1.250,00"
                                                          << 3;
    QTest::newRow("backspace in the decimals") << 12.57 << 5 << key(Qt::Key_Backspace) << "12,50" << 4;
    QTest::newRow("emptied shows zero") << 12.0 << -1 << key(Qt::Key_Backspace) << "0,00" << 1;
    {
        // The emptied field shows "0,00" with the caret behind the zero, so the 5 makes "05,00"
        // and the leading zero is dropped.
        QTestEventList keys = key(Qt::Key_Delete);
        keys.addKeyClicks("5");
        QTest::newRow("emptied then typed") << 12.0 << -1 << keys << "5,00" << 1;
    }
    QTest::newRow("exponent at the end") << 12.0 << 5 << typed("e") << "12,00" << 5;
    // "1e,00" is no number: it shows zero, and the digit then replaces it.
    QTest::newRow("exponent letter inside") << 1.0 << 1 << typed("e3") << "3,00" << 1;
    QTest::newRow("letter refused") << 12.0 << 2 << typed("x") << "12,00" << 2;
    QTest::newRow("blank refused") << 12.0 << 2 << typed(" ") << "12,00" << 2;
    QTest::newRow("thousands separator refused") << 12.0 << 2 << typed(".") << "12,00" << 2;
    QTest::newRow("refused among accepted") << 12.0 << 2 << typed("3a4") << "1.234,00" << 5;
}

void TestSpinEdit::editing()
{
    QFETCH(double, start);
    QFETCH(int, caret);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, shown);
    QFETCH(int, caretAfter);
    FEdit->SetValue(start);
    // The caret belongs to the line edit inside the field, while the keys are sent to the field
    // itself.
    QLineEdit* edit = FEdit->findChild<QLineEdit*>();
    QVERIFY(edit);
    if (caret < 0)
        FEdit->selectAll();
    else
        edit->setCursorPosition(caret);
    keys.simulate(FEdit);
    QCOMPARE(FEdit->text(), shown);
    QCOMPARE(edit->cursorPosition(), caretAfter);
    // Value() must agree with the text shown and not with the keys typed: after the row with a
    // third decimal it is 12.58, not 12.579.
    QCOMPARE(static_cast<double>(FEdit->Value()), static_cast<double>(TSpinEdit::ParseText(shown, u',', u'.')));
}

void TestSpinEdit::pasting_data()
{
    // Pasted text is not held to the typing rule: thousands separators are accepted and "abc"
    // turns the field to 0,00, where typing a point or an x leaves the text as it was.
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("shown");
    QTest::newRow("grouped number") << "1.234,5" << "1.234,50";
    QTest::newRow("exponent") << "2,5E2" << "250,00";
    QTest::newRow("blanks around") << " 7 " << "7,00";
    QTest::newRow("not a number") << "abc" << "0,00";
    QTest::newRow("point in a comma locale") << "1.5" << "15,00"; // the point groups digits
}

void TestSpinEdit::pasting()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, shown);
    FEdit->SetValue(12);
    QApplication::clipboard()->setText(clipboard);
    FEdit->selectAll();
    QTest::keyClick(FEdit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(FEdit->text(), shown);
}

void TestSpinEdit::inputMethodObeysTypingRule()
{
    FEdit->SetValue(12);
    QLineEdit* edit = FEdit->findChild<QLineEdit*>();
    edit->setCursorPosition(2);
    QInputMethodEvent composed;
    // One commit brings several characters at once. The x and the blank are dropped, and 3 and 4
    // go in behind the 12, as if typed.
    composed.setCommitString(QStringLiteral("3x 4"));
    QCoreApplication::sendEvent(FEdit, &composed);
    QCOMPARE(FEdit->text(), QStringLiteral("1.234,00"));
    QCOMPARE(edit->cursorPosition(), 5);
}

void TestSpinEdit::enterAndFocusLossKeepText()
{
    auto* other = new QLineEdit(FWindow);
    other->setGeometry(10, 35, 50, 21);
    // A child added to a window that is already visible stays hidden until shown, and a hidden
    // widget cannot take the focus.
    other->show();
    FEdit->SetValue(1234.5);
    FEdit->setFocus();
    QTest::keyClick(FEdit, Qt::Key_Return);
    QCOMPARE(FEdit->text(), QStringLiteral("1.234,50"));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(FEdit->text(), QStringLiteral("1.234,50"));
    FEdit->hide();
    FEdit->show();
    QCOMPARE(FEdit->text(), QStringLiteral("1.234,50"));
    QCOMPARE(static_cast<double>(FEdit->Value()), 1234.5);
}

// ---------------------------------------------------------------------------
// Steps

void TestSpinEdit::steps_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("shown");

    auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
        QTestEventList events;
        for (const auto& [k, m] : list)
            events.addKeyClick(k, m);
        return events;
    };
    QTest::newRow("up") << 12.0 << keys({{Qt::Key_Up, {}}}) << "13,00";
    QTest::newRow("down from zero") << 0.0 << keys({{Qt::Key_Down, {}}}) << "-1,00";
    // 0.5 goes to -0.5 and then to -1.5: a step is 1, with no stop at zero and no snapping to
    // whole numbers.
    QTest::newRow("down twice below zero") << 0.5 << keys({{Qt::Key_Down, {}}, {Qt::Key_Down, {}}}) << "-1,50";
    QTest::newRow("up across zero") << -0.25 << keys({{Qt::Key_Up, {}}}) << "0,75";
    QTest::newRow("up keeps decimals") << 999.99 << keys({{Qt::Key_Up, {}}}) << "1.000,99";
    // Qt's own spin boxes usually step by ten with Control held; this field must not.
    QTest::newRow("control up is one step") << 5.0 << keys({{Qt::Key_Up, Qt::ControlModifier}}) << "6,00";
    QTest::newRow("page keys do not step") << 5.0 << keys({{Qt::Key_PageUp, {}}, {Qt::Key_PageDown, {}}})
                                           << "5,00";
}

void TestSpinEdit::steps()
{
    QFETCH(double, start);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, shown);
    FEdit->SetValue(start);
    keys.simulate(FEdit);
    QCOMPARE(FEdit->text(), shown);
}

void TestSpinEdit::buttons()
{
    FEdit->SetValue(0);
    // The button areas depend on the style, so they are asked from it with an option that
    // describes the field; fixed click positions could miss the buttons under another style.
    QStyleOptionSpinBox option;
    option.initFrom(FEdit);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QRect up = FEdit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, FEdit);
    const QRect down = FEdit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, FEdit);
    QVERIFY(up.isValid() && down.isValid());

    QTest::mouseClick(FEdit, Qt::LeftButton, {}, down.center());
    QCOMPARE(FEdit->text(), QStringLiteral("-1,00"));
    QTest::mouseClick(FEdit, Qt::LeftButton, {}, down.center());
    QCOMPARE(FEdit->text(), QStringLiteral("-2,00"));
    QTest::mouseClick(FEdit, Qt::LeftButton, Qt::ControlModifier, up.center());
    QCOMPARE(FEdit->text(), QStringLiteral("-1,00"));
}

void TestSpinEdit::wheel_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QString>("shown");
    // Qt reports 120 for one notch of a common mouse wheel, so 240 in one event must make two
    // steps.
    QTest::newRow("one notch up") << QList<int>{120} << "13,00";
    QTest::newRow("two notches at once") << QList<int>{240} << "14,00";
    QTest::newRow("one notch down") << QList<int>{-120} << "11,00";
    // The first 60 is too little for a step and has to be kept until the second completes 120.
    QTest::newRow("half notches add up") << QList<int>{60, 60} << "13,00";
    QTest::newRow("half a notch does nothing") << QList<int>{60} << "12,00";
}

void TestSpinEdit::wheel()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QString, shown);
    FEdit->SetValue(12);
    const QPointF at(FEdit->rect().center());
    for (int delta : deltas) {
        // Control is held in every event, so the rows also show that it does not enlarge a wheel
        // step.
        QWheelEvent wheel(at, FEdit->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(FEdit, &wheel);
    }
    QCOMPARE(FEdit->text(), shown);
}

// ---------------------------------------------------------------------------
// Regional settings

void TestSpinEdit::regionalSettingsChange()
{
    FEdit->SetValue(1234.5);
    QCOMPARE(FEdit->text(), QStringLiteral("1.234,50"));

    // The separators change; the field follows once the change is announced.
    SetFormatSeparators(u'.', u',');
    // The field keeps the separators its text was written with. Under the new ones "1.234,50"
    // would lose its comma and read 1.2345.
    QCOMPARE(static_cast<double>(FEdit->Value()), 1234.5); // still read as shown
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(FEdit, &change);
    QTRY_COMPARE(FEdit->text(), QStringLiteral("1,234.50"));
    QCOMPARE(static_cast<double>(FEdit->Value()), 1234.5);

    // Typing follows the new separators.
    QLineEdit* edit = FEdit->findChild<QLineEdit*>();
    // One before the end of "1,234.50", between 5 and 0: the 9 gives "1,234.590", shown as
    // 1,234.59.
    edit->setCursorPosition(static_cast<int>(FEdit->text().size()) - 1);
    QTest::keyClicks(FEdit, QStringLiteral("9"));
    QCOMPARE(FEdit->text(), QStringLiteral("1,234.59"));
    QTest::keyClicks(FEdit, QStringLiteral(","));
    QCOMPARE(FEdit->text(), QStringLiteral("1,234.59")); // the thousands separator is not typed
}

QTEST_MAIN(TestSpinEdit)
#include "tst_spinedit.moc"
