/*
 * Works out what a printer does to a page from measurements of a ruler sheet, and builds the
 * transform that undoes it. CalibrationRulers is the common ground: DrawCalibrationSheet draws its
 * rulers, and CorrectionFrom compares them with the measured ones, so both must start from the
 * same portrait area. WritePrinterCorrection and ReadPrinterCorrection keep the result per print
 * queue, and CorrectionTransform turns it into a transform for one page. Shifts and rulers are
 * held in millimetres and become device pixels through the area's resolution.
 */
#include "covers/PrinterCorrection.h"

#include "base/Error.h"
#include "covers/CoverPrinter.h"
#include "settings/Common.h"
#include "settings/IniFile.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <cmath>

namespace {

constexpr double MmPerInch = 25.4;
// Covers start 1 mm inside the printable area's corner.
constexpr double CoverMarginMm = 10 * CoverMarginCm;
// Room a ruler leaves at its end for its cross mark.
constexpr double MarkArmMm = 3;
// The cross mark's bar reaches MarkArmMm past the end of the ruler; the extra millimetre keeps it
// off the edge of the printable area.
constexpr double MarkRoomMm = MarkArmMm + 1;
constexpr double LineWidthMm = 0.15;

// Settings files hold these names. A renamed key would read as missing, and its part of a stored
// correction would silently fall back to none.
const QString KeyShiftX = QStringLiteral("DesplazamientoX");
const QString KeyShiftY = QStringLiteral("DesplazamientoY");
const QString KeyScaleX = QStringLiteral("EscalaX");
const QString KeyScaleY = QStringLiteral("EscalaY");

[[noreturn]] void RaiseOutOfRange()
{
    throw EError(QStringLiteral("Printer correction out of range"));
}

// Whole centimetres of a length, in millimetres.
double WholeCm(double mm)
{
    // Rounds down, so a ruler stays within its room: 196.5 mm gives 190. Negative room gives 0.
    return std::max(0.0, std::floor(mm / 10)) * 10;
}

} // namespace

bool ShiftInBounds(double mm)
{
    return std::isfinite(mm) && std::fabs(mm) <= MaxCorrectionShiftMm;
}

bool ScaleInBounds(double factor)
{
    // The lower bound also keeps the factor above zero, which CorrectionTransform relies on when
    // it divides by it.
    return std::isfinite(factor) && factor >= MinCorrectionScale && factor <= MaxCorrectionScale;
}

// ---------------------------------------------------------------------------
// The calibration sheet

TCalibrationRulers CalibrationRulers(const TPrintableArea& portrait)
{
    const double left = portrait.Printable.left() * MmPerInch / portrait.DpiX;
    const double top = portrait.Printable.top() * MmPerInch / portrait.DpiY;
    // QRect::right() and bottom() name the last pixel inside, so one is added to reach the outer
    // edge. At 600 dpi with printable pixels 100 to 4859 across, left is 4.23 mm and right 205.74
    // mm. The zero line is then at 5.23 mm, the room is 205.74 - 5.23 - 4 = 196.5 mm, and the
    // ruler gets 190 mm.
    const double right = (portrait.Printable.right() + 1) * MmPerInch / portrait.DpiX;
    const double bottom = (portrait.Printable.bottom() + 1) * MmPerInch / portrait.DpiY;
    TCalibrationRulers rulers;
    rulers.ZeroX = left + CoverMarginMm;
    rulers.ZeroY = top + CoverMarginMm;
    rulers.LengthX = WholeCm(right - rulers.ZeroX - MarkRoomMm);
    rulers.LengthY = WholeCm(bottom - rulers.ZeroY - MarkRoomMm);
    return rulers;
}

TPrinterCorrection CorrectionFrom(const TCalibrationRulers& rulers, double a, double b, double c, double d)
{
    TPrinterCorrection correction;
    // The scales come first because the shifts use them. A zero line drawn at 5 mm and a 190 mm
    // ruler, measured as 7 and 191.9, give a scale of 1.01 and a shift of 7 - 1.01 * 5 = 1.95 mm.
    // The bounds are not checked here; WritePrinterCorrection refuses a result outside them.
    correction.ScaleX = c / rulers.LengthX;
    correction.ScaleY = d / rulers.LengthY;
    correction.ShiftX = a - correction.ScaleX * rulers.ZeroX;
    correction.ShiftY = b - correction.ScaleY * rulers.ZeroY;
    return correction;
}

namespace {

// Draws in millimetres on a canvas of device pixels.
class TMmCanvas {
public:
    TMmCanvas(QPainter& canvas, const TPrintableArea& area)
        : FCanvas(canvas), FX(area.DpiX / MmPerInch), FY(area.DpiY / MmPerInch)
    {
    }

    QPointF At(double x, double y) const { return {x * FX, y * FY}; }
    void Line(double x1, double y1, double x2, double y2) { FCanvas.drawLine(At(x1, y1), At(x2, y2)); }
    // A cross mark: two arms of MarkArmMm each way through (x, y).
    void Cross(double x, double y)
    {
        Line(x - MarkArmMm, y, x + MarkArmMm, y);
        Line(x, y - MarkArmMm, x, y + MarkArmMm);
    }
    void Text(double x, double y, const QString& text) { FCanvas.drawText(At(x, y), text); }
    void TextIn(double x, double y, double w, double h, const QString& text)
    {
        FCanvas.drawText(QRectF(At(x, y), At(x + w, y + h)), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }

private:
    QPainter& FCanvas;
    double FX, FY; // device pixels per millimetre
};

// A tick's length below (or beside) a ruler, for the millimetre it marks.
double TickMm(int mm)
{
    return mm % 10 == 0 ? 4 : mm % 5 == 0 ? 2.5 : 1.5;
}

void DrawRulers(TMmCanvas& mm, const TCalibrationRulers& r)
{
    // The zero lines are the rulers themselves; each ends in a cross mark
    // centred 3 mm off the ruler, its bar across the ruler at the ruler's
    // length.
    mm.Line(r.ZeroX, r.ZeroY, r.ZeroX + r.LengthX, r.ZeroY);
    mm.Line(r.ZeroX, r.ZeroY, r.ZeroX, r.ZeroY + r.LengthY);
    // The last millimetre gets no tick, because the cross mark stands there: a 190 mm ruler has
    // ticks 1 to 189 and, below, numbers 1 to 18.
    for (int i = 1; i < int(r.LengthX); ++i)
        mm.Line(r.ZeroX + i, r.ZeroY, r.ZeroX + i, r.ZeroY + TickMm(i));
    for (int i = 1; i < int(r.LengthY); ++i)
        mm.Line(r.ZeroX, r.ZeroY + i, r.ZeroX + TickMm(i), r.ZeroY + i);
    mm.Cross(r.ZeroX + r.LengthX, r.ZeroY + MarkArmMm);
    mm.Cross(r.ZeroX + MarkArmMm, r.ZeroY + r.LengthY);
    // The numbers' baseline lies 8 mm below the ruler, clear of the longest tick of 4 mm; the 1 mm
    // to the left roughly centres them on it.
    for (int cm = 1; cm * 10 < int(r.LengthX); ++cm)
        mm.Text(r.ZeroX + cm * 10 - 1, r.ZeroY + 8, QString::number(cm));
    for (int cm = 1; cm * 10 < int(r.LengthY); ++cm)
        mm.Text(r.ZeroX + 6, r.ZeroY + cm * 10 + 1.2, QString::number(cm));
}

// A length in millimetres as the user reads numbers.
QString Mm(double value)
{
    QString text = QString::number(value, 'f', 1);
    // QString::number writes a point whatever the locale, so it is replaced by the separator in
    // use.
    text.replace(u'.', DecimalSeparator);
    return text + QStringLiteral(" mm");
}

QString Instructions(const TCalibrationRulers& r)
{
    return QStringLiteral("Calibración de la impresora\n\n"
                          "Mida con una regla, en milímetros:\n"
                          "(a) la distancia del borde izquierdo del papel a la línea vertical del cero;\n"
                          "(b) la distancia del borde superior del papel a la línea horizontal del cero;\n"
                          "(c) la longitud de la regla horizontal, de marca a marca;\n"
                          "(d) la longitud de la regla vertical, de marca a marca.\n\n"
                          "Una impresora exacta daría (a) %1, (b) %2, (c) %3 y (d) %4.\n"
                          "Escriba lo que mida en el cuadro «Calibración de la impresora».")
        .arg(Mm(r.ZeroX), Mm(r.ZeroY), Mm(r.LengthX), Mm(r.LengthY));
}

} // namespace

void DrawCalibrationSheet(QPainter& canvas, const TPrintableArea& portrait)
{
    const TCalibrationRulers rulers = CalibrationRulers(portrait);
    canvas.save();
    TMmCanvas mm(canvas, portrait);
    QPen pen(Qt::black);
    // The canvas is not scaled to millimetres, so the pen width is in device pixels: about 3.5 at
    // 600 dpi.
    pen.setWidthF(LineWidthMm * portrait.DpiX / MmPerInch);
    // Qt's default square cap would lengthen each line by half the pen width at both ends, and the
    // rulers would no longer have exactly their stated length.
    pen.setCapStyle(Qt::FlatCap);
    canvas.setPen(pen);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(9);
    canvas.setFont(font);
    DrawRulers(mm, rulers);
    font.setPointSizeF(11);
    canvas.setFont(font);
    // The offsets keep the text clear of the ticks and numbers of both rulers. A 190 mm ruler
    // leaves it 160 mm of width; on narrow paper it still gets 60.
    mm.TextIn(rulers.ZeroX + 20, rulers.ZeroY + 30, std::max(60.0, rulers.LengthX - 30), 120, Instructions(rulers));
    canvas.restore();
}

// ---------------------------------------------------------------------------
// Jobs

QTransform CorrectionTransform(const TPrinterCorrection& c, const TPrintableArea& page, bool landscape)
{
    if (c.IsNone())
        return QTransform();
    // The sheet upright: its x runs along the page's y when the page lies
    // turned on it.
    const double sheetDpiX = landscape ? page.DpiY : page.DpiX;
    const double sheetDpiY = landscape ? page.DpiX : page.DpiY;
    const double tx = c.ShiftX * sheetDpiX / MmPerInch, ty = c.ShiftY * sheetDpiY / MmPerInch;
    // This is (p - t) / s with t in pixels. With s = 1.02 and t = 2 mm, a point meant for 104 mm
    // is drawn at 102 / 1.02 = 100, and the printer puts it at 1.02 * 100 + 2 = 104.
    const QTransform onSheet(1 / c.ScaleX, 0, 0, 1 / c.ScaleY, -tx / c.ScaleX, -ty / c.ScaleY);
    if (!landscape)
        return onSheet;
    // Page (u, v) lies on the sheet at (v, sheet height - u); the sheet's
    // height is the page's width.
    const QTransform toSheet(0, -1, 1, 0, 0, page.Paper.width());
    // QTransform products apply from left to right: turn onto the sheet, correct there, turn back.
    // With a ShiftX of 2 mm alone, page point (u, v) becomes (v, w - u), then (v - 2, w - u), then
    // (u, v - 2), so a sideways shift of the sheet moves a landscape page up.
    return toSheet * onSheet * toSheet.inverted();
}

// ---------------------------------------------------------------------------
// The settings file

QString CorrectionSection(const QString& queue)
{
    QString section = QStringLiteral("Calibracion ");
    // Works on UTF-8 bytes, so an accented letter becomes two escapes: é is written %C3%A9. The
    // percent sign is escaped too, which keeps different queue names from sharing a section.
    for (const char byte : queue.section(u'/', 0, 0).toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        section += plain ? QString(QChar(c)) : QStringLiteral("%%1").arg(c, 2, 16, QChar(u'0')).toUpper();
    }
    return section;
}

TPrinterCorrection ReadPrinterCorrection(const QString& queue)
{
    const TIniFile file(ConfigFileName);
    const QString section = CorrectionSection(queue);
    const auto number = [&](const QString& key, double none, bool (*inBounds)(double)) {
        const std::optional<QString> stored = file.Value(section, key);
        // Each key falls back by itself, so a section with only some of the keys is valid.
        if (!stored)
            return none;
        long double value = 0;
        if (!TryStrToFloat(*stored, value) || !inBounds(double(value)))
            RaiseOutOfRange();
        return double(value);
    };
    TPrinterCorrection correction;
    correction.ShiftX = number(KeyShiftX, 0, ShiftInBounds);
    correction.ShiftY = number(KeyShiftY, 0, ShiftInBounds);
    correction.ScaleX = number(KeyScaleX, 1, ScaleInBounds);
    correction.ScaleY = number(KeyScaleY, 1, ScaleInBounds);
    return correction;
}

void WritePrinterCorrection(const QString& queue, const TPrinterCorrection& c)
{
    // All four values are checked before the first is written, so a refused correction leaves the
    // stored one untouched.
    if (!ShiftInBounds(c.ShiftX) || !ShiftInBounds(c.ShiftY) || !ScaleInBounds(c.ScaleX) || !ScaleInBounds(c.ScaleY))
        RaiseOutOfRange();
    const QString section = CorrectionSection(queue);
    WriteSetting(section, KeyShiftX, FloatToStr(c.ShiftX));
    WriteSetting(section, KeyShiftY, FloatToStr(c.ShiftY));
    WriteSetting(section, KeyScaleX, FloatToStr(c.ScaleX));
    WriteSetting(section, KeyScaleY, FloatToStr(c.ScaleY));
}

void RemovePrinterCorrection(const QString& queue)
{
    // Instances of one queue share a section, so removing the correction for one removes it for
    // all of them.
    TIniFile(ConfigFileName).EraseSection(CorrectionSection(queue));
}
