// Covers at true size: a cover's rectangle in device pixels at several
// resolutions, measured on images by its black cutting frame; the stacking of
// covers down the page, page breaks, and how a print job starts, fails and
// ends, on a recording printer and on a PDF writer.
#include "CoverFrames.h"
#include "base/Error.h"
#include "covers/CoverPrinter.h"
#include "covers/PrinterDevice.h"
#include "pictures/Graphic.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <functional>
#include <type_traits>
#include <limits>
#include <memory>
#include <vector>

using CoverFrames::FindFrames;
using CoverFrames::Page;

namespace {

// Grey levels of the picture's four quadrants (top-left, top-right,
// bottom-left, bottom-right): all far from the black of the frame.
constexpr int QuadrantGrey[4] = {210, 160, 140, 240};

// A 40 x 10 picture of four quadrants: much wider than any cover here, so a
// picture kept in proportion instead of stretched shows at once.
QImage QuadrantImage()
{
    QImage image(40, 10, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = QuadrantGrey[(y >= 5 ? 2 : 0) + (x >= 20 ? 1 : 0)];
            image.setPixel(x, y, qRgb(g, g, g));
        }
    return image;
}

int GreyAt(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// A picture that fails while drawing, as a damaged vector picture would.
class TFailingGraphic : public TGraphic {
public:
    int Width() const override { return 10; }
    int Height() const override { return 10; }
    void Draw(QPainter&, const QRect&) const override
    {
        throw EError(QStringLiteral("The picture cannot be drawn"));
    }
};

// A picture that paints its whole rectangle white and leaves the painter with
// its own brush and pen, as a metafile player might.
class TStatefulGraphic : public TGraphic {
public:
    int Width() const override { return 10; }
    int Height() const override { return 10; }
    void Draw(QPainter& canvas, const QRect& rect) const override
    {
        canvas.setBrush(QBrush(Qt::red, Qt::DiagCrossPattern));
        canvas.setPen(QPen(Qt::green, 5));
        canvas.fillRect(rect, Qt::white);
    }
};

// A printer that records what the cover printer asks of it and paints its
// pages on images. The pages are taller than the printable height it reports,
// so covers that the paper would cut can still be measured.
class TRecordingPrinter : public TPrinterDevice {
public:
    TRecordingPrinter(int dpi, int pageHeight, QSize pageSize)
        : FDpi(dpi), FPageHeight(pageHeight), FPageSize(pageSize)
    {
    }
    ~TRecordingPrinter() override
    {
        if (FPainter.isActive())
            FPainter.end();
    }

    QStringList Log;
    std::vector<std::unique_ptr<QImage>> Pages;
    QString RefusalAtEnd; // the print system's answer when it refuses the job

    void SetTitle(const QString& title) override { Log << QStringLiteral("title ") + title; }
    void SetCopies(int copies) override { Log << QStringLiteral("copies %1").arg(copies); }
    void SetOrientation(TPrinterOrientation orientation) override
    {
        Log << (orientation == TPrinterOrientation::Landscape ? QStringLiteral("orientation landscape")
                                                                 : QStringLiteral("orientation portrait"));
    }
    void BeginDoc() override
    {
        Log << QStringLiteral("BeginDoc");
        StartPage();
    }
    int DpiX() const override { return FDpi; }
    int DpiY() const override { return FDpi; }
    QPainter& Canvas() override { return FPainter; }
    int PageHeight() const override { return FPageHeight; }
    TPrintableArea PrintableArea() const override
    {
        return {FDpi, FDpi, FPageSize, QRect(0, 0, FPageSize.width(), FPageHeight)};
    }
    void NewPage() override
    {
        Log << QStringLiteral("NewPage");
        FPainter.end();
        StartPage();
    }
    void EndDoc() override
    {
        Log << QStringLiteral("EndDoc");
        FPainter.end();
        if (!RefusalAtEnd.isEmpty())
            throw EError(RefusalAtEnd);
    }
    bool Printing() const override { return FPainter.isActive(); }

private:
    void StartPage()
    {
        Pages.push_back(std::make_unique<QImage>(Page(FPageSize, FDpi)));
        FPainter.begin(Pages.back().get());
    }

    int FDpi;
    int FPageHeight;
    QSize FPageSize;
    QPainter FPainter;
};

// Device pixels of a length at a resolution, computed the plain way.
int Px(double cm, int dpi)
{
    return qRound(dpi * cm / 2.54);
}

// The printer calls of a job of the given number of pages with the default
// title, copies and orientation.
QStringList DefaultJobLog(int pages)
{
    QStringList log{QStringLiteral("title "), QStringLiteral("copies 1"), QStringLiteral("orientation portrait"),
                    QStringLiteral("BeginDoc")};
    for (int i = 1; i < pages; ++i)
        log << QStringLiteral("NewPage");
    log << QStringLiteral("EndDoc");
    return log;
}

// The error an action raises, or the failure of the outcome it returns.
template <class Action>
QString ErrorOf(Action&& action)
{
    try {
        if constexpr (std::is_same_v<std::remove_cvref_t<std::invoke_result_t<Action>>, TPrintOutcome>)
            action().RaiseFailure();
        else
            action();
    } catch (const EError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

const QString OutOfRange = QStringLiteral("Cover measurement out of range");
const QString NoError = QStringLiteral("<no error>");

} // namespace

class TestCovers : public QObject {
    Q_OBJECT

private slots:
    void newCover();
    void frameInDevicePixels_data();
    void frameInDevicePixels();
    void samePhysicalSizeAtAnyResolution_data();
    void samePhysicalSizeAtAnyResolution();
    void nothingVisible_data();
    void nothingVisible();
    void pictureStateDoesNotLeak();
    void stackOffsets_data();
    void stackOffsets();
    void coverWithoutPictureKeepsItsPlace();
    void pageBreaks_data();
    void pageBreaks();
    void coversWithoutPicturesPrintBlankPage();
    void noCoversNoJob();
    void jobSettingsBeforeBeginDoc();
    void failingPictureEndsJobThenRaises();
    void refusedJobIsNotSent_data();
    void refusedJobIsNotSent();
    void measurementsOutOfRange_data();
    void measurementsOutOfRange();
    void stackBeyondRange();
    void pdfWriterPages_data();
    void pdfWriterPages();
    void pdfWriterThatCannotStart();
};

void TestCovers::newCover()
{
    TCoverCollection covers;
    TCover* a = covers.Add();
    TCover* b = covers.Add();
    QCOMPARE(covers.Count(), 2);
    QCOMPARE(covers.Items(0), a);
    QCOMPARE(covers.Items(1), b);
    QCOMPARE(b->Index(), 1);
    QCOMPARE(a->Width, 0.0);
    QCOMPARE(a->Height, 0.0);
    QCOMPARE(a->Left, 0.0);
    QCOMPARE(a->Top, 0.0);
    QVERIFY(!a->Graphic);

    TCoverPrinter printer(&covers);
    QVERIFY(printer.Title.isEmpty());
    QCOMPARE(printer.Copies, 1);
    QCOMPARE(printer.Orientation, TPrinterOrientation::Portrait);
}

void TestCovers::frameInDevicePixels_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    // Edges as device pixel coordinates, right and bottom exclusive.
    QTest::addColumn<QRect>("edges"); // x = left, y = top, width = right, height = bottom

    QTest::newRow("CD front 600 dpi") << 600 << 12.0 << 12.0 << 0.1 << 0.1 << QRect(24, 24, 2858, 2858);
    QTest::newRow("CD back 600 dpi") << 600 << 15.0 << 12.0 << 0.1 << 13.1 << QRect(24, 3094, 3567, 5929);
    QTest::newRow("CD front 300 dpi") << 300 << 12.0 << 12.0 << 0.1 << 0.1 << QRect(12, 12, 1429, 1429);
    QTest::newRow("CD back 300 dpi") << 300 << 15.0 << 12.0 << 0.1 << 13.1 << QRect(12, 1547, 1783, 2965);
    // At 127 dpi a quarter centimetre is exactly 12.5 pixels: halves go to
    // the even neighbour, down (12.5, 62.5) as well as up (37.5, 87.5).
    QTest::newRow("halves to even 127 dpi") << 127 << 1.0 << 1.0 << 0.25 << 0.75 << QRect(12, 38, 62, 88);
    // Right and bottom come from the rounded sum, not from a rounded size:
    // the same 25-pixel size takes 26 pixels at one place, 24 at another.
    QTest::newRow("size from the sum, wider") << 127 << 0.5 << 0.5 << 0.25 << 0.25 << QRect(12, 12, 38, 38);
    QTest::newRow("size from the sum, narrower") << 127 << 0.5 << 0.5 << 0.75 << 0.75 << QRect(38, 38, 62, 62);
}

void TestCovers::frameInDevicePixels()
{
    QFETCH(int, dpi);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(QRect, edges);
    const int l = edges.x(), t = edges.y(), r = edges.width(), b = edges.height();

    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = width;
    cover->Height = height;
    cover->Left = left;
    cover->Top = top;
    cover->Graphic = &picture;

    QImage page = Page(QSize(r + 8, b + 8), dpi);
    QPainter painter(&page);
    cover->Draw(&painter);
    QCOMPARE(painter.brush().style(), Qt::SolidPattern);
    QCOMPARE(painter.brush().color(), QColor(Qt::black));
    painter.end();

    // The frame occupies the rectangle's outermost pixels: right - 1 and
    // bottom - 1 are its last column and row.
    QCOMPARE(FindFrames(page), QList<QRect>{QRect(QPoint(l, t), QPoint(r - 1, b - 1))});
    // One pixel wide; outside it the page is untouched.
    QCOMPARE(GreyAt(page, l - 1, (t + b) / 2), 255);
    QCOMPARE(GreyAt(page, r, (t + b) / 2), 255);
    QCOMPARE(GreyAt(page, (l + r) / 2, t - 1), 255);
    QCOMPARE(GreyAt(page, (l + r) / 2, b), 255);
    // Just inside the frame, each corner shows its quadrant of the picture:
    // the picture fills the rectangle, stretched whatever its proportions.
    QCOMPARE(GreyAt(page, l + 1, t + 1), QuadrantGrey[0]);
    QCOMPARE(GreyAt(page, r - 2, t + 1), QuadrantGrey[1]);
    QCOMPARE(GreyAt(page, l + 1, b - 2), QuadrantGrey[2]);
    QCOMPARE(GreyAt(page, r - 2, b - 2), QuadrantGrey[3]);
}

void TestCovers::samePhysicalSizeAtAnyResolution_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("top");
    QTest::newRow("CD front") << 12.0 << 12.0 << 0.1;
    QTest::newRow("CD back") << 15.0 << 12.0 << 13.1;
    QTest::newRow("DVD") << 27.6 << 18.4 << 0.1;
}

void TestCovers::samePhysicalSizeAtAnyResolution()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, top);
    const TRasterGraphic picture(QuadrantImage());

    for (int dpi : {300, 600}) {
        TCoverCollection covers;
        TCover* cover = covers.Add();
        cover->Width = width;
        cover->Height = height;
        cover->Left = CoverMarginCm;
        cover->Top = top;
        cover->Graphic = &picture;
        QImage page = Page(QSize(Px(width + 1, dpi), Px(top + height + 1, dpi)), dpi);
        {
            QPainter painter(&page);
            cover->Draw(&painter);
        }
        const QList<QRect> frames = FindFrames(page);
        QCOMPARE(frames.size(), 1);
        const QRect f = frames.first();
        const double pxPerCm = dpi / 2.54;
        // Place and size within one device pixel of the true ones.
        QVERIFY2(std::abs(f.left() - CoverMarginCm * pxPerCm) <= 1, qPrintable(QString::number(dpi)));
        QVERIFY2(std::abs(f.top() - top * pxPerCm) <= 1, qPrintable(QString::number(dpi)));
        QVERIFY2(std::abs(f.width() - width * pxPerCm) <= 1, qPrintable(QString::number(dpi)));
        QVERIFY2(std::abs(f.height() - height * pxPerCm) <= 1, qPrintable(QString::number(dpi)));
        // The picture's quadrants meet in the middle of the cover.
        const int midX = qRound((CoverMarginCm + width / 2) * pxPerCm);
        const int midY = qRound((top + height / 2) * pxPerCm);
        QCOMPARE(GreyAt(page, midX - 2, midY - 2), QuadrantGrey[0]);
        QCOMPARE(GreyAt(page, midX + 1, midY - 2), QuadrantGrey[1]);
        QCOMPARE(GreyAt(page, midX - 2, midY + 1), QuadrantGrey[2]);
        QCOMPARE(GreyAt(page, midX + 1, midY + 1), QuadrantGrey[3]);
    }
}

void TestCovers::nothingVisible_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("zero width") << 0.0 << 5.0 << true;
    QTest::newRow("zero height") << 5.0 << 0.0 << true;
    QTest::newRow("zero both") << 0.0 << 0.0 << true;
    QTest::newRow("negative width") << -5.0 << 5.0 << true;
    QTest::newRow("negative height") << 5.0 << -5.0 << true;
    QTest::newRow("narrower than half a pixel") << 0.002 << 5.0 << true;
    QTest::newRow("no picture") << 5.0 << 5.0 << false;
}

void TestCovers::nothingVisible()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, withPicture);
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = width;
    cover->Height = height;
    cover->Left = 1;
    cover->Top = 1;
    cover->Graphic = withPicture ? &picture : nullptr;

    QImage page = Page(QSize(400, 400), 100);
    QImage blank = page;
    QPainter painter(&page);
    cover->Draw(&painter);
    painter.end();
    QCOMPARE(page, blank);
    cover->Draw(nullptr); // no canvas: nothing, and no failure
}

void TestCovers::pictureStateDoesNotLeak()
{
    // A picture that paints over its whole rectangle and changes the brush:
    // the frame is still drawn over it, and the brush is black afterwards.
    const TStatefulGraphic picture;
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = 5;
    cover->Height = 5;
    cover->Left = 1;
    cover->Top = 1;
    cover->Graphic = &picture;
    QImage page = Page(QSize(400, 400), 100);
    QPainter painter(&page);
    cover->Draw(&painter);
    QCOMPARE(painter.brush(), QBrush(Qt::black, Qt::SolidPattern));
    QCOMPARE(painter.pen(), QPen()); // the painter's default pen, untouched
    painter.end();
    QCOMPARE(FindFrames(page), QList<QRect>{QRect(QPoint(39, 39), QPoint(235, 235))});
}

void TestCovers::stackOffsets_data()
{
    QTest::addColumn<QList<double>>("heights");
    QTest::addColumn<QList<double>>("tops");
    QTest::newRow("11.6 advances 13") << QList<double>{11.6, 5} << QList<double>{0.1, 13.1};
    QTest::newRow("12.4 advances 13") << QList<double>{12.4, 5} << QList<double>{0.1, 13.1};
    QTest::newRow("12.5 rounds to even 12") << QList<double>{12.5, 5} << QList<double>{0.1, 13.1};
    QTest::newRow("13.5 rounds to even 14") << QList<double>{13.5, 5} << QList<double>{0.1, 15.1};
    QTest::newRow("three CD covers") << QList<double>{12, 12, 12} << QList<double>{0.1, 13.1, 26.1};
    QTest::newRow("zero height still takes the gap") << QList<double>{0, 0, 3} << QList<double>{0.1, 1.1, 2.1};
}

void TestCovers::stackOffsets()
{
    QFETCH(QList<double>, heights);
    QFETCH(QList<double>, tops);
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    for (double h : heights) {
        TCover* cover = covers.Add();
        cover->Width = 5;
        cover->Height = h;
        cover->Graphic = &picture;
    }
    const int dpi = 50;
    QImage page = Page(QSize(Px(7, dpi), Px(60, dpi)), dpi);
    QPainter painter(&page);
    QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).DrawTo(&painter); }), NoError);
    painter.end();

    // The layout drawn is the one StackCovers gives.
    const TCoverLayout layout = StackCovers(covers);
    QVERIFY(!layout.Failure);
    QCOMPARE(int(layout.Places.size()), covers.Count());
    QList<QRect> expected;
    for (int i = 0; i < covers.Count(); ++i) {
        const TCoverPlace& place = layout.Places[std::size_t(i)];
        QCOMPARE(place.Sheet, 0);
        QCOMPARE(place.Left, CoverMarginCm);
        QCOMPARE(place.Top, tops[i]);
        QCOMPARE(covers.Items(i)->Left, CoverMarginCm);
        QCOMPARE(covers.Items(i)->Top, tops[i]);
        if (heights[i] > 0)
            expected << QRect(QPoint(Px(0.1, dpi), Px(tops[i], dpi)),
                              QPoint(Px(5.1, dpi) - 1, Px(tops[i] + heights[i], dpi) - 1));
    }
    QCOMPARE(FindFrames(page), expected);
}

void TestCovers::coverWithoutPictureKeepsItsPlace()
{
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* empty = covers.Add();
    empty->Width = 12;
    empty->Height = 12;
    TCover* back = covers.Add();
    back->Width = 15;
    back->Height = 12;
    back->Graphic = &picture;

    TRecordingPrinter printer(100, Px(28, 100), QSize(Px(16, 100), Px(30, 100)));
    QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).Print(printer); }), NoError);
    QCOMPARE(printer.Log, DefaultJobLog(1));
    QCOMPARE(back->Top, 13.1);
    QCOMPARE(FindFrames(*printer.Pages[0]),
             QList<QRect>{QRect(QPoint(Px(0.1, 100), Px(13.1, 100)), QPoint(Px(15.1, 100) - 1, Px(25.1, 100) - 1))});
}

void TestCovers::pageBreaks_data()
{
    QTest::addColumn<int>("pageHeight"); // printable height in pixels at 100 dpi
    QTest::addColumn<QList<double>>("heights");
    QTest::addColumn<QList<int>>("pages"); // page of each cover
    QTest::addColumn<QList<double>>("tops");

    QTest::newRow("both fit") << Px(30, 100) << QList<double>{12, 12} << QList<int>{0, 0}
                              << QList<double>{0.1, 13.1};
    QTest::newRow("second on a new page") << Px(20, 100) << QList<double>{12, 12} << QList<int>{0, 1}
                                          << QList<double>{0.1, 0.1};
    // The stack may reach exactly the printable height (25 cm = 984 pixels)...
    QTest::newRow("exact fit") << 984 << QList<double>{12, 12} << QList<int>{0, 0} << QList<double>{0.1, 13.1};
    // ...but not one pixel past it.
    QTest::newRow("one pixel short") << 983 << QList<double>{12, 12} << QList<int>{0, 1}
                                     << QList<double>{0.1, 0.1};
    // The extent uses the rounded height: 12.4 counts as 12.
    QTest::newRow("rounded height fits") << 984 << QList<double>{12, 12.4} << QList<int>{0, 0}
                                         << QList<double>{0.1, 13.1};
    QTest::newRow("three pages") << Px(20, 100) << QList<double>{12, 5, 12, 12} << QList<int>{0, 0, 1, 2}
                                 << QList<double>{0.1, 13.1, 0.1, 0.1};
    // A cover taller than the printable area that starts a page stays on
    // it (no blank sheet before it); the next cover goes to a new page.
    QTest::newRow("tall first cover") << Px(20, 100) << QList<double>{25, 5} << QList<int>{0, 1}
                                      << QList<double>{0.1, 0.1};
    QTest::newRow("tall cover after another") << Px(20, 100) << QList<double>{5, 25, 5} << QList<int>{0, 1, 2}
                                              << QList<double>{0.1, 0.1, 0.1};
}

void TestCovers::pageBreaks()
{
    QFETCH(int, pageHeight);
    QFETCH(QList<double>, heights);
    QFETCH(QList<int>, pages);
    QFETCH(QList<double>, tops);
    const int dpi = 100;
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    for (double h : heights) {
        TCover* cover = covers.Add();
        cover->Width = 12;
        cover->Height = h;
        cover->Graphic = &picture;
    }
    TRecordingPrinter printer(dpi, pageHeight, QSize(Px(13, dpi), Px(40, dpi)));
    TPrintOutcome printed;
    QCOMPARE(ErrorOf([&] { return printed = TCoverPrinter(&covers).Print(printer); }), NoError);
    QVERIFY(printed.JobSent);
    QCOMPARE(printed.Drawn, covers.Count());

    // The job follows the layout StackCovers gives for the printable height.
    const TCoverLayout layout = StackCovers(covers, TSheetHeight{pageHeight, dpi});
    QVERIFY(!layout.Failure);
    QCOMPARE(int(layout.Places.size()), covers.Count());
    for (int i = 0; i < covers.Count(); ++i) {
        QCOMPARE(layout.Places[std::size_t(i)].Sheet, pages[i]);
        QCOMPARE(layout.Places[std::size_t(i)].Top, tops[i]);
    }

    const int pageCount = pages.last() + 1;
    QCOMPARE(layout.SheetCount(), pageCount);
    QCOMPARE(printer.Log, DefaultJobLog(pageCount));
    QCOMPARE(int(printer.Pages.size()), pageCount);
    QVERIFY(!printer.Printing());
    for (int p = 0; p < pageCount; ++p) {
        QList<QRect> expected;
        for (int i = 0; i < covers.Count(); ++i) {
            if (pages[i] != p)
                continue;
            QCOMPARE(covers.Items(i)->Top, tops[i]);
            expected << QRect(QPoint(Px(0.1, dpi), Px(tops[i], dpi)),
                              QPoint(Px(12.1, dpi) - 1, Px(tops[i] + heights[i], dpi) - 1));
        }
        QCOMPARE(FindFrames(*printer.Pages[p]), expected);
    }
}

void TestCovers::coversWithoutPicturesPrintBlankPage()
{
    TCoverCollection covers;
    for (double h : {12.0, 12.0}) {
        TCover* cover = covers.Add();
        cover->Width = 12;
        cover->Height = h;
    }
    TRecordingPrinter printer(100, Px(28, 100), QSize(Px(13, 100), Px(28, 100)));
    QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).Print(printer); }), NoError);
    QCOMPARE(printer.Log, DefaultJobLog(1));
    QCOMPARE(*printer.Pages[0], Page(QSize(Px(13, 100), Px(28, 100)), 100));
}

void TestCovers::noCoversNoJob()
{
    TCoverCollection covers;
    TRecordingPrinter printer(100, 1000, QSize(100, 100));
    TCoverPrinter coverPrinter(&covers);
    QVERIFY(!coverPrinter.Print(printer).JobSent);
    QVERIFY(printer.Log.isEmpty());

    TCoverPrinter noCollection(nullptr);
    QVERIFY(!noCollection.Print(printer).JobSent);
    QVERIFY(printer.Log.isEmpty());

    // Nothing to print is not an error, even without a printer.
    SetPrinter(nullptr);
    QCOMPARE(ErrorOf([&] { return coverPrinter.Print(); }), NoError);
}

void TestCovers::jobSettingsBeforeBeginDoc()
{
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = 12;
    cover->Height = 12;
    cover->Graphic = &picture;
    TCoverPrinter coverPrinter(&covers);
    coverPrinter.Title = QStringLiteral("Cubrix - Live at the Roxy");
    coverPrinter.Copies = 3;
    coverPrinter.Orientation = TPrinterOrientation::Landscape;

    TRecordingPrinter printer(100, 2000, QSize(Px(13, 100), Px(13, 100)));
    SetPrinter(&printer);
    QCOMPARE(ErrorOf([&] { return coverPrinter.Print(); }), NoError); // through the program's printer
    SetPrinter(nullptr);
    QCOMPARE(printer.Log, (QStringList{QStringLiteral("title Cubrix - Live at the Roxy"),
                                       QStringLiteral("copies 3"), QStringLiteral("orientation landscape"),
                                       QStringLiteral("BeginDoc"), QStringLiteral("EndDoc")}));

    // Without a program printer there is nothing to print on.
    QCOMPARE(ErrorOf([&] { return coverPrinter.Print(); }),
             QStringLiteral("There is no default printer currently selected"));
}

void TestCovers::failingPictureEndsJobThenRaises()
{
    const TRasterGraphic picture(QuadrantImage());
    const TFailingGraphic failing;
    TCoverCollection covers;
    TCover* first = covers.Add();
    TCover* second = covers.Add();
    TCover* third = covers.Add();
    for (TCover* c : {first, second, third}) {
        c->Width = 5;
        c->Height = 5;
        c->Graphic = &picture;
    }
    second->Graphic = &failing;
    const QList<QRect> firstOnly{QRect(QPoint(4, 4), QPoint(200, 200))};

    TRecordingPrinter printer(100, Px(28, 100), QSize(Px(13, 100), Px(28, 100)));
    TPrintOutcome printed;
    QCOMPARE(ErrorOf([&] { return printed = TCoverPrinter(&covers).Print(printer); }),
             QStringLiteral("The picture cannot be drawn"));
    // One job, ended before the error reached us, with the first cover on it
    // and nothing after the failing one; it went out.
    QVERIFY(printed.JobSent);
    QCOMPARE(printed.Drawn, 1);
    QCOMPARE(printer.Log, DefaultJobLog(1));
    QVERIFY(!printer.Printing());
    QCOMPARE(FindFrames(*printer.Pages[0]), firstOnly);
    QCOMPARE(third->Top, 0.0);

    // The same on a plain canvas.
    third->Top = 0;
    QImage page = Page(QSize(Px(13, 100), Px(28, 100)), 100);
    QPainter painter(&page);
    TPrintOutcome drawn;
    QCOMPARE(ErrorOf([&] { return drawn = TCoverPrinter(&covers).DrawTo(&painter); }),
             QStringLiteral("The picture cannot be drawn"));
    QCOMPARE(drawn.Drawn, 1);
    QVERIFY(!drawn.JobSent);
    painter.end();
    QCOMPARE(FindFrames(page), firstOnly);
    QCOMPARE(third->Top, 0.0);
}

void TestCovers::refusedJobIsNotSent_data()
{
    QTest::addColumn<bool>("secondFails");
    QTest::addColumn<int>("drawn");
    QTest::newRow("every cover drawn") << false << 2;
    // The refusal is what the user must know: nothing went out.
    QTest::newRow("a cover failed too") << true << 1;
}

void TestCovers::refusedJobIsNotSent()
{
    QFETCH(bool, secondFails);
    QFETCH(int, drawn);
    const TRasterGraphic picture(QuadrantImage());
    const TFailingGraphic failing;
    TCoverCollection covers;
    for (int i = 0; i < 2; ++i) {
        TCover* cover = covers.Add();
        cover->Width = 5;
        cover->Height = 5;
        cover->Graphic = i == 1 && secondFails ? static_cast<const TGraphic*>(&failing) : &picture;
    }
    TRecordingPrinter printer(100, Px(28, 100), QSize(Px(13, 100), Px(28, 100)));
    printer.RefusalAtEnd = QStringLiteral("The printer is not accepting jobs");
    TPrintOutcome printed;
    QCOMPARE(ErrorOf([&] { return printed = TCoverPrinter(&covers).Print(printer); }), printer.RefusalAtEnd);
    QVERIFY(!printed.JobSent);
    QCOMPARE(printed.Drawn, drawn);
    QCOMPARE(printer.Log, DefaultJobLog(1)); // the job was ended all the same
}

void TestCovers::measurementsOutOfRange_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* field : {"Width", "Height", "Left", "Top"}) {
        QTest::addRow("%s 1E300", field) << field << 1e300;
        QTest::addRow("%s -1E300", field) << field << -1e300;
        QTest::addRow("%s infinite", field) << field << inf;
        QTest::addRow("%s not a number", field) << field << nan;
        // Far beyond any paper, and beyond a device coordinate at 100 dpi.
        QTest::addRow("%s 1E10", field) << field << 1e10;
    }
}

void TestCovers::measurementsOutOfRange()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = 12;
    cover->Height = 12;
    cover->Left = 0.1;
    cover->Top = 0.1;
    cover->Graphic = &picture;
    double& length = field == u"Width" ? cover->Width
                     : field == u"Height" ? cover->Height
                     : field == u"Left"   ? cover->Left
                                          : cover->Top;
    length = value;

    QImage page = Page(QSize(Px(13, 100), Px(13, 100)), 100);
    const QImage blank = page;
    {
        QPainter painter(&page);
        QCOMPARE(ErrorOf([&] { cover->Draw(&painter); }), OutOfRange);
    }
    QCOMPARE(page, blank);

    // The printer places covers itself: only their sizes can be wrong there,
    // and they are checked before the job: no job, not even a blank sheet,
    // also when a good cover comes first.
    if (field == u"Left" || field == u"Top")
        return;
    TCoverCollection withGoodFirst;
    TCover* good = withGoodFirst.Add();
    good->Width = good->Height = 12;
    good->Graphic = &picture;
    TCover* bad = withGoodFirst.Add();
    bad->Width = cover->Width;
    bad->Height = cover->Height;
    bad->Graphic = &picture;
    for (TCoverCollection* job : {&covers, &withGoodFirst}) {
        TRecordingPrinter printer(100, Px(28, 100), QSize(Px(13, 100), Px(13, 100)));
        QCOMPARE(ErrorOf([&] { return TCoverPrinter(job).Print(printer); }), OutOfRange);
        QCOMPARE(printer.Log, QStringList());
    }
    {
        QPainter painter(&page);
        QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).DrawTo(&painter); }), OutOfRange);
    }
    QCOMPARE(page, blank);
}

void TestCovers::stackBeyondRange()
{
    // Heights each within range whose sum passes the whole-centimetre range
    // of the stack: refused, not wrapped around. (A printer cannot get there:
    // such covers each take a page of their own, and the offset restarts.)
    TCoverCollection covers;
    for (int i = 0; i < 6; ++i) {
        TCover* cover = covers.Add();
        cover->Width = 12;
        cover->Height = 5e8;
    }
    QImage page = Page(QSize(10, 10), 100);
    QPainter painter(&page);
    QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).DrawTo(&painter); }), OutOfRange);
    painter.end();
    QCOMPARE(covers.Items(2)->Top, 1e9 + 2 + CoverMarginCm);
    QCOMPARE(covers.Items(3)->Top, 0.0);
    // The layout holds the covers it could place, and why it stopped.
    const TCoverLayout layout = StackCovers(covers);
    QCOMPARE(int(layout.Places.size()), 3);
    QCOMPARE(ErrorOf([&] { std::rethrow_exception(layout.Failure); }), OutOfRange);
}

void TestCovers::pdfWriterPages_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<int>("pages");
    // A 16 x 30 cm sheet: two 12 cm covers stack (25 cm) upright; turned, the
    // printable height is 16 cm and the second cover needs its own page.
    QTest::newRow("portrait") << false << 1;
    QTest::newRow("landscape") << true << 2;
}

void TestCovers::pdfWriterPages()
{
    QFETCH(bool, landscape);
    QFETCH(int, pages);
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    for (int i = 0; i < 2; ++i) {
        TCover* cover = covers.Add();
        cover->Width = 12;
        cover->Height = 12;
        cover->Graphic = &picture;
    }
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QPdfWriter writer(&pdf);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(160, 300), QPageSize::Millimeter), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0)));
    TPagedDevicePrinter printer(&writer);
    TCoverPrinter coverPrinter(&covers);
    coverPrinter.Orientation = landscape ? TPrinterOrientation::Landscape : TPrinterOrientation::Portrait;
    QCOMPARE(ErrorOf([&] { return coverPrinter.Print(printer); }), NoError);

    QVERIFY(!printer.Printing());
    QCOMPARE(writer.pageLayout().orientation(), landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // The printable height is the device's (Qt keeps page sizes in whole
    // points, so it can be a pixel or two off the millimetres).
    QCOMPARE(printer.PageHeight(), writer.height());
    QVERIFY(std::abs(printer.PageHeight() - Px(landscape ? 16 : 30, 300)) <= 2);
    static const QRegularExpression pageObject(QStringLiteral("/Type\\s*/Page[^s]"));
    QCOMPARE(int(QString::fromLatin1(pdf.data()).count(pageObject)), pages);
}

void TestCovers::pdfWriterThatCannotStart()
{
    const TRasterGraphic picture(QuadrantImage());
    TCoverCollection covers;
    TCover* cover = covers.Add();
    cover->Width = 12;
    cover->Height = 12;
    cover->Graphic = &picture;
    QPdfWriter writer(QStringLiteral("/nonexistent-folder/cover.pdf"));
    TPagedDevicePrinter printer(&writer);
    QCOMPARE(ErrorOf([&] { return TCoverPrinter(&covers).Print(printer); }),
             QStringLiteral("The print job could not be started"));
    QVERIFY(!printer.Printing());
}

QTEST_MAIN(TestCovers)
#include "tst_covers.moc"
