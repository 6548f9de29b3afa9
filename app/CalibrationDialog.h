// CalibrationDialog: "Calibración de la impresora", where the user types
// what a ruler gave on the calibration sheet of one printer and stores the
// correction that follows (PrinterCorrection).
//
// Four fields, (a) to (d) in millimetres, by the configuration dialog's
// number rules, each with what an exact printer would give beside it; below
// them the correction they make, the shift in millimetres and the scale in
// per cent on each axis, worked out again at every change. "Aceptar" stores
// it (refusing a shift beyond 10 mm or a scale outside 95 to 105 %),
// "Cancelar" changes nothing, "Quitar corrección" removes the stored one.
// As in the configuration dialog, neither Enter in a field nor Escape closes
// it; Enter on a focused button presses it.
#pragma once

#include "covers/PrinterCorrection.h"

#include <QDialog>
#include <array>

class QLabel;
class QPushButton;
class TSpinEdit;

class TCalibrationDialog : public QDialog {
    Q_OBJECT

public:
    // For a print queue whose calibration sheet has these rulers; the fields
    // start at what the stored correction would have measured (an exact
    // printer's values when none is stored).
    TCalibrationDialog(const QString& queue, const TCalibrationRulers& rulers, QWidget* parent = nullptr);

    // The correction the fields make.
    TPrinterCorrection Correction() const;

    // --- Handlers ---------------------------------------------------------
    void AcceptCommand(); // stores the correction, or says why not
    void RemoveCommand(); // removes the stored correction

    // --- Controls ---------------------------------------------------------
    std::array<TSpinEdit*, 4> Measured; // (a), (b), (c), (d)
    QLabel* Result;
    QPushButton* AcceptButton;
    QPushButton* CancelButton;
    QPushButton* RemoveButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowResult();

    QString FQueue;
    TCalibrationRulers FRulers;
};
