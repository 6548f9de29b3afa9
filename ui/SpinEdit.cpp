#include "SpinEdit.h"

#include "settings/Common.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QWheelEvent>
#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsExponentLetter(QChar c)
{
    return c == u'e' || c == u'E';
}

// Position of the decimal separator in a text: the last one when it is also
// the thousands separator (the decimals always come last), else the first.
qsizetype SeparatorIndex(const QString& text, QChar decimalSeparator, QChar thousandSeparator)
{
    return decimalSeparator == thousandSeparator ? text.lastIndexOf(decimalSeparator)
                                                 : text.indexOf(decimalSeparator);
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QAbstractSpinBox(parent), FDecimal(DecimalSeparator), FThousand(ThousandSeparator)
{
    setButtonSymbols(UpDownArrows);
    setAccelerated(false);
    SetValue(0);
}

// ---------------------------------------------------------------------------
// The rules

QString TSpinEdit::FormatValue(long double value, QChar decimalSeparator, QChar thousandSeparator)
{
    if (!std::isfinite(value))
        value = 0; // the text-to-number rule never gives one; a caller's mistake shows as zero

    // The value's 15 significant digits, as every number of the settings
    // file has them, then rounded half away from zero to two decimals.
    std::string intPart = "0";
    std::string fraction;
    if (value != 0) {
        char buffer[64];
        const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific, 14);
        const std::string sci(buffer, res.ptr);
        const auto ePos = sci.find('e');
        const std::string digits = sci.substr(0, 1) + sci.substr(2, ePos - 2); // 15 digits
        const int point = std::stoi(sci.substr(ePos + 1)) + 1; // digits before the decimal point
        const int count = static_cast<int>(digits.size());
        if (point >= count) {
            intPart = digits + std::string(static_cast<size_t>(point - count), '0');
        } else if (point > 0) {
            intPart = digits.substr(0, static_cast<size_t>(point));
            fraction = digits.substr(static_cast<size_t>(point));
        } else if (point >= -2) {
            fraction = std::string(static_cast<size_t>(-point), '0') + digits;
        } // else below 0.001: rounds to zero
    }
    const bool roundUp = fraction.size() > 2 && fraction[2] >= '5';
    fraction.resize(2, '0');
    if (roundUp) {
        std::string all = intPart + fraction;
        qsizetype i = static_cast<qsizetype>(all.size()) - 1;
        while (i >= 0 && all[static_cast<size_t>(i)] == '9')
            all[static_cast<size_t>(i--)] = '0';
        if (i < 0)
            all.insert(all.begin(), '1');
        else
            ++all[static_cast<size_t>(i)];
        intPart = all.substr(0, all.size() - 2);
        fraction = all.substr(all.size() - 2);
    }
    const auto firstSignificant = intPart.find_first_not_of('0');
    intPart = firstSignificant == std::string::npos ? "0" : intPart.substr(firstSignificant);

    QString out;
    out.reserve(static_cast<qsizetype>(intPart.size() + intPart.size() / 3 + 4));
    if (value < 0 && (intPart != "0" || fraction != "00"))
        out += u'-';
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
        out += QChar(intPart[i]);
        const size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0 && !thousandSeparator.isNull())
            out += thousandSeparator;
    }
    out += decimalSeparator;
    out += QLatin1String(fraction.data(), static_cast<qsizetype>(fraction.size()));
    return out;
}

long double TSpinEdit::ParseText(const QString& text, QChar decimalSeparator, QChar thousandSeparator)
{
    QString t = text;
    if (thousandSeparator != decimalSeparator && !thousandSeparator.isNull())
        t.remove(thousandSeparator);
    if (decimalSeparator != DecimalSeparator) {
        // Read with the given separator: the current one means nothing here.
        t.replace(DecimalSeparator, QChar(0xFFFF));
        t.replace(decimalSeparator, DecimalSeparator);
    }
    long double value = 0;
    if (!TryStrToFloat(t, value))
        return 0;
    return value;
}

int TSpinEdit::MapCaret(const QString& input, int pos, const QString& shown, QChar decimalSeparator,
                        QChar thousandSeparator)
{
    const qsizetype outSeparator = shown.lastIndexOf(decimalSeparator);
    if (outSeparator < 0)
        return static_cast<int>(shown.size());
    pos = std::clamp(pos, 0, static_cast<int>(input.size()));

    // In the decimals: after as many decimals as the caret had before it.
    const qsizetype inSeparator = SeparatorIndex(input, decimalSeparator, thousandSeparator);
    if (inSeparator >= 0 && pos > inSeparator) {
        int decimals = 0;
        for (qsizetype i = inSeparator + 1; i < pos && IsAsciiDigit(input[i]); ++i)
            ++decimals;
        return static_cast<int>(outSeparator + 1 + std::min(decimals, 2));
    }

    // In the integer part: with as many integer digits after it as before.
    qsizetype intEnd = inSeparator;
    if (intEnd < 0) {
        intEnd = input.size();
        for (qsizetype i = 0; i < input.size(); ++i)
            if (IsExponentLetter(input[i])) {
                intEnd = i;
                break;
            }
    }
    int after = 0;
    for (qsizetype i = pos; i < intEnd; ++i)
        if (IsAsciiDigit(input[i]))
            ++after;

    QList<qsizetype> digitAt;
    for (qsizetype i = 0; i < outSeparator; ++i)
        if (IsAsciiDigit(shown[i]))
            digitAt.append(i);
    if (digitAt.isEmpty())
        return static_cast<int>(outSeparator);
    if (after >= digitAt.size())
        return static_cast<int>(digitAt.front()); // before the first digit, after the sign
    return static_cast<int>(digitAt[digitAt.size() - after - 1] + 1);
}

// ---------------------------------------------------------------------------
// Value

long double TSpinEdit::Value() const
{
    return ParseText(text(), FDecimal, FThousand);
}

void TSpinEdit::SetValue(long double value)
{
    FDecimal = DecimalSeparator;
    FThousand = ThousandSeparator;
    lineEdit()->setText(FormatValue(value, FDecimal, FThousand));
}

void TSpinEdit::UpdateFormatSettings()
{
    if (FDecimal == DecimalSeparator && FThousand == ThousandSeparator)
        return;
    const bool focused = lineEdit()->hasFocus();
    const int fromEnd = static_cast<int>(lineEdit()->text().size()) - lineEdit()->cursorPosition();
    SetValue(Value());
    if (focused)
        lineEdit()->setCursorPosition(std::max(0, static_cast<int>(lineEdit()->text().size()) - fromEnd));
}

void TSpinEdit::AddToValue(long double delta)
{
    SetValue(Value() + delta);
    if (style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

// ---------------------------------------------------------------------------
// QAbstractSpinBox

void TSpinEdit::stepBy(int steps)
{
    // One step is 1 whatever asks for it (the base class offers tenfold
    // steps with a modifier key; this field has none).
    if (steps != 0 && !isReadOnly())
        AddToValue(steps > 0 ? 1 : -1);
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    return isReadOnly() ? StepNone : (StepUpEnabled | StepDownEnabled);
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const
{
    // Every text is taken: it is shown again as the number it reads as.
    const QString shown = FormatValue(ParseText(input, FDecimal, FThousand), FDecimal, FThousand);
    if (shown != input) {
        pos = MapCaret(input, pos, shown, FDecimal, FThousand);
        input = shown;
    }
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const
{
    // validate() never leaves anything to mend
}

// ---------------------------------------------------------------------------
// Events

bool TSpinEdit::MayType(QChar c, const QString& text, int selStart, int selLength) const
{
    if (IsAsciiDigit(c) || c == u'+' || c == u'-')
        return true;
    const QString rest = text.left(selStart) + text.mid(selStart + selLength);
    if (c == FDecimal)
        return !rest.contains(FDecimal);
    if (IsExponentLetter(c))
        return !rest.contains(u'e', Qt::CaseInsensitive);
    return false;
}

bool TSpinEdit::event(QEvent* event)
{
    if (event->type() == QEvent::InputMethod && !isReadOnly()) {
        // Text composed by an input method obeys the typing rule too.
        auto* ime = static_cast<QInputMethodEvent*>(event);
        const QString commit = ime->commitString();
        if (!commit.isEmpty()) {
            const QLineEdit* edit = lineEdit();
            const int selStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            const int selLength = edit->hasSelectedText() ? static_cast<int>(edit->selectedText().size()) : 0;
            QString kept;
            for (const QChar c : commit)
                if (MayType(c, edit->text() + kept, selStart, selLength))
                    kept += c;
            if (kept != commit) {
                QInputMethodEvent filtered(ime->preeditString(), ime->attributes());
                filtered.setCommitString(kept, ime->replacementStart(), ime->replacementLength());
                return QAbstractSpinBox::event(&filtered);
            }
        }
    }
    return QAbstractSpinBox::event(event);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        event->accept();
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        event->ignore(); // no tenfold steps; the keys go on to the window
        return;
    default:
        break;
    }

    // Characters typed (what the line edit would insert) are filtered.
    const QString typed = event->text();
    const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool inserts = !typed.isEmpty() && typed.front().isPrint() &&
                         (modifiers == Qt::NoModifier || modifiers == (Qt::ControlModifier | Qt::AltModifier));
    if (inserts && !isReadOnly()) {
        QLineEdit* edit = lineEdit();
        const QString current = edit->text();
        const int selStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        const int selLength = edit->hasSelectedText() ? static_cast<int>(edit->selectedText().size()) : 0;
        if (typed.size() == 1 && typed[0] == FDecimal && !MayType(typed[0], current, selStart, selLength)) {
            // The field has its separator already: typing it moves the caret
            // just past it, so "1234,5" typed over a selection reads 1234.5.
            edit->setCursorPosition(static_cast<int>(SeparatorIndex(current, FDecimal, FThousand)) + 1);
            event->accept();
            return;
        }
        for (const QChar c : typed) {
            if (!MayType(c, current, selStart, selLength)) {
                event->accept(); // refused
                return;
            }
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::wheelEvent(QWheelEvent* event)
{
    // One step per notch (120 eighths of a degree); no tenfold steps.
    FWheelRemainder += event->angleDelta().y();
    const int steps = FWheelRemainder / 120;
    FWheelRemainder -= steps * 120;
    if (steps != 0 && !isReadOnly())
        AddToValue(steps);
    event->accept();
}

void TSpinEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) {
        // The separators are re-read once every window has had the change
        // (the main window updates them on the same event).
        QMetaObject::invokeMethod(this, &TSpinEdit::UpdateFormatSettings, Qt::QueuedConnection);
    }
    QAbstractSpinBox::changeEvent(event);
}
