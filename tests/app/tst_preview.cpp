// The preview's parts on their own: the device description, the page store
// and its recordings, the display, and the preview printer on a PDF printer.
#include "AppTestUtil.h"
#include "CoverFrames.h"
#include "CupsFixture.h"
#include "PrintTestUtil.h"

#include "printing/PageRecording.h"
#include "printing/Printer.h"
#include "preview/PreviewControl.h"
#include "preview/PreviewPrinter.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainterPath>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>

using namespace PrintTest;

namespace {

// A page of drawing that exercises the painter broadly: state, clipping,
// transformations, vector shapes, pictures and text.
void DrawSample(QPainter& p)
{
    // Coordinates are pixels of the page, and the shapes lie within the 600 x 260 that
    // replayMatchesDirectDrawing gives it. Only the text at the end is sized in points: 10 points
    // are about 13 pixels at 96 dpi and 83 at 600, so it shows whether a recording keeps its
    // resolution.
    p.fillRect(QRect(10, 10, 100, 60), QColor(200, 30, 30));
    p.setPen(QPen(Qt::darkGreen, 3));
    // Half-transparent on purpose: the result depends on blending with what lies underneath, so a
    // replay that lost the alpha of 160 would differ.
    p.setBrush(QColor(30, 30, 200, 160));
    p.drawRect(QRectF(130.5, 12.5, 80, 50));
    p.drawEllipse(QRectF(230, 10, 90, 60));
    // Antialiasing is on for the gradient path alone and goes off again before the line below. A
    // replay that kept only one setting for the whole page would change the edges of one or the
    // other.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(340, 70);
    path.cubicTo(360, 0, 400, 120, 440, 20);
    path.closeSubpath();
    QLinearGradient gradient(340, 0, 440, 0);
    gradient.setColorAt(0, Qt::yellow);
    gradient.setColorAt(1, Qt::magenta);
    p.setBrush(gradient);
    p.drawPath(path);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QLineF(10, 90, 580, 95));
    // The five points cross like a pentagram. The odd-even rule leaves the middle hollow, where
    // the winding rule would fill it, so the fill rule must survive recording.
    const QPolygonF star{{470, 20}, {520, 80}, {450, 45}, {540, 45}, {490, 80}};
    p.setBrush(Qt::cyan);
    p.drawPolygon(star, Qt::OddEvenFill);
    p.drawPolyline(QPolygon({QPoint(20, 110), QPoint(60, 150), QPoint(100, 110)}));
    p.drawPoints(QPolygon({QPoint(120, 120), QPoint(122, 122), QPoint(124, 124)}));

    // Every pixel gets its own colour (at most 39 * 6 = 234 red and 29 * 8 = 232 green, so nothing
    // overflows a channel). A picture that is shifted, flipped or badly scaled therefore shows in
    // the comparison.
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, 128));
    // The target is 80 x 60 for a picture of 40 x 30, so the scaling to the target is tested too.
    p.drawImage(QRect(140, 110, 80, 60), image);
    // mirrored() without arguments turns the picture upside down, which tells the pixmap's drawing
    // from the image's.
    QPixmap pixmap = QPixmap::fromImage(image.mirrored());
    p.drawPixmap(QRect(230, 110, 40, 30), pixmap);
    // The 40 x 30 tile does not divide the 100 x 50 area: the last column and row are cut, at half
    // a tile and two thirds of one.
    p.drawTiledPixmap(QRect(280, 110, 100, 50), pixmap);

    p.save();
    // The clip is set before the transformation and so stays an upright 60 x 60 square on the
    // page. The bar, 100 long and turned by 30 degrees, reaches about 87 pixels across and is cut
    // by it. Setting the clip after rotate() would turn the clip as well.
    p.setClipRect(QRect(400, 110, 60, 60));
    p.translate(430, 140);
    p.rotate(30);
    p.setOpacity(0.5);
    p.fillRect(QRect(-50, -10, 100, 20), Qt::darkRed);
    p.restore();
    p.save();
    p.setClipRect(QRect(470, 100, 100, 100));
    // The second clip narrows the first instead of replacing it: x 470 to 569 with 500 to 599, and
    // y 100 to 199 with 130 to 229, leave a square of 70 pixels at (500, 130). The fill below
    // covers more than that, so a wrong clip shows.
    p.setClipRect(QRect(500, 130, 100, 100), Qt::IntersectClip);
    p.fillRect(QRect(450, 100, 150, 150), Qt::darkBlue);
    p.restore();
    p.fillRect(QRect(470, 180, 20, 20), Qt::darkYellow); // outside the clips again

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    font.setUnderline(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(20, 230), QStringLiteral("Carátula 12 × 12"));
}

// The tests count on a white page: addPages expects gray 255 right beside its mark, and
// textKeepsItsSizeOnAnyDevice takes whatever is darker than 128 for ink. The resolution matters as
// well, since fonts set in points take their pixel size from it.
QImage BlankPage(QSize size, int dpi)
{
    return CoverFrames::Page(size, dpi, QImage::Format_RGB32);
}

// The share of pixels that differ by more than tolerance in any channel.
double DifferentShare(const QImage& a, const QImage& b, int tolerance)
{
    // Different sizes count as wholly different. This also keeps the loops below, which run over
    // the first image's rows and columns, from reading past the end of the second.
    if (a.size() != b.size())
        return 1;
    // In this format a pixel is one 32-bit QRgb, which is what allows the scan lines to be read
    // through a QRgb pointer below.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qint64 different = 0;
    for (int r = 0; r < x.height(); ++r) {
        const QRgb* px = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* py = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c)
            if (std::abs(qRed(px[c]) - qRed(py[c])) > tolerance || std::abs(qGreen(px[c]) - qGreen(py[c])) > tolerance
                || std::abs(qBlue(px[c]) - qBlue(py[c])) > tolerance)
                ++different;
    }
    // From 0 (no pixel beyond the tolerance) to 1, as a fraction and not a percentage. The pixel
    // count is multiplied in 64 bits. The images must have pixels, since an empty pair would
    // divide 0 by 0.
    return double(different) / (qint64(x.width()) * x.height());
}

// A PDF printer at a resolution with given margins in millimetres.
void SetUpPdfPrinter(QPrinter& printer, const QString& file, int dpi, const QMarginsF& margins,
                     QPageLayout::Orientation orientation = QPageLayout::Portrait)
{
    // The .pdf ending makes QPrinter write a PDF instead of going to a print queue. Setting the
    // name creates nothing yet, so tests that need only the printer's measurements can share one
    // name, unused.pdf.
    printer.setOutputFileName(file);
    printer.setResolution(dpi);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, margins, QPageLayout::Millimeter));
}

// A page with one cutting-frame-like outline of a side in pixels at (x, y).
void AddFramePage(TPreviewControl& control, std::vector<QRect> frames)
{
    // The frames are captured by value because the handler stays set on the control after this
    // function returns. It leaves the flag for more pages alone, so each call adds a single page,
    // and the next call replaces the handler.
    control.OnAddPage = [frames](TPreviewControl*, int, QPainter* canvas, const QRect&, const QRect&, bool&) {
        canvas->setPen(Qt::NoPen);
        for (const QRect& f : frames) {
            // Four fills of one pixel instead of drawRect, so that the outline does not depend on
            // how a pen is placed. QRect's right and bottom are the last pixels inside: a frame of
            // 300 x 200 at (24, 24) has its right side at x = 323 and its bottom at y = 223.
            canvas->fillRect(QRect(f.left(), f.top(), f.width(), 1), Qt::black);
            canvas->fillRect(QRect(f.left(), f.bottom(), f.width(), 1), Qt::black);
            canvas->fillRect(QRect(f.left(), f.top(), 1, f.height()), Qt::black);
            canvas->fillRect(QRect(f.right(), f.top(), 1, f.height()), Qt::black);
        }
    };
    control.Add();
}

// Sets the error only when the tool is not installed and otherwise leaves it untouched, so a
// caller can probe for the tool by passing an empty file name and looking at the error alone.
QString PdfImagesList(const QString& pdf, QString* error)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
    if (tool.isEmpty()) {
        *error = QStringLiteral("pdfimages is not installed (Debian package poppler-utils)");
        return QString();
    }
    QProcess p;
    p.start(tool, {QStringLiteral("-list"), pdf});
    // Waits up to a minute. The result is whatever reached standard output by then; the tool's
    // complaints go to standard error and are not returned, so a file it cannot read shows up as
    // missing rows.
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The rows of pdfimages -list: one per image.
QStringList ImageRows(const QString& list)
{
    QStringList rows;
    const QStringList lines = list.split(u'\n', Qt::SkipEmptyParts);
    // A list of the headings alone, or no output, gives no rows. Runs of padding shrink to one
    // space, so that a caller can split a row at single spaces and find the columns by number.
    for (qsizetype i = 2; i < lines.size(); ++i) // two heading lines
        rows << lines[i].simplified();
    return rows;
}

} // namespace

// Tests the preview from the description of the sheet, through the recording of pages, to the
// screen and the printed file. A test usually builds its own TPreviewControl, fills it by setting
// OnAddPage and calling Add, and then examines the recording, a grab of the viewport, or a PDF
// made by TPreviewPrinter. Where a printer's measurements matter, they are set through DeviceInfo
// before Add, because the pages are recorded at that size and resolution. The temporary directory
// is the only state the tests share, so a test that prints uses a file name of its own.
class TestPreview : public QObject {
    Q_OBJECT

public:
    // The directory is a member and so already exists when the constructor's body runs; its path
    // can be handed over here, before any test makes a printer.
    TestPreview() { UseNoPrinters(FDir.path()); }

private slots:
    void deviceInfoWithoutPrinter();
    void deviceInfoFromPrinter_data();
    void deviceInfoFromPrinter();

    void addPages();
    void handlerErrorEndsAdding();

    void replayMatchesDirectDrawing_data();
    void replayMatchesDirectDrawing();
    void textKeepsItsSizeOnAnyDevice();
    void picturesKeptByReference();
    void pictureOriginsRecorded();

    void fittedScale_data();
    void fittedScale();
    void pageOnScreen();
    void hugePictureShownFromReducedCopy();

    void printPagesInOrder_data();
    void printPagesInOrder();
    void printedPicturesAtFullResolutionAndVectorsAsVectors();
    void abortedJobStopsBeforeNextPage();
    void noPagesNoJob();

private:
    QTemporaryDir FDir;
};

void TestPreview::deviceInfoWithoutPrinter()
{
    TPreviewControl control;
    // A reference to the control's own description, not a copy: the checks further down read new
    // values through it after the handle changes.
    const TPreviewDeviceInfo& d = control.DeviceInfo();
    QCOMPARE(d.ReferenceHandle(), nullptr);
    const QList<int> actual{d.LogPixelsX(),    d.LogPixelsY(),     d.PageWidth(),  d.PageHeight(),
                            d.PhysicalWidth(), d.PhysicalHeight(), d.OffsetLeft(), d.OffsetTop(),
                            d.OffsetRight(),   d.OffsetBottom()};
    // A4 at 300 dpi: 210 mm are 2480 pixels and 297 mm are 3507, fractions dropped. Across, the
    // strips and the printable width make up the paper (40 + 2400 + 40 = 2480). Downwards they do
    // not (40 + 3281 + 40 = 3361), so the sums checked in deviceInfoFromPrinter must not be
    // assumed for this description.
    QCOMPARE(actual, (QList<int>{300, 300, 2400, 3281, 2480, 3507, 40, 40, 40, 40}));
    QCOMPARE(control.Scale(), 38); // until the first layout

    // Back to this description when the printer is taken away.
    QPrinter printer(QPrinter::HighResolution);
    SetUpPdfPrinter(printer, FDir.filePath(QStringLiteral("unused.pdf")), 600, QMarginsF());
    const TQPrinterDevice printerDevice(&printer);
    control.DeviceInfo().SetReferenceHandle(&printerDevice);
    QCOMPARE(d.LogPixelsX(), 600);
    control.DeviceInfo().SetReferenceHandle(nullptr);
    QCOMPARE(d.PhysicalWidth(), 2480);
    QCOMPARE(d.OffsetBottom(), 40);
}

void TestPreview::deviceInfoFromPrinter_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QMarginsF>("marginsMm");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QSize>("paper");
    QTest::addColumn<QMargins>("strips"); // left, top, right, bottom in pixels

    // Qt keeps A4 as 595 x 842 points: 4958 x 7017 pixels at 600 dpi, 2479
    // x 3508 at 300. A file has no unprintable strips, whatever page margins
    // Qt's layout holds (a printer's strips come from its print system:
    // measured on real queues in tst_print_commands).
    QTest::newRow("600 dpi, margins") << 600 << QMarginsF(10, 5, 15, 20) << false << QSize(4958, 7017)
                                      << QMargins(0, 0, 0, 0);
    // The same margins with the paper turned: width and height change places, which shows that the
    // orientation reaches the description.
    QTest::newRow("600 dpi, landscape") << 600 << QMarginsF(10, 5, 15, 20) << true << QSize(7017, 4958)
                                        << QMargins(0, 0, 0, 0);
    // The width is written as 2480 although Qt's 595 points come to 2479 (595 * 300 / 72); the
    // one-pixel tolerance in the test takes up the difference.
    QTest::newRow("300 dpi, no margins") << 300 << QMarginsF() << false << QSize(2480, 3508) << QMargins(0, 0, 0, 0);
}

void TestPreview::deviceInfoFromPrinter()
{
    QFETCH(int, dpi);
    QFETCH(QMarginsF, marginsMm);
    QFETCH(bool, landscape);
    QFETCH(QSize, paper);
    QFETCH(QMargins, strips);
    QPrinter printer(QPrinter::HighResolution);
    SetUpPdfPrinter(printer, FDir.filePath(QStringLiteral("unused.pdf")), dpi, marginsMm,
                    landscape ? QPageLayout::Landscape : QPageLayout::Portrait);

    TPreviewControl control;
    int changes = 0;
    control.DeviceInfo().OnChange = [&] { ++changes; };
    const TQPrinterDevice printerDevice(&printer);
    control.DeviceInfo().SetReferenceHandle(&printerDevice);
    // Taking on a printer reports one change, not one for each measurement that changed.
    QCOMPARE(changes, 1);
    const TPreviewDeviceInfo& d = control.DeviceInfo();
    QCOMPARE(d.ReferenceHandle(), &printerDevice);
    QCOMPARE(d.LogPixelsX(), dpi);
    QCOMPARE(d.LogPixelsY(), dpi);
    // Within a pixel: Qt keeps page sizes and margins in points.
    auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    QVERIFY2(near(d.PhysicalWidth(), paper.width()) && near(d.PhysicalHeight(), paper.height()),
             qPrintable(QStringLiteral("%1 x %2").arg(d.PhysicalWidth()).arg(d.PhysicalHeight())));
    QVERIFY2(near(d.OffsetLeft(), strips.left()) && near(d.OffsetTop(), strips.top())
                 && near(d.OffsetRight(), strips.right()) && near(d.OffsetBottom(), strips.bottom()),
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(d.OffsetLeft())
                            .arg(d.OffsetTop())
                            .arg(d.OffsetRight())
                            .arg(d.OffsetBottom())));
    // The strips and the printable area make up the paper.
    QCOMPARE(d.OffsetLeft() + d.PageWidth() + d.OffsetRight(), d.PhysicalWidth());
    // Exact, unlike the comparisons above: each size may be rounded, but the parts must still add
    // up to the whole, or positions counted from opposite edges would disagree by a pixel.
    QCOMPARE(d.OffsetTop() + d.PageHeight() + d.OffsetBottom(), d.PhysicalHeight());
}

void TestPreview::addPages()
{
    QPrinter printer(QPrinter::HighResolution);
    SetUpPdfPrinter(printer, FDir.filePath(QStringLiteral("unused.pdf")), 600, QMarginsF(10, 5, 15, 20));
    TPreviewControl control;
    const TQPrinterDevice printerDevice(&printer);
    control.DeviceInfo().SetReferenceHandle(&printerDevice);
    const TPreviewDeviceInfo& d = control.DeviceInfo();

    // What a handler call was given, copied out. The canvas belongs to the call, and its recording
    // is closed once the page is done, so the device's measurements have to be read while the
    // handler runs.
    struct TCall {
        int Index;
        QRect PageRect, PrintRect;
        bool NeedMoreOnEntry;
        int DpiX, DpiY, PhysicalDpiX, Width, Height;
        QTransform Transform;
    };
    std::vector<TCall> calls;
    // A failing QCOMPARE in here leaves only the lambda, not the test. The call is then missing
    // from the list, and the count after Add catches it before anything is indexed.
    control.OnAddPage = [&](TPreviewControl* sender, int index, QPainter* canvas, const QRect& pageRect,
                            const QRect& printRect, bool& needMore) {
        QCOMPARE(sender, &control);
        const QPaintDevice* device = canvas->device();
        calls.push_back({index, pageRect, printRect, needMore, device->logicalDpiX(), device->logicalDpiY(),
                         device->physicalDpiX(), device->width(), device->height(), canvas->transform()});
        // A mark one pixel big at (10 + index, 20).
        canvas->fillRect(QRect(10 + index, 20, 1, 1), Qt::black);
        // Pages 0 and 1 ask for another and page 2 does not, which makes three.
        needMore = index < 2;
    };
    control.Add();
    QCOMPARE(control.PageCount(), 3);
    QCOMPARE(int(calls.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const TCall& c = calls[std::size_t(i)];
        QCOMPARE(c.Index, i);
        QVERIFY(!c.NeedMoreOnEntry);
        QCOMPARE(c.PageRect, QRect(0, 0, d.PhysicalWidth(), d.PhysicalHeight()));
        // Built from its two corners, and QRect counts the bottom right one as inside, hence the -
        // 1. On paper 4958 wide without strips the rectangle runs from 0 to 4957.
        QCOMPARE(c.PrintRect, QRect(QPoint(d.OffsetLeft(), d.OffsetTop()),
                                    QPoint(d.PhysicalWidth() - d.OffsetRight() - 1,
                                           d.PhysicalHeight() - d.OffsetBottom() - 1)));
        QCOMPARE(c.DpiX, 600);
        QCOMPARE(c.DpiY, 600);
        QCOMPARE(c.PhysicalDpiX, 600);
        QCOMPARE(c.Width, d.PhysicalWidth());
        QCOMPARE(c.Height, d.PhysicalHeight());
        QVERIFY(c.Transform.isIdentity());
        // One unit is one pixel from the paper's corner: the mark comes back
        // at its place.
        const TPageRecording& page = control.Page(i);
        QVERIFY(!page.paintingActive());
        QCOMPARE(page.PaperSize(), QSize(d.PhysicalWidth(), d.PhysicalHeight()));
        // A corner of the page is enough: the marks lie at x = 10 to 12 and y = 20, and what falls
        // outside the image is simply not drawn.
        QImage replay = BlankPage(QSize(40, 40), 600);
        QPainter painter(&replay);
        page.Replay(painter);
        painter.end();
        // Black at the mark and white just right of it: the mark is neither shifted nor widened.
        // As its place moves with the index, this also shows that the pages were not mixed up.
        QCOMPARE(qGray(replay.pixel(10 + i, 20)), 0);
        QCOMPARE(qGray(replay.pixel(11 + i, 20)), 255);
    }

    // Adding again appends (the handler asks for no more after index 2);
    // discarding empties the store.
    control.Add();
    QCOMPARE(control.PageCount(), 4);
    // The index is the page's place in the store and does not start again with each Add, so a
    // handler that counts on 0 for its first page needs a Clear before it.
    QCOMPARE(calls.back().Index, 3);
    control.Clear();
    QCOMPARE(control.PageCount(), 0);
    // Without a handler a page is still made, empty.
    control.OnAddPage = nullptr;
    control.Add();
    QCOMPARE(control.PageCount(), 1);
    QVERIFY(control.Page(0).Empty());
}

void TestPreview::handlerErrorEndsAdding()
{
    TPreviewControl control;
    int calls = 0;
    control.OnAddPage = [&](TPreviewControl*, int index, QPainter* canvas, const QRect&, const QRect&,
                            bool& needMore) {
        ++calls;
        canvas->fillRect(QRect(0, 0, 5, 5), Qt::black);
        needMore = true;
        // More pages were already asked for, so it is the error alone that can end the adding.
        // Page 0 goes through, page 1 is drawn and then throws, and the count of calls below must
        // be 2.
        if (index == 1)
            throw EError(QStringLiteral("stop"));
    };
    try {
        control.Add();
        QFAIL("the handler's error did not come out");
    } catch (const EError& e) {
        QCOMPARE(e.Message(), QStringLiteral("stop"));
    }
    QCOMPARE(calls, 2);
    // The unfinished page stays, its recording closed.
    QCOMPARE(control.PageCount(), 2);
    // The painter must be closed even when the handler throws. What was drawn before the error is
    // kept, so the page is not empty.
    QVERIFY(!control.Page(1).paintingActive());
    QVERIFY(!control.Page(1).Empty());
}

void TestPreview::replayMatchesDirectDrawing_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("96 dpi") << 96;
    QTest::newRow("600 dpi") << 600;
}

// The same drawing goes once straight onto an image and once through a recording, with equal size
// and resolution. No pixel may differ by more than 2 in a channel, so a share of exactly 0 is
// required.
void TestPreview::replayMatchesDirectDrawing()
{
    QFETCH(int, dpi);
    const QSize size(600, 260);
    QImage direct = BlankPage(size, dpi);
    {
        // The block ends the painter before the image is used again; the later blocks do the same
        // for the recording and the replayed image.
        QPainter p(&direct);
        DrawSample(p);
    }
    TPageRecording page(size, dpi, dpi);
    {
        QPainter p(&page);
        DrawSample(p);
    }
    QImage replayed = BlankPage(size, dpi);
    {
        QPainter p(&replayed);
        page.Replay(p);
    }
    const double share = DifferentShare(direct, replayed, 2);
    if (share > 0) {
        direct.save(FDir.filePath(QStringLiteral("direct.png")));
        replayed.save(FDir.filePath(QStringLiteral("replayed.png")));
    }
    QVERIFY2(share == 0, qPrintable(QStringLiteral("%1 % of the pixels differ (images in %2)")
                                         .arg(share * 100)
                                         .arg(FDir.path())));
}

void TestPreview::textKeepsItsSizeOnAnyDevice()
{
    // Text recorded on a 600 dpi page and replayed onto a 96 dpi image scaled
    // down by 96/600 comes out as it would on a 96 dpi page.
    const QSize size(200, 60);
    // At 12 points the font is 100 pixels high on the 600 dpi page and 16 at 96 dpi; 100 * 96 /
    // 600 is 16 again. The sizes match only if the recording keeps the font as it was meant for
    // its own resolution.
    auto drawText = [](QPainter& p, QPointF at) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(12);
        p.setFont(font);
        p.drawText(at, QStringLiteral("Portada"));
    };
    QImage direct = BlankPage(size, 96);
    {
        QPainter p(&direct);
        drawText(p, QPointF(10, 40));
    }
    // Multiplying before dividing keeps the numbers exact: 200 x 60 becomes 1250 x 375. The text's
    // place goes the same way, from (10, 40) to (62.5, 250), and the replay's scale brings it
    // back.
    TPageRecording page(size * 600 / 96, 600, 600);
    {
        QPainter p(&page);
        drawText(p, QPointF(10, 40) * 600 / 96);
    }
    QImage replayed = BlankPage(size, 96);
    {
        QPainter p(&replayed);
        p.scale(96.0 / 600, 96.0 / 600);
        page.Replay(p);
    }
    // The smallest rectangle around the dark pixels. The limit of 128 leaves out the faint rims of
    // smoothed letters, which may differ between the two drawings without the text having moved.
    auto inkBox = [](const QImage& image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect a = inkBox(direct), b = inkBox(replayed);
    // Makes sure there is text at all: two blank pages would have equal boxes and pass the
    // comparison below.
    QVERIFY(a.width() > 40);
    QVERIFY2(std::abs(a.left() - b.left()) <= 1 && std::abs(a.right() - b.right()) <= 2
                 && std::abs(a.top() - b.top()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1,
             qPrintable(QStringLiteral("direct %1,%2 %3x%4, replayed %5,%6 %7x%8")
                            .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())
                            .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height())));
}

void TestPreview::picturesKeptByReference()
{
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(qRgb(10, 200, 10));
    TPageRecording page(QSize(4000, 3000), 600, 600);
    {
        QPainter p(&page);
        p.drawImage(QRect(100, 100, 1500, 1000), photo);
    }
    const std::vector<TRecordedImage> images = page.RecordedImages();
    QCOMPARE(int(images.size()), 1);
    // constBits() is needed here: bits() would detach the image and give it pixels of its own, and
    // the comparison would fail even though nothing had been copied before.
    QCOMPARE(images[0].Image.constBits(), photo.constBits()); // the same pixels, not a copy
    QVERIFY(!images[0].Origin); // drawn without saying where its pixels came from

    // The caller may change its picture afterwards: the page keeps what was drawn.
    photo.fill(qRgb(200, 10, 10));
    // Filling the caller's picture gave it pixels of its own, because the recording still shares
    // the old ones. The point read below, (800, 600), lies inside the target, which spans x 100 to
    // 1599 and y 100 to 1099, so it must still have the first colour.
    QImage out = BlankPage(QSize(2000, 1500), 600);
    QPainter p(&out);
    page.Replay(p);
    p.end();
    QCOMPARE(out.pixel(800, 600), qRgb(10, 200, 10));
}

void TestPreview::pictureOriginsRecorded()
{
    // A picture tells the page where its pixels came from, and a page
    // replayed onto another (print from the preview) tells it on.
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(qRgb(10, 200, 10));
    // The bytes need not be a real picture: the test only asks that they come out of the recording
    // as they went in.
    const TRasterGraphic jpeg(photo, TPixelOrigin{true, QByteArray("\xff\xd8 file bytes")});
    // Made without an origin, yet it is recorded with one that is not lossy and has no file bytes.
    // That differs from a plain drawImage, which records no origin at all; a reader of the
    // recording must tell these three cases apart.
    const TRasterGraphic png(photo);
    TPageRecording page(QSize(4000, 3000), 600, 600);
    {
        QPainter p(&page);
        jpeg.Draw(p, QRect(100, 100, 1500, 1000));
        png.Draw(p, QRect(100, 1200, 1500, 1000));
        p.drawImage(QRect(0, 0, 10, 10), photo); // any other image: no origin
    }
    TPageRecording job(page.PaperSize(), 600, 600);
    {
        QPainter p(&job);
        page.Replay(p);
    }
    // The replayed page must give the same answers as the first one, in the order of drawing. The
    // count is checked before the images are indexed, and the presence of an origin before it is
    // read.
    for (const TPageRecording* recording : {&page, &job}) {
        const std::vector<TRecordedImage> images = recording->RecordedImages();
        QCOMPARE(int(images.size()), 3);
        QVERIFY(images[0].Origin && images[0].Origin->Lossy);
        QCOMPARE(images[0].Origin->Jpeg, QByteArray("\xff\xd8 file bytes"));
        QCOMPARE(images[0].Target, QRectF(100, 100, 1500, 1000));
        QVERIFY(images[1].Origin && !images[1].Origin->Lossy && images[1].Origin->Jpeg.isEmpty());
        QVERIFY(!images[2].Origin);
    }
}

void TestPreview::fittedScale_data()
{
    QTest::addColumn<QSize>("controlSize");
    QTest::newRow("preview window") << QSize(565, 480);
    QTest::newRow("wide") << QSize(1200, 400);
    QTest::newRow("tall") << QSize(300, 900);
    QTest::newRow("large") << QSize(1600, 1400);
    QTest::newRow("tiny") << QSize(60, 60);
}

void TestPreview::fittedScale()
{
    QFETCH(QSize, controlSize);
    TPreviewControl control;
    control.Add(); // one empty page
    control.resize(controlSize);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));

    // The page's true size on this screen: A4 (2480 x 3507 pixels at 300 dpi).
    const double trueWidth = 2480.0 / 300 * control.logicalDpiX();
    // In screen pixels at 100 %. On a 96 dpi screen the page is about 794 x 1122.
    const double trueHeight = 3507.0 / 300 * control.logicalDpiY();
    const QSize view = control.viewport()->size();
    const int scale = control.Scale();
    // The 16 are the margins of both sides together. In a viewport of 545 x 460 at 96 dpi the
    // height decides: 39 % gives 438 pixels, within the 444 available, while 40 % gives 449 and
    // does not fit, so the scale must be 39.
    auto fits = [&](int s) {
        return qRound(trueWidth * s / 100) <= view.width() - 16 && qRound(trueHeight * s / 100) <= view.height() - 16;
    };
    const QRect page = control.PageScreenRect(0);
    const QString report = QStringLiteral("viewport %1 x %2, scale %3 %, page %4 x %5")
                               .arg(view.width())
                               .arg(view.height())
                               .arg(scale)
                               .arg(page.width())
                               .arg(page.height());
    // Asks whether a page at 1 % still fits between the margins. It depends on the viewport and
    // the screen's resolution, which is why it is worked out here and not written into the table
    // of sizes.
    if (view.width() > 16 + trueWidth / 100 && view.height() > 16 + trueHeight / 100) {
        // The largest whole percentage that fits within the margins.
        QVERIFY2(fits(scale), qPrintable(report));
        // Fitting at this scale but not at one more proves the scale to be the largest, without
        // repeating how the control finds it.
        QVERIFY2(!fits(scale + 1), qPrintable(report));
        QVERIFY2(std::abs(page.center().x() - QRect(QPoint(), view).center().x()) <= 1, qPrintable(report));
        QVERIFY2(std::abs(page.center().y() - QRect(QPoint(), view).center().y()) <= 1, qPrintable(report));
        QCOMPARE(page.size(), QSize(qRound(trueWidth * scale / 100), qRound(trueHeight * scale / 100)));
        QVERIFY(!control.horizontalScrollBar()->isEnabled());
        QVERIFY(!control.verticalScrollBar()->isEnabled());
    } else {
        // Too small for a page even at 1 %: the page can be scrolled to.
        QCOMPARE(scale, 1);
        QVERIFY(control.horizontalScrollBar()->isEnabled() || control.verticalScrollBar()->isEnabled());
    }
    // A bar that is not needed is disabled, not hidden. Hiding it would enlarge the viewport, and
    // the fitted scale depends on the viewport's size.
    QVERIFY(control.horizontalScrollBar()->isVisible());
    QVERIFY(control.verticalScrollBar()->isVisible());
}

void TestPreview::pageOnScreen()
{
    TPreviewControl control;
    AddFramePage(control, {});
    control.resize(500, 500);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    const QRect page = control.PageScreenRect(0);
    QImage shot = control.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1);
    const QRgb workspace = control.palette().color(QPalette::Dark).rgb();
    // Six pixels out is beyond both the border and the frame of a selected page, so the plain
    // background must show.
    QCOMPARE(shot.pixel(page.left() - 6, page.center().y()), workspace);
    QCOMPARE(shot.pixel(page.center()), qRgb(255, 255, 255));
    QCOMPARE(shot.pixel(page.left() - 1, page.center().y()), qRgb(0, 0, 0)); // border
    // The right edge of the rectangle is the last column of paper; the border takes the next one,
    // and the shadow begins at + 2.
    QCOMPARE(shot.pixel(page.right() + 2, page.center().y()), qRgb(0, 0, 0)); // shadow
    QCOMPARE(shot.pixel(page.center().x(), page.bottom() + 2), qRgb(0, 0, 0));
    QCOMPARE(shot.pixel(page.left() + 1, page.top() - 2), workspace); // the shadow is right and below
    // The printable area's dotted outline, 40 of 2480 pixels in from the left.
    const int dotsX = page.left() + qRound(40.0 * page.width() / 2480);
    int dark = 0;
    for (int y = page.top() + 20; y < page.bottom() - 20; ++y)
        dark += qGray(shot.pixel(dotsX, y)) < 128 ? 1 : 0;
    QVERIFY2(dark > 10 && dark < page.height() - 30, qPrintable(QString::number(dark))); // dotted, not solid

    // A press beside the page selects nothing; on the page it selects it.
    QTest::mousePress(control.viewport(), Qt::LeftButton, {}, QPoint(page.left() - 5, page.top() + 5));
    QCOMPARE(control.SelectedPage(), -1);
    QTest::mousePress(control.viewport(), Qt::LeftButton, {}, page.center());
    QCOMPARE(control.SelectedPage(), 0);
    control.viewport()->repaint();
    shot = control.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The selection's frame lies outside the black border, which was found at left - 1; so the
    // second pixel out is the one that changes colour.
    QCOMPARE(shot.pixel(page.left() - 2, page.center().y()), qRgb(0, 0, 128));
}

void TestPreview::hugePictureShownFromReducedCopy()
{
    // A photograph of 6000 x 4000 on a DVD-sized cover at 600 dpi.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    {
        QPainter p(&photo);
        p.fillRect(photo.rect(), QColor(40, 120, 200));
        // Unequal quarters: yellow at the top left, nearly black at the bottom right, blue in the
        // other two. A reduced copy that is flipped or put in the wrong place cannot match.
        p.fillRect(QRect(0, 0, 3000, 2000), QColor(220, 180, 40));
        p.fillRect(QRect(3000, 2000, 3000, 2000), QColor(20, 20, 20));
    }
    TPreviewControl control;
    QPrinter printer(QPrinter::HighResolution);
    SetUpPdfPrinter(printer, FDir.filePath(QStringLiteral("unused.pdf")), 600, QMarginsF(), QPageLayout::Landscape);
    const TQPrinterDevice printerDevice(&printer);
    control.DeviceInfo().SetReferenceHandle(&printerDevice);
    // About 276 x 184 mm at 600 dpi, within the landscape sheet of about 7017 x 4958 pixels. The
    // photograph is enlarged a little, from 6000 to 6520 across.
    const QRect cover(24, 24, 6520, 4346);
    control.OnAddPage = [&](TPreviewControl*, int, QPainter* canvas, const QRect&, const QRect&, bool&) {
        canvas->drawImage(cover, photo);
    };
    control.Add();
    control.resize(565, 480);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    control.viewport()->repaint();
    // One reduced copy was made for the one picture while the page was painted on screen; without
    // it the comparison below would not test what it is meant to.
    QCOMPARE(control.Page(0).ProxyCount(), 1);

    // What the screen shows matches the photograph drawn in full and reduced.
    const QRect page = control.PageScreenRect(0);
    // Only the paper is grabbed, not the border, the shadow or the background, so it can be
    // compared with a page that has none of them.
    const QImage shot = control.viewport()->grab(page).toImage().convertToFormat(QImage::Format_RGB32);
    QImage full(control.Page(0).PaperSize(), QImage::Format_RGB32);
    full.fill(Qt::white);
    {
        QPainter p(&full);
        control.Page(0).Replay(p);
    }
    // Reduced to the grab's own size, because DifferentShare takes images of different sizes as
    // wholly different.
    const QImage expected =
        full.scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    // Edges of the colour fields may fall a pixel apart; the fields match.
    QVERIFY2(DifferentShare(shot, expected, 40) < 0.03,
             qPrintable(QString::number(DifferentShare(shot, expected, 40))));
}

void TestPreview::printPagesInOrder_data()
{
    QTest::addColumn<int>("printerDpi");
    QTest::addColumn<int>("frameAt"); // where a frame drawn at 24 recorded pixels lands, at 600 dpi
    QTest::newRow("same resolution") << 600 << 24;
    // Another printer prints the recorded pixels as they are: at half the
    // resolution everything is twice as large.
    QTest::newRow("half the resolution") << 300 << 48;
}

void TestPreview::printPagesInOrder()
{
    QFETCH(int, printerDpi);
    QFETCH(int, frameAt);
    QString error;
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        QSKIP("pdftoppm is not installed (Debian package poppler-utils)");

    // Recorded for a 600 dpi sheet.
    QPrinter reference(QPrinter::HighResolution);
    SetUpPdfPrinter(reference, FDir.filePath(QStringLiteral("unused.pdf")), 600, QMarginsF(10, 10, 10, 10));
    TPreviewControl control;
    const TQPrinterDevice referenceDevice(&reference);
    control.DeviceInfo().SetReferenceHandle(&referenceDevice);
    // Page i carries i + 1 frames side by side.
    for (int i = 0; i < 3; ++i) {
        std::vector<QRect> frames;
        // Frames start at x = 24, 424 and 824 and are 300 wide, with 100 pixels between them. The
        // number of frames tells which page it is when the printed order is checked.
        for (int f = 0; f <= i; ++f)
            frames.push_back(QRect(24 + f * 400, 24, 300, 200));
        AddFramePage(control, frames);
    }
    QCOMPARE(control.PageCount(), 3);

    // Printed to a file, whose sheet has no strips whatever Qt's page
    // margins say (the shift over a printer's strips is measured on real
    // queues in tst_print_commands).
    const QString pdf = FDir.filePath(QStringLiteral("pages-%1.pdf").arg(printerDpi));
    QPrinter qprinter(QPrinter::HighResolution);
    SetUpPdfPrinter(qprinter, pdf, printerDpi, QMarginsF(10, 7, 10, 7));
    // Two copies are asked for, yet three pages are expected below, both in the count of drawn
    // pages and in the file: the preview printer must not repeat pages itself.
    qprinter.setCopyCount(2);
    TQPrinterDevice device(&qprinter);
    TPreviewPrinter printer;
    printer.Printer = &device;
    printer.PrintPreview = &control;
    printer.Title = QStringLiteral("Cubrix 2.9");
    const TPrintOutcome printed = printer.Print();
    QVERIFY(!device.Printing());
    QVERIFY(!printed.Failure);
    QVERIFY(printed.JobSent);
    QCOMPARE(printed.Drawn, 3);
    QCOMPARE(qprinter.copyCount(), 2); // the dialog's copies are left to the printer

    QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("Cubrix 2.9"));
    // Always rasterised at 600 dpi, whatever the printer's resolution, so that positions on paper
    // can be compared between the two rows.
    const QList<QImage> pages = RasterisePdf(pdf, 600, &error);
    QVERIFY2(pages.size() == 3, qPrintable(error));
    // How many raster pixels one recorded pixel takes: 1 at 600 dpi and 2 at 300. The division is
    // in whole numbers, so a new row needs a resolution that divides 600.
    const int scale = 600 / printerDpi;
    for (int i = 0; i < 3; ++i) {
        const QList<QRect> frames = CoverFrames::FindFrames(pages[i], 128, 50, 1);
        QCOMPARE(frames.size(), i + 1);
        for (int f = 0; f <= i; ++f) {
            const QRect& r = frames[f];
            // The paper's corner: 24 recorded pixels from it, whatever the strips.
            QVERIFY2(std::abs(r.left() - (frameAt + f * 400 * scale)) <= 1 && std::abs(r.top() - frameAt) <= 1,
                     qPrintable(QStringLiteral("page %1 frame %2 at %3, %4").arg(i).arg(f).arg(r.left()).arg(r.top())));
            // Two pixels of play here against one for the corners, since both sides of a frame may
            // be off by one.
            QVERIFY(std::abs(r.width() - 300 * scale) <= 2);
        }
    }
}

void TestPreview::printedPicturesAtFullResolutionAndVectorsAsVectors()
{
    QString error;
    // The call is made only for its error, which the comma then lets the condition look at; the
    // list it returns is dropped.
    if (PdfImagesList(QString(), &error), !error.isEmpty())
        QSKIP(qPrintable(error));
    QPrinter reference(QPrinter::HighResolution);
    SetUpPdfPrinter(reference, FDir.filePath(QStringLiteral("unused.pdf")), 600, QMarginsF());
    TPreviewControl control;
    const TQPrinterDevice referenceDevice(&reference);
    control.DeviceInfo().SetReferenceHandle(&referenceDevice);
    QImage photo(2400, 1600, QImage::Format_RGB32);
    photo.fill(qRgb(90, 140, 30));
    control.OnAddPage = [&](TPreviewControl*, int index, QPainter* canvas, const QRect&, const QRect&, bool& more) {
        if (index == 0) {
            // Vector drawing only, as a metafile draws.
            QPainterPath path;
            path.addEllipse(QRectF(100, 100, 2000, 1000));
            canvas->setRenderHint(QPainter::Antialiasing);
            canvas->fillPath(path, Qt::darkRed);
            canvas->fillRect(QRect(100, 1500, 2000, 20), Qt::black);
            canvas->setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
            canvas->drawText(QPointF(200, 1800), QStringLiteral("vector"));
        } else {
            // At 600 dpi the paper takes all of the photograph's pixels;
            // the screen, far fewer.
            canvas->drawImage(QRect(24, 24, 2400, 1600), photo);
        }
        // The flag is set on both calls: true for the vector page and false for the photograph's,
        // which makes two pages.
        more = index == 0;
    };
    control.Add();
    // Shown first: the screen makes its reduced copy of the photograph.
    control.resize(565, 480);
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    // Scrolled to the end so that the second page is painted: the reduced copy is made when its
    // page is drawn on screen. The check below confirms that the copy exists before printing, for
    // otherwise the printer could not pick it by mistake.
    control.verticalScrollBar()->setValue(control.verticalScrollBar()->maximum());
    control.viewport()->repaint();
    QCOMPARE(control.Page(1).ProxyCount(), 1);

    const QString pdf = FDir.filePath(QStringLiteral("kinds.pdf"));
    QPrinter qprinter(QPrinter::HighResolution);
    SetUpPdfPrinter(qprinter, pdf, 600, QMarginsF());
    TQPrinterDevice device(&qprinter);
    TPreviewPrinter printer;
    printer.Printer = &device;
    printer.PrintPreview = &control;
    QVERIFY(!printer.Print().Failure);

    const QStringList rows = ImageRows(PdfImagesList(pdf, &error));
    // page 1: no image at all; page 2: the photograph at its own 2400 x 1600.
    QCOMPARE(rows.size(), 1);
    // Columns of the list: 0 is the page, 3 the width and 4 the height in pixels. A reduced copy
    // sent to the printer would show a smaller size here, and a vector page turned into a picture
    // would have added a row for page 1.
    const QStringList fields = rows[0].split(u' ');
    QCOMPARE(fields.value(0), QStringLiteral("2"));
    QCOMPARE(fields.value(3), QStringLiteral("2400"));
    QCOMPARE(fields.value(4), QStringLiteral("1600"));
}

void TestPreview::abortedJobStopsBeforeNextPage()
{
    // A printer whose job is aborted once its first page is drawn.
    class TAbortingDevice : public TQPrinterDevice {
    public:
        using TQPrinterDevice::TQPrinterDevice;
        // False until the job begins and true for as long as it runs, so the first look at it
        // within the job already says stop. One page is still expected, which means that the
        // printer asks only after drawing a page.
        bool Aborted() const override { return Printing(); }
    };
    TPreviewControl control;
    for (int i = 0; i < 3; ++i)
        AddFramePage(control, {QRect(24, 24, 300, 200)});
    const QString pdf = FDir.filePath(QStringLiteral("aborted.pdf"));
    QPrinter qprinter(QPrinter::HighResolution);
    SetUpPdfPrinter(qprinter, pdf, 300, QMarginsF());
    TAbortingDevice device(&qprinter);
    TPreviewPrinter printer;
    printer.Printer = &device;
    printer.PrintPreview = &control;
    const TPrintOutcome printed = printer.Print();
    QVERIFY(!device.Printing()); // the job was ended
    QVERIFY(!printed.Failure);
    QCOMPARE(printed.Drawn, 1);
    // The file confirms the count: had a new sheet been started before the check for an abort, it
    // would hold a second, empty page.
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("1"));
}

// Nothing to print is not a failure: no job is sent and no error is reported, so a caller has to
// look at JobSent to tell it from a finished print.
void TestPreview::noPagesNoJob()
{
    TPreviewControl control;
    const QString pdf = FDir.filePath(QStringLiteral("none.pdf"));
    QPrinter qprinter(QPrinter::HighResolution);
    SetUpPdfPrinter(qprinter, pdf, 300, QMarginsF());
    TQPrinterDevice device(&qprinter);
    TPreviewPrinter printer;
    printer.Printer = &device;
    printer.PrintPreview = &control;
    const TPrintOutcome printed = printer.Print();
    QVERIFY(!printed.JobSent);
    QVERIFY(!printed.Failure);
    // Starting a job would have created the file, so its absence shows that the printer was never
    // begun.
    QVERIFY(!QFile::exists(pdf));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included after it; without that the test's slots would have no meta-object to be found
// through.
CUBRIX_APP_TEST_MAIN(TestPreview)
#include "tst_preview.moc"
