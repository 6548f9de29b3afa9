/*
 * Turns four ruler readings into a printer correction and stores or removes it for one print
 * queue. The constructor fills the fields from the stored correction, and a change in a field runs
 * ShowResult, which works the correction out through Correction() and shows it. AcceptCommand
 * works it out again from the same fields, checks its bounds and writes it, so values out of
 * bounds can be seen but not stored. Each field has the same index in the names, captions,
 * starting values and Correction()'s arguments.
 */
#include "app/CalibrationDialog.h"

#include "base/Error.h"
#include "settings/Common.h"
#include "ui/Application.h"
#include "ui/SpinEdit.h"
#include "ui/Windows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The four measurements, in the order the sheet asks for them.
const char* const FieldNames[] = {"LeftEdge", "TopEdge", "RulerAcross", "RulerDown"};
// Matches FieldNames index by index. The accented letters are UTF-8 bytes, hence fromUtf8 where
// the labels are made.
const char* const FieldCaptions[] = {
    "(a) Del borde izquierdo a la línea vertical del cero:",
    "(b) Del borde superior a la línea horizontal del cero:",
    "(c) Regla horizontal, de marca a marca:",
    "(d) Regla vertical, de marca a marca:",
};

// A number as the fields show it: two decimals, the user's separator.
QString Number(double value)
{
    return TSpinEdit::FormatValue(value, DecimalSeparator, ThousandSeparator);
}

// What the sheet would measure through a correction: its rulers as the
// printer puts them (s·p + t).
std::array<double, 4> MeasuredThrough(const TPrinterCorrection& c, const TCalibrationRulers& r)
{
    // With ScaleX 1.02, ZeroX 20 and ShiftX 1.5, reading (a) is 1.02 · 20 + 1.5 = 21.9. The ruler
    // lengths take the scale alone: a shift moves both end marks alike and drops out of the
    // distance between them.
    return {c.ScaleX * r.ZeroX + c.ShiftX, c.ScaleY * r.ZeroY + c.ShiftY, c.ScaleX * r.LengthX,
            c.ScaleY * r.LengthY};
}

} // namespace

TCalibrationDialog::TCalibrationDialog(const QString& queue, const TCalibrationRulers& rulers, QWidget* parent)
    : QDialog(parent), FQueue(queue), FRulers(rulers)
{
    setObjectName(QStringLiteral("CalibrationDialog"));
    setWindowTitle(QStringLiteral("Calibración de la impresora: ") + queue);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // The fields start where the stored correction puts the rulers; a value
    // stored by hand that cannot be used starts them at an exact printer's.
    TPrinterCorrection stored;
    // The assignment happens only if the read returns. After an error, stored is still
    // default-built, the same value that gives the exact readings below.
    Guarded([&] { stored = ReadPrinterCorrection(queue); });
    const std::array<double, 4> start = MeasuredThrough(stored, rulers);
    const std::array<double, 4> exact = MeasuredThrough(TPrinterCorrection(), rulers);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Medido (mm)")), 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Exacto")), 0, 2);
    for (std::size_t i = 0; i < Measured.size(); ++i) {
        const int row = int(i) + 1;
        fields->addWidget(new QLabel(QString::fromUtf8(FieldCaptions[i])), row, 0);
        Measured[i] = new TSpinEdit(this);
        Measured[i]->setObjectName(QLatin1String(FieldNames[i]));
        Measured[i]->SetValue(start[i]);
        fields->addWidget(Measured[i], row, 1);
        fields->addWidget(new QLabel(Number(exact[i]) + QStringLiteral(" mm")), row, 2);
        // Connected after SetValue on purpose: ShowResult reads all four fields and writes to
        // Result, and these are complete only after the loop and the line that follows it.
        connect(Measured[i], &QAbstractSpinBox::editingFinished, this, [this] { ShowResult(); });
        // editingFinished comes only with Enter or loss of focus; the inner line edit's
        // textChanged follows each keystroke.
        connect(Measured[i]->findChild<QLineEdit*>(), &QLineEdit::textChanged, this, [this] { ShowResult(); });
    }
    Result = new QLabel(this);
    Result->setObjectName(QStringLiteral("Result"));

    AcceptButton = new TDialogButton(QStringLiteral("Aceptar"), this);
    CancelButton = new TDialogButton(QStringLiteral("Cancelar"), this);
    RemoveButton = new TDialogButton(QStringLiteral("Quitar corrección"), this);
    AcceptButton->setObjectName(QStringLiteral("AcceptButton"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
    // Both commands can throw, and an exception must not leave a slot into Qt's signal code, so
    // they are connected guarded. Cancelling is a plain reject.
    ConnectGuarded(AcceptButton, &QPushButton::clicked, this, &TCalibrationDialog::AcceptCommand);
    ConnectGuarded(RemoveButton, &QPushButton::clicked, this, &TCalibrationDialog::RemoveCommand);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(RemoveButton);
    buttons->addStretch();
    buttons->addWidget(AcceptButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(Result);
    layout->addLayout(buttons);
    // The starting values were set before the signals were connected, so nothing has filled Result
    // yet.
    ShowResult();
}

TPrinterCorrection TCalibrationDialog::Correction() const
{
    return CorrectionFrom(FRulers, double(Measured[0]->Value()), double(Measured[1]->Value()),
                          double(Measured[2]->Value()), double(Measured[3]->Value()));
}

void TCalibrationDialog::ShowResult()
{
    const TPrinterCorrection c = Correction();
    // A scale is a factor and is shown times 100: 1.02 reads as 102 with two decimals. A %
    // followed by a blank is no place marker for arg, so it stays in the text.
    Result->setText(QStringLiteral("Corrección: desplazamiento %1 mm a lo ancho y %2 mm a lo alto; "
                                   "escala %3 % a lo ancho y %4 % a lo alto.")
                        .arg(Number(c.ShiftX), Number(c.ShiftY), Number(c.ScaleX * 100), Number(c.ScaleY * 100)));
}

void TCalibrationDialog::AcceptCommand()
{
    const TPrinterCorrection c = Correction();
    // A throw here or in the write below skips accept(), so the dialog stays open with what the
    // user typed. The bounds are tested on the unrounded values, not on the two decimals shown.
    if (!ShiftInBounds(c.ShiftX) || !ShiftInBounds(c.ShiftY))
        throw EError(QStringLiteral("El desplazamiento debe estar entre -10 y 10 mm."));
    if (!ScaleInBounds(c.ScaleX) || !ScaleInBounds(c.ScaleY))
        throw EError(QStringLiteral("La escala debe estar entre 95 y 105 %."));
    WritePrinterCorrection(FQueue, c);
    accept();
}

void TCalibrationDialog::RemoveCommand()
{
    // Removed first and closed after: an error in the removal leaves the dialog open.
    RemovePrinterCorrection(FQueue);
    accept();
}

void TCalibrationDialog::keyPressEvent(QKeyEvent* event)
{
    // Neither Enter in a field nor Escape closes the dialog (QDialog would
    // press a default button or reject it).
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Keys get here only when the focused control has not used them; the rest keep QDialog's
    // handling.
    QDialog::keyPressEvent(event);
}
