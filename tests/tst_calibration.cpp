// A printer's correction: the arithmetic from the calibration sheet's
// measurements, the transformation a job draws through, and how it is kept
// in the settings file.
#include "covers/PrinterCorrection.h"
#include "settings/Common.h"
#include "settings/IniFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// An A4 sheet at 600 dpi with strips of 100 px (4.23 mm) at the sides and
// 47 px (2 mm) at the top and bottom.
TPrintableArea A4(QRect printable = QRect(100, 47, 4960 - 200, 7016 - 94))
{
    return {600, 600, QSize(4960, 7016), printable};
}

// A file that cannot be opened reads as empty bytes, just like an empty one, so a comparison with
// expected contents fails instead of crashing.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is opened without the Text flag, so the CRLF endings in the tests reach the disk
// unchanged. The QFile closes as the function returns, which flushes the bytes before the settings
// code reads them.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Lets the struct travel in a QVariant, which addColumn and QFETCH need. The macro must stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(TPrintableArea)

class TestCalibration : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and before each row of a data-driven one.
    void init();

    // QtTest pairs a test with its rows by name: X_data() fills the table, then X() runs once per
    // row. Rename both together.
    void rulers_data();
    void rulers();
    void correctionFromMeasurements_data();
    void correctionFromMeasurements();
    void transformUndoesThePrinter_data();
    void transformUndoesThePrinter();
    void sectionNames_data();
    void sectionNames();
    void storedAndRemoved();
    void storedValuesRefused_data();
    void storedValuesRefused();
    void bounds();

private:
    // One directory serves the whole run and is deleted with the test object, so a file left by
    // one test would still be there for the next.
    QTemporaryDir FDir;
};

void TestCalibration::init()
{
    // Points the settings code at the temporary directory, so no test touches a real settings
    // file.
    ConfigFileName = FDir.filePath(QStringLiteral("Config.dat"));
    QFile::remove(ConfigFileName);
    // The comma is the decimal separator: the stored text expected below is "1,5", and "1.01" must
    // be refused.
    SetFormatSeparators(u',', u'.');
}

void TestCalibration::rulers_data()
{
    QTest::addColumn<TPrintableArea>("area");
    QTest::addColumn<double>("zeroX");
    QTest::addColumn<double>("zeroY");
    QTest::addColumn<double>("lengthX");
    QTest::addColumn<double>("lengthY");
    // The whole A4 sheet printable: zero 1 mm from each edge; 210 - 1 - 4
    // leaves 20 whole centimetres across, 297 - 5 leaves 29 down.
    QTest::newRow("A4, whole sheet") << TPrintableArea{600, 600, QSize(4960, 7016), QRect(0, 0, 4960, 7016)} << 1.0
                                     << 1.0 << 200.0 << 290.0;
    // Letter with 12 pt strips (100 px at 600 dpi): 4.233 + 1 mm; 215.9 -
    // 2 x 4.233 - 5 = 202.4 across, 279.4 - 8.47 - 5 = 265.9 down.
    QTest::newRow("Letter, 12 pt strips") << TPrintableArea{600, 600, QSize(5100, 6600), QRect(100, 100, 4900, 6400)}
                                          << 5.2333 << 5.2333 << 200.0 << 260.0;
}

void TestCalibration::rulers()
{
    QFETCH(TPrintableArea, area);
    QFETCH(double, zeroX);
    QFETCH(double, zeroY);
    QFETCH(double, lengthX);
    QFETCH(double, lengthY);
    const TCalibrationRulers r = CalibrationRulers(area);
    // The expected zero is rounded, hence the tolerance: 100 px * 25.4 / 600 + 1 = 5.23333 mm
    // against 5.2333.
    QVERIFY(std::fabs(r.ZeroX - zeroX) < 1e-3);
    QVERIFY(std::fabs(r.ZeroY - zeroY) < 1e-3);
    QCOMPARE(r.LengthX, lengthX);
    QCOMPARE(r.LengthY, lengthY);
    QVERIFY(r.LengthX >= 150 && r.LengthY >= 200);
}

void TestCalibration::correctionFromMeasurements_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("shiftX");
    QTest::addColumn<double>("shiftY");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    // Rulers from (5, 3) mm, 190 across and 280 down.
    QTest::newRow("an exact printer") << 5.0 << 3.0 << 190.0 << 280.0 << 0.0 << 0.0 << 1.0 << 1.0;
    QTest::newRow("shifted 1.5 mm across") << 6.5 << 3.0 << 190.0 << 280.0 << 1.5 << 0.0 << 1.0 << 1.0;
    // Down is positive, so a mark found at 2.2 instead of 3 gives a shift of -0.8.
    QTest::newRow("shifted up") << 5.0 << 2.2 << 190.0 << 280.0 << 0.0 << -0.8 << 1.0 << 1.0;
    // A printer putting p at 1.01 p + 1.5 across and 0.99 p - 0.8 down:
    // a = 1.01 * 5 + 1.5, b = 0.99 * 3 - 0.8, c = 1.01 * 190, d = 0.99 * 280.
    QTest::newRow("stretched and shifted") << 6.55 << 2.17 << 191.9 << 277.2 << 1.5 << -0.8 << 1.01 << 0.99;
}

void TestCalibration::correctionFromMeasurements()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(double, d);
    QFETCH(double, shiftX);
    QFETCH(double, shiftY);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    const TCalibrationRulers rulers{5, 3, 190, 280};
    // The scale has to be known before the shift. In the last row 191.9 / 190 = 1.01, then 6.55 -
    // 1.01 * 5 = 1.5; the plain difference 6.55 - 5 would give 1.55.
    const TPrinterCorrection got = CorrectionFrom(rulers, a, b, c, d);
    // An absolute tolerance, because several expected shifts are zero, where a relative comparison
    // is of no use.
    QVERIFY(std::fabs(got.ShiftX - shiftX) < 1e-9);
    QVERIFY(std::fabs(got.ShiftY - shiftY) < 1e-9);
    QVERIFY(std::fabs(got.ScaleX - scaleX) < 1e-9);
    QVERIFY(std::fabs(got.ScaleY - scaleY) < 1e-9);
}

void TestCalibration::transformUndoesThePrinter_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::newRow("portrait") << false;
    QTest::newRow("landscape") << true;
}

void TestCalibration::transformUndoesThePrinter()
{
    // A printer that puts sheet point p at s * p + t, and pages drawn through
    // the correction: every point of the page comes out where it was meant.
    QFETCH(bool, landscape);
    const TPrinterCorrection c{1.5, -0.8, 1.01, 0.99};
    // Shifts are in millimetres and the transform works in pixels: 1.5 mm is about 35.43 px at 600
    // dpi.
    const double px = 600 / 25.4;
    const QTransform printer(c.ScaleX, 0, 0, c.ScaleY, c.ShiftX * px, c.ShiftY * px);
    TPrintableArea page = A4();
    // Only the paper is turned, to 7016 x 4960; the printable rectangle keeps its upright
    // coordinates.
    if (landscape)
        page.Paper.transpose();
    // Page to upright sheet, as CUPS lays the page.
    const QTransform toSheet = landscape ? QTransform(0, -1, 1, 0, 0, page.Paper.width()) : QTransform();
    // The correction works in page coordinates, before the page is turned. In landscape toSheet
    // takes (x, y) to (y, 7016 - x), so page point (24, 24) lies at (24, 6992) on the upright
    // sheet, and the across shift has to act on the page's y.
    const QTransform drawn = CorrectionTransform(c, page, landscape);
    for (const QPointF p : {QPointF(24, 24), QPointF(3567, 2858), QPointF(6000, 4000), QPointF(100, 4800)}) {
        const QPointF meant = toSheet.map(p);
        // Innermost first: correction, turn, printer. In portrait x = 24 must be drawn at (24 -
        // 35.43) / 1.01, about -11.32, which the printer puts back at 24.
        const QPointF printed = printer.map(toSheet.map(drawn.map(p)));
        QVERIFY2(QLineF(meant, printed).length() < 1e-6,
                 qPrintable(QStringLiteral("%1,%2 came out at %3,%4")
                                .arg(meant.x()).arg(meant.y()).arg(printed.x()).arg(printed.y())));
    }
    QVERIFY(CorrectionTransform(TPrinterCorrection(), page, landscape).isIdentity());
}

void TestCalibration::sectionNames_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("section");
    QTest::newRow("plain") << "HP_LaserJet-4" << "Calibracion HP_LaserJet-4";
    // Only the part before the slash counts, so all instances of a queue share one correction.
    QTest::newRow("instance") << "office/duplex" << "Calibracion office";
    QTest::newRow("brackets, blank, equals") << "a]b c=d" << "Calibracion a%5Db%20c%3Dd";
    // Escapes are per UTF-8 byte, so the one letter ñ becomes two of them.
    QTest::newRow("not ASCII") << "Oficina ñ" << "Calibracion Oficina%20%C3%B1";
    // The percent sign is escaped too; otherwise a queue named "a%20b" would share a section with
    // "a b".
    QTest::newRow("semicolon and percent") << ";x%" << "Calibracion %3Bx%25";
}

void TestCalibration::sectionNames()
{
    QFETCH(QString, queue);
    QFETCH(QString, section);
    QCOMPARE(CorrectionSection(queue), section);
}

void TestCalibration::storedAndRemoved()
{
    // A comment and a foreign section, to show that writing and removing leave the other bytes
    // alone.
    WriteFile(ConfigFileName, "; mine\r\n[Datos]\r\nTotal=3\r\n");
    const QString queue = QStringLiteral("a]b c=d");
    QVERIFY(ReadPrinterCorrection(queue).IsNone()); // none stored
    WritePrinterCorrection(queue, {1.5, -0.8, 1.01, 0.99});
    const QByteArray stored = ReadFile(ConfigFileName);
    QVERIFY(stored.startsWith("; mine\r\n[Datos]\r\nTotal=3\r\n"));
    QVERIFY(stored.contains("[Calibracion a%5Db%20c%3Dd]\r\nDesplazamientoX=1,5\r\nDesplazamientoY=-0,8\r\n"
                            "EscalaX=1,01\r\nEscalaY=0,99\r\n"));
    const TPrinterCorrection read = ReadPrinterCorrection(queue);
    QCOMPARE(read.ShiftX, 1.5);
    QCOMPARE(read.ShiftY, -0.8);
    QCOMPARE(read.ScaleX, 1.01);
    QCOMPARE(read.ScaleY, 0.99);
    // Another printer has none; removing leaves the rest as it was.
    QVERIFY(ReadPrinterCorrection(QStringLiteral("other")).IsNone());
    RemovePrinterCorrection(queue);
    QCOMPARE(ReadFile(ConfigFileName), QByteArray("; mine\r\n[Datos]\r\nTotal=3\r\n"));
    QVERIFY(ReadPrinterCorrection(queue).IsNone());
    RemovePrinterCorrection(queue); // nothing there: nothing written
    QCOMPARE(ReadFile(ConfigFileName), QByteArray("; mine\r\n[Datos]\r\nTotal=3\r\n"));
}

void TestCalibration::storedValuesRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("not a number") << QByteArray("DesplazamientoX=uno");
    QTest::newRow("the other separator") << QByteArray("EscalaX=1.01");
    QTest::newRow("shift too far") << QByteArray("DesplazamientoY=10,5");
    QTest::newRow("scale too small") << QByteArray("EscalaY=0,9");
    QTest::newRow("scale too large") << QByteArray("EscalaX=1,2");
    // The exponent is far beyond the range of a double.
    QTest::newRow("infinite") << QByteArray("EscalaX=1E5000");
}

void TestCalibration::storedValuesRefused()
{
    QFETCH(QByteArray, line);
    WriteFile(ConfigFileName, "[Calibracion cubrix]\r\n" + line + "\r\n");
    QVERIFY_THROWS_EXCEPTION(EError, ReadPrinterCorrection(QStringLiteral("cubrix")));
    // The macro above checks only the exception's type, so the read is repeated to get at its
    // message.
    try {
        ReadPrinterCorrection(QStringLiteral("cubrix"));
    } catch (const EError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Printer correction out of range"));
    }
    // The ends of the bounds are in.
    WriteFile(ConfigFileName, "[Calibracion cubrix]\r\nDesplazamientoX=-10\r\nEscalaY=1,05\r\nEscalaX=0,95\r\n");
    // A read refuses the whole section if one value is bad, so this also shows that both scales
    // were accepted, and that the missing DesplazamientoY is no error.
    QCOMPARE(ReadPrinterCorrection(QStringLiteral("cubrix")).ShiftX, -10.0);
}

void TestCalibration::bounds()
{
    // NaN compares false with everything, so a check written as "below the minimum or above the
    // maximum" would let it through.
    QVERIFY(ShiftInBounds(10) && ShiftInBounds(-10) && !ShiftInBounds(10.01) && !ShiftInBounds(qQNaN()));
    QVERIFY(ScaleInBounds(0.95) && ScaleInBounds(1.05) && !ScaleInBounds(0.949) && !ScaleInBounds(qInf()));
    QVERIFY_THROWS_EXCEPTION(EError, WritePrinterCorrection(QStringLiteral("q"), {11, 0, 1, 1}));
    // init() removed the file, so its absence shows that the values are checked before anything is
    // written.
    QVERIFY(!QFile::exists(ConfigFileName));
}

QTEST_MAIN(TestCalibration)
#include "tst_calibration.moc"
