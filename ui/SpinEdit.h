// TSpinEdit: the measurement field. A one-line number field with up and down
// buttons that always holds a number:
//
//  - the value is shown with exactly two decimals, rounded, with the user's
//    decimal separator and the integer digits grouped by three with the
//    thousands separator ("1.234,50");
//  - the value is read from the text shown: thousands separators removed,
//    then the text-to-number rule; a text the rule refuses reads as 0;
//  - every change of the text by the user (typing, deleting, pasting) is
//    shown again at once by the first rule, the caret staying beside the
//    digits it was beside;
//  - the buttons, the Up and Down keys and the mouse wheel add or subtract 1,
//    without bounds;
//  - typing is limited to digits, signs, one decimal separator and one
//    exponent letter.
//
// QDoubleSpinBox keeps a half-typed text until editing ends and clamps to a
// range; this field reformats on every keystroke and has no range, hence a
// QAbstractSpinBox of our own.
#pragma once

#include <QAbstractSpinBox>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // The value of the text shown.
    long double Value() const;
    // Shows a value by the display rule, with the current separators.
    void SetValue(long double value);

    // Re-reads the user's separators (DecimalSeparator / ThousandSeparator)
    // and shows the value again with them. Runs by itself after a
    // QEvent::LocaleChange.
    void UpdateFormatSettings();

    // The field's rules on their own, for any pair of separators.
    static QString FormatValue(long double value, QChar decimalSeparator, QChar thousandSeparator);
    static long double ParseText(const QString& text, QChar decimalSeparator, QChar thousandSeparator);
    // Where the caret goes when the text `input`, with the caret at `pos`, is
    // shown as `shown`: beside the same digits, counted from the decimal
    // separator.
    static int MapCaret(const QString& input, int pos, const QString& shown, QChar decimalSeparator,
                        QChar thousandSeparator);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Whether a typed character may go in; `text` is the field's text and
    // [selStart, selStart + selLength) the part the character replaces.
    bool MayType(QChar c, const QString& text, int selStart, int selLength) const;
    void AddToValue(long double delta);

    // The separators of the text shown.
    QChar FDecimal;
    QChar FThousand;
    int FWheelRemainder = 0;
};
