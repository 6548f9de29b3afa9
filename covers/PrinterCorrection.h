// PrinterCorrection: what a real printer does to a page, measured once on
// its calibration sheet and undone on every job.
//
// A printer puts a point it is asked for, p, at s·p + t on each axis of its
// sheet: shifted by its own offset t and stretched or shrunk by s. All of it
// is worked out on the sheet upright, as the printer feeds it, in
// millimetres from the paper's top-left corner (x to the right, y down). The
// calibration sheet draws two rulers from the point where covers start; the
// user measures where they came out, and the correction follows:
// s = measured length / drawn length, t = measured zero − s · drawn zero. A
// job then draws every point p at (p − t) / s, so that it lands at p.
//
// Each printer (print queue) keeps its own correction in the settings file,
// section "Calibracion <queue>", keys "DesplazamientoX" and
// "DesplazamientoY" (t, mm) and "EscalaX" and "EscalaY" (s, factors), by the
// number rules. None stored is no correction at all.
#pragma once

#include "covers/PrinterDevice.h"

#include <QString>
#include <QTransform>

struct TPrinterCorrection {
    double ShiftX = 0, ShiftY = 0; // t, millimetres
    double ScaleX = 1, ScaleY = 1; // s

    bool IsNone() const { return ShiftX == 0 && ShiftY == 0 && ScaleX == 1 && ScaleY == 1; }
};

// The bounds a correction keeps: a shift of at most 10 mm either way, a
// scale of 95 to 105 %.
inline constexpr double MaxCorrectionShiftMm = 10;
inline constexpr double MinCorrectionScale = 0.95;
inline constexpr double MaxCorrectionScale = 1.05;
bool ShiftInBounds(double mm);
bool ScaleInBounds(double factor);

// ---------------------------------------------------------------------------
// The calibration sheet

// Where the sheet's rulers are, upright, in millimetres from the paper's
// top-left corner: both start where covers start (1 mm inside the corner of
// the printable area) and run as far as the printable area allows in whole
// centimetres, with room for the cross mark at their end.
struct TCalibrationRulers {
    double ZeroX = 0, ZeroY = 0;     // the vertical and the horizontal zero line
    double LengthX = 0, LengthY = 0; // the ruler across and the ruler down
};

// The rulers for the printable area of a portrait sheet.
TCalibrationRulers CalibrationRulers(const TPrintableArea& portrait);

// The correction from what the user measured: (a) from the paper's left edge
// to the vertical zero line, (b) from its top edge to the horizontal zero
// line, (c) the ruler across and (d) the ruler down, mark to mark, all in
// millimetres.
TPrinterCorrection CorrectionFrom(const TCalibrationRulers& rulers, double a, double b, double c, double d);

// Draws the calibration sheet on a portrait page whose canvas has its origin
// at the paper's corner: the two rulers in millimetres with their cross
// marks, and the instructions.
void DrawCalibrationSheet(QPainter& canvas, const TPrintableArea& portrait);

// ---------------------------------------------------------------------------
// Jobs

// The transformation that undoes a correction on a page of paper pixels
// (origin at the paper's corner) at the area's resolution: portrait, or
// landscape as CUPS lays a landscape page on the upright sheet (turned a
// quarter anticlockwise, its top along the sheet's left edge). The identity
// for no correction.
QTransform CorrectionTransform(const TPrinterCorrection& correction, const TPrintableArea& page, bool landscape);

// ---------------------------------------------------------------------------
// The settings file

// The settings section of a print queue ("queue/instance" is the queue's):
// "Calibracion " and the queue's name, every byte of it outside A-Z, a-z,
// 0-9, "-" and "_" written as %XX.
QString CorrectionSection(const QString& queue);

// The correction stored for a queue: none when there is no section. Raises
// "Printer correction out of range" for a stored value that is not a number
// or lies outside the bounds.
TPrinterCorrection ReadPrinterCorrection(const QString& queue);
// Stores a correction (within the bounds) for a queue.
void WritePrinterCorrection(const QString& queue, const TPrinterCorrection& correction);
// Removes the queue's correction.
void RemovePrinterCorrection(const QString& queue);
