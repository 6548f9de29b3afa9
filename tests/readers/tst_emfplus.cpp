// The EMF+ records of the EMF reader: shapes, brushes, objects in pieces,
// dual files and the GetDC window, text laid out by a string format and
// placed by DrawDriverString, where an image's pixels came from, and the
// corpus's drawings that only EMF+ records hold. The fixtures come from the
// tiny writer of MetafileWriter.h (TPlus).
#include "MetafileTestUtil.h"

#include <QBuffer>

using namespace MetafileWriter;
using namespace MetafileTest;

namespace {

constexpr QRgb PlusRed = 0xFFFF0000, PlusGreen = 0xFF00A000, PlusBlue = 0xFF0000FF;

// FillRects of one ARGB colour.
QByteArray FillRect(QRectF r, QRgb argb)
{
    return TPlus::TData().U32(argb).U32(1).F({float(r.x()), float(r.y()), float(r.width()), float(r.height())});
}

// A 7-bit or 15-bit offset of a relative point.
QByteArray Relative(int v)
{
    QByteArray b;
    if (v >= -64 && v < 64)
        b.append(char(v & 0x7F));
    else
        b.append(char(0x80 | ((v >> 8) & 0x7F))).append(char(v & 0xFF));
    return b;
}

// One picture from EMF+ records, then GDI records after them.
QByteArray PlusFile(TPlus& plus, const std::function<void(TEmf&)>& after = {})
{
    TEmf e;
    e.Raw(plus.Comment());
    if (after)
        after(e);
    return e.Bytes();
}

// A picture that records where the pixels of each image drawn on it came
// from, as a print job's pages do.
class TOriginRecorder final : public QImage, public TPixelOriginSink {
public:
    explicit TOriginRecorder(QSize size) : QImage(size, QImage::Format_ARGB32) { fill(White); }
    void SetNextImageOrigin(const TPixelOrigin* origin) override
    {
        if (origin)
            Origins.append(*origin);
    }
    QList<TPixelOrigin> Origins;
};

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// An EMF of a size in pixels holding the EMF+ records.
QByteArray PlusPicture(TPlus& plus, QSize size)
{
    return TEmf(Frame(size)).Bounds(QRect(QPoint(), size)).Raw(plus.Comment()).Bytes();
}

// An EMF of a size in pixels whose EMF+ records fill it red.
QByteArray RedPicture(QSize size)
{
    TPlus p;
    p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, size.width() + 1, size.height() + 1), PlusRed));
    return PlusPicture(p, size);
}

// An EMF+ bitmap object in slot 3.
TPlus& WithImage(TPlus& plus, const QByteArray& image)
{
    return plus.Header().Object(3, 5, image);
}

// The EMF reader to the checks every reader passes (CUBRIX_READER_CHECKS),
// on files of EMF+ records.
namespace Checks {

const ReaderTest::TFormat Format{QStringLiteral("emf"), QStringLiteral("EMF"), 1};

// Cut inside the EMF header a file is refused; cut inside the comment that
// holds the EMF+ records as well.
void Truncations()
{
    TPlus p;
    p.Header().Object(0, 1, TPlus::SolidBrush(PlusBlue)).Rec(0x400E, 0, TPlus::TData().U32(0).F({8, 8, 80, 80}));
    const QByteArray file = PlusFile(p);
    QTest::newRow("brush object, ellipse") << file << int(TEmf().Bytes(false).size());
}

// An image past the limit, like one its data cannot fill, is damage to the
// EMF+ records: the picture is left to its GDI records, and the image is
// never allocated.
void Oversize()
{
    TPlus huge;
    QTest::newRow("bitmap 70000 x 70000") << PlusFile(WithImage(huge, TPlus::Bitmap(70000, 70000, {})))
                                          << QStringLiteral("<no error>");
    TPlus empty;
    QTest::newRow("bitmap 10000 x 10000 without its pixels") << PlusFile(WithImage(empty, TPlus::Bitmap(10000, 10000, {})))
                                                             << QStringLiteral("<no error>");
}

ReaderTest::TFixture Extensions()
{
    return {RedPicture(QSize(2, 1)), ReaderTest::Expected(2, 1, {Red, Red})};
}

// Pictures of 1 x 1, 1 x 9 and 9 x 1 pixels filled by a FillRects, and
// showing a bitmap of their size pixel for pixel.
void Smallest()
{
    for (const QSize size : ReaderTest::SmallestSizes()) {
        QTest::newRow(ReaderTest::SmallName("filled", size))
            << RedPicture(size) << ReaderTest::Expected(size, [](int, int) { return Red; });
        const QImage picture = ReaderTest::Expected(size, ReaderTest::LevelColour);
        QList<QRgb> pixels;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels.append(ReaderTest::LevelColour(x, y));
        const float w = float(size.width()), h = float(size.height());
        TPlus p;
        WithImage(p, TPlus::Bitmap(size.width(), size.height(), pixels))
            .Rec(0x401A, 3, TPlus::TData().U32(0xFFFFFFFF).U32(2).F({0, 0, w, h}).F({0, 0, w, h}));
        QTest::newRow(ReaderTest::SmallName("bitmap", size)) << PlusPicture(p, size) << picture;
    }
}

} // namespace Checks

} // namespace

class TEmfPlus : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "a metafile is played, not decoded row by row"))
    void records_data();
    void records();
    void text_data();
    void text();
    void driverString_data();
    void driverString();
    void imageOrigin_data();
    void imageOrigin();
    void corpus_data();
    void corpus();
};

void TEmfPlus::records_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QPoint>>("at");
    QTest::addColumn<QList<QRgb>>("expected");
    const QRgb white = 0xFFFFFFFF, black = 0xFF000000;
    const QByteArray full = FillRect(QRectF(0, 0, 96, 96), PlusRed);
    {
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(10, 10, 40, 40), PlusRed));
        QTest::newRow("rectangle") << PlusFile(p) << QList<QPoint>{{30, 30}, {70, 70}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 96, 96), 0x80FF0000));
        QTest::newRow("alpha") << PlusFile(p) << QList<QPoint>{{48, 48}} << QList<QRgb>{qRgb(255, 127, 127)};
    }
    {
        TPlus p;
        p.Header().Object(0, 1, TPlus::SolidBrush(PlusBlue)).Rec(0x400E, 0, TPlus::TData().U32(0).F({8, 8, 80, 80}));
        QTest::newRow("brush object, ellipse")
            << PlusFile(p) << QList<QPoint>{{48, 48}, {10, 10}} << QList<QRgb>{PlusBlue, white};
    }
    {
        // An object in two pieces: the total size, then the rest.
        const QByteArray brush = TPlus::SolidBrush(PlusBlue);
        TPlus p;
        p.Header()
            .Object(0, 1, brush.left(6), true, brush.size())
            .Object(0, 1, brush.mid(6))
            .Rec(0x400E, 0, TPlus::TData().U32(0).F({8, 8, 80, 80}));
        QTest::newRow("continued object") << PlusFile(p) << QList<QPoint>{{48, 48}} << QList<QRgb>{PlusBlue};
    }
    {
        // GDI+ draws a dual file from its EMF+ records; the GDI ones are
        // the fallback for other programs.
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusGreen));
        QTest::newRow("dual file, fallback skipped")
            << PlusFile(p, [](TEmf& e) { e.Fill(black).Rectangle(40, 40, 90, 90); })
            << QList<QPoint>{{10, 10}, {60, 60}} << QList<QRgb>{PlusGreen, white};
    }
    {
        // After GetDC the GDI records draw, up to the next EMF+ record.
        TPlus p;
        p.Header().GetDC();
        const QByteArray first = p.Comment();
        p.Rec(0x4025, 0, TPlus::TData().U32(1));
        const QByteArray second = p.Comment();
        TEmf e;
        e.Raw(first).Fill(black).Rectangle(40, 40, 90, 90).Raw(second).Rectangle(0, 0, 30, 30);
        QTest::newRow("GetDC") << e.Bytes() << QList<QPoint>{{60, 60}, {15, 15}} << QList<QRgb>{black, white};
    }
    {
        // A record of a kind not played (here terminal server clipping)
        // ends the GetDC window as well.
        TPlus p;
        p.Header().GetDC();
        const QByteArray first = p.Comment();
        p.Rec(0x403A, 0, TPlus::TData().U32(0));
        const QByteArray second = p.Comment();
        TEmf e;
        e.Raw(first).Fill(black).Rectangle(40, 40, 90, 90).Raw(second).Rectangle(0, 0, 30, 30);
        QTest::newRow("GetDC, ended by any record")
            << e.Bytes() << QList<QPoint>{{60, 60}, {15, 15}} << QList<QRgb>{black, white};
    }
    {
        // A record running past its comment: the stream is damaged and the
        // GDI records draw the picture.
        TPlus p;
        p.Header().Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusGreen));
        QByteArray comment = p.Comment();
        qToLittleEndian<quint32>(4096, comment.data() + 16 + 28 + 4);
        TEmf e;
        e.Raw(comment).Fill(black).Rectangle(40, 40, 90, 90);
        QTest::newRow("damaged stream, GDI drawn")
            << e.Bytes() << QList<QPoint>{{10, 10}, {60, 60}} << QList<QRgb>{white, black};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x402A, 0, TPlus::TData().F({1, 0, 0, 1, 50, 0}))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusRed));
        QTest::newRow("world transform")
            << PlusFile(p) << QList<QPoint>{{60, 10}, {10, 10}} << QList<QRgb>{PlusRed, white};
    }
    {
        // Rotated by 90 degrees, then moved right: the translation applies
        // after (A flag) the rotation.
        TPlus p;
        p.Header()
            .Rec(0x402F, 0, TPlus::TData().F({90}))
            .Rec(0x402D, 0x2000, TPlus::TData().F({96, 0}))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 30), PlusRed));
        QTest::newRow("rotation, appended translation")
            << PlusFile(p) << QList<QPoint>{{80, 10}, {10, 10}, {60, 10}} << QList<QRgb>{PlusRed, white, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4030, 4, TPlus::TData().F({0.25f})).Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 1, 1), PlusRed));
        QTest::newRow("page in inches") << PlusFile(p) << QList<QPoint>{{20, 20}, {30, 30}}
                                        << QList<QRgb>{PlusRed, white};
    }
    {
        // The header's resolution: its pixels are half the EMF's at 192 dpi.
        TPlus p;
        p.Header(true, 192).Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 96, 96), PlusRed));
        QTest::newRow("EMF+ resolution")
            << PlusFile(p) << QList<QPoint>{{30, 30}, {70, 70}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x4025, 0, TPlus::TData().U32(7))
            .Rec(0x402D, 0, TPlus::TData().F({50, 0}))
            .Rec(0x4032, 0, TPlus::TData().F({0, 0, 10, 10}))
            .Rec(0x4026, 0, TPlus::TData().U32(7))
            .Rec(0x400A, 0x8000, FillRect(QRectF(0, 0, 20, 20), PlusRed));
        QTest::newRow("save and restore")
            << PlusFile(p) << QList<QPoint>{{15, 15}, {60, 10}} << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4032, 1 << 8, TPlus::TData().F({0, 0, 48, 96})).Rec(0x400A, 0x8000, full);
        QTest::newRow("clip intersect") << PlusFile(p) << QList<QPoint>{{20, 48}, {70, 48}}
                                        << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4032, 4 << 8, TPlus::TData().F({0, 0, 48, 96})).Rec(0x400A, 0x8000, full);
        QTest::newRow("clip exclude") << PlusFile(p) << QList<QPoint>{{20, 48}, {70, 48}}
                                      << QList<QRgb>{white, PlusRed};
    }
    {
        TPlus p;
        p.Header()
            .Rec(0x4032, 0, TPlus::TData().F({0, 0, 20, 96}))
            .Rec(0x4032, 2 << 8, TPlus::TData().F({76, 0, 20, 96}))
            .Rec(0x400A, 0x8000, full);
        QTest::newRow("clip union") << PlusFile(p) << QList<QPoint>{{10, 48}, {48, 48}, {86, 48}}
                                    << QList<QRgb>{PlusRed, white, PlusRed};
    }
    {
        // A region of two rectangles joined (Or), as a clipping.
        const QByteArray region = TPlus::TData()
                                      .U32(0xDBC01002).U32(3).U32(2)
                                      .U32(0x10000000).F({0, 0, 20, 96})
                                      .U32(0x10000000).F({76, 0, 20, 96});
        TPlus p;
        p.Header().Object(4, 4, region).Rec(0x4034, 4, {}).Rec(0x400A, 0x8000, full);
        QTest::newRow("region clip") << PlusFile(p) << QList<QPoint>{{10, 48}, {48, 48}, {86, 48}}
                                     << QList<QRgb>{PlusRed, white, PlusRed};
    }
    {
        TPlus p;
        p.Header()
            .Object(1, 3, TPlus::Path({{10, 80}, {48, 10}, {86, 80}}, {0, 1, 0x81}))
            .Rec(0x4014, 0x8001, TPlus::TData().U32(PlusGreen));
        QTest::newRow("path object") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                     << QList<QRgb>{PlusGreen, white};
    }
    {
        TPlus p;
        p.Header().Object(2, 2, TPlus::Pen(6, PlusGreen)).Rec(0x400D, 2, TPlus::TData().U32(2).F({0, 48, 96, 48}));
        QTest::newRow("pen") << PlusFile(p) << QList<QPoint>{{48, 48}, {48, 40}} << QList<QRgb>{PlusGreen, white};
    }
    {
        // A dashed pen (style 1: dashes of 3 widths, gaps of 1).
        TPlus p;
        p.Header()
            .Object(2, 2, TPlus::Pen(8, PlusGreen, 0x20, TPlus::TData().U32(1)))
            .Rec(0x400D, 2, TPlus::TData().U32(2).F({0, 48, 96, 48}));
        QTest::newRow("dashed pen") << PlusFile(p) << QList<QPoint>{{12, 48}, {28, 48}}
                                    << QList<QRgb>{PlusGreen, white};
    }
    {
        TPlus p;
        p.Header().Object(0, 1, TPlus::LinearBrush(QRectF(0, 0, 96, 96), PlusRed, PlusBlue)).Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 96, 96}));
        QTest::newRow("linear gradient") << PlusFile(p) << QList<QPoint>{{1, 48}, {94, 48}, {48, 48}}
                                         << QList<QRgb>{PlusRed, PlusBlue, qRgb(128, 0, 128)};
    }
    {
        TPlus p;
        p.Header()
            .Object(3, 5, TPlus::Bitmap(2, 2, {PlusRed, PlusGreen, PlusBlue, 0x00000000}))
            .Rec(0x401A, 3, TPlus::TData().U32(0xFFFFFFFF).U32(2).F({0, 0, 2, 2}).F({0, 0, 96, 96}));
        QTest::newRow("image") << PlusFile(p) << QList<QPoint>{{20, 20}, {76, 20}, {20, 76}, {76, 76}}
                               << QList<QRgb>{PlusRed, PlusGreen, PlusBlue, white};
    }
    {
        TPlus p;
        TPlus::TData shortPoints;
        shortPoints.U32(PlusRed).U32(3);
        for (int v : {10, 80, 48, 10, 86, 80})
            shortPoints.U16(quint16(v));
        p.Header().Rec(0x400C, 0xC000, shortPoints);
        QTest::newRow("polygon, 16-bit points") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                               << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        TPlus::TData relative;
        relative.U32(PlusRed).U32(3);
        for (int v : {10, 80, 38, -70, 38, 70})
            relative.Add(Relative(v));
        p.Header().Rec(0x400C, 0x8800, relative);
        QTest::newRow("polygon, relative points") << PlusFile(p) << QList<QPoint>{{48, 60}, {10, 10}}
                                                 << QList<QRgb>{PlusRed, white};
    }
    {
        TPlus p;
        p.Header().Rec(0x4009, 0, TPlus::TData().U32(PlusGreen));
        QTest::newRow("clear") << PlusFile(p) << QList<QPoint>{{1, 1}, {94, 94}} << QList<QRgb>{PlusGreen, PlusGreen};
    }
    {
        // A horizontal hatch: a black line every eighth picture pixel,
        // whatever the world transform.
        TPlus p;
        p.Header()
            .Rec(0x402A, 0, TPlus::TData().F({4, 0, 0, 4, 0, 0}))
            .Object(0, 1, TPlus::HatchBrush(0, 0xFF000000, 0xFFFFFFFF))
            .Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 24, 24}));
        QTest::newRow("hatch") << PlusFile(p) << QList<QPoint>{{48, 40}, {48, 44}, {20, 48}, {20, 52}}
                               << QList<QRgb>{black, white, black, white};
    }
    {
        // A path gradient from a red centre to a blue boundary, the square
        // from 16 to 80; nothing outside it.
        TPlus::TData gradient;
        gradient.U32(0xDBC01002).U32(3).U32(0).U32(0).U32(PlusRed).F({48, 48}).U32(1).U32(PlusBlue).U32(4);
        gradient.F({16, 16, 80, 16, 80, 80, 16, 80});
        TPlus p;
        p.Header().Object(0, 1, gradient).Rec(0x400A, 0, TPlus::TData().U32(0).U32(1).F({0, 0, 96, 96}));
        QTest::newRow("path gradient") << PlusFile(p) << QList<QPoint>{{48, 48}, {5, 5}, {90, 48}}
                                       << QList<QRgb>{PlusRed, white, white};
    }
    {
        // Pies run clockwise from the x axis: 0 to 90 degrees is the lower
        // right quarter.
        TPlus p;
        p.Header().Rec(0x4010, 0x8000, TPlus::TData().U32(PlusRed).F({0, 90}).F({8, 8, 80, 80}));
        QTest::newRow("pie") << PlusFile(p) << QList<QPoint>{{60, 60}, {36, 36}, {60, 36}}
                             << QList<QRgb>{PlusRed, white, white};
    }
}

void TEmfPlus::records()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QPoint>, at);
    QFETCH(QList<QRgb>, expected);
    Keep(QStringLiteral("emfplus-%1.emf").arg(QTest::currentDataTag()).replace(u' ', u'-').remove(u','), bytes);
    const QImage image = DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96));
    for (qsizetype i = 0; i < at.size(); ++i)
        QVERIFY2(Near(image.pixel(at[i]), expected[i]),
                 qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                .arg(at[i].x()).arg(at[i].y()).arg(Hex(image.pixel(at[i])), Hex(expected[i]))));
}

void TEmfPlus::text_data()
{
    // A string in a layout rectangle from x 10 to 86, aligned by its string
    // format; the ink's middle tells where the line went.
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("fromX"); // where the ink's middle may lie
    QTest::addColumn<int>("toX");
    QTest::newRow("near") << 0 << 10 << 40;
    QTest::newRow("centre") << 1 << 43 << 53;
    QTest::newRow("far") << 2 << 56 << 86;
}

void TEmfPlus::text()
{
    QFETCH(int, align);
    QFETCH(int, fromX);
    QFETCH(int, toX);
    TPlus::TData format;
    format.U32(0xDBC01002).U32(0).U32(0).U32(align).U32(0).U32(0).U32(0).F({0}).U32(0).F({0, 0, 0}).U32(0).U32(0).U32(0);
    TPlus::TData text;
    text.U32(0xFF000000).U32(6).U32(4).F({10, 20, 76, 40}).Text(QStringLiteral("HHHH"));
    TPlus p;
    p.Header()
        .Object(5, 6, TPlus::Font(14, QStringLiteral("Arial")))
        .Object(6, 7, format)
        .Rec(0x401C, 0x8005, text);
    const QByteArray bytes = PlusFile(p);
    Keep(QStringLiteral("emfplus-text-%1.emf").arg(QTest::currentDataTag()), bytes);
    const QImage image = DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96));
    const QRect ink = Ink(image);
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.center().x() >= fromX && ink.center().x() <= toX,
             qPrintable(QStringLiteral("ink from %1 to %2").arg(ink.left()).arg(ink.right())));
    // Within the layout rectangle, on its first line.
    QVERIFY(ink.top() >= 20 && ink.bottom() < 40);
}

void TEmfPlus::driverString_data()
{
    // DrawDriverString: characters placed one by one (options 1: they are
    // characters, not glyph numbers); realised advances (4) give the first
    // position only. Glyph numbers belong to the writer's font and draw
    // nothing.
    QTest::addColumn<quint32>("options");
    QTest::addColumn<QRect>("within"); // where the ink lies; empty: none
    QTest::newRow("positions") << 1u << QRect(10, 20, 80, 60);
    QTest::newRow("realised advances") << 5u << QRect(10, 20, 40, 15);
    QTest::newRow("glyph numbers") << 0u << QRect();
}

void TEmfPlus::driverString()
{
    QFETCH(quint32, options);
    QFETCH(QRect, within);
    // "HH" at (12, 32) and (60, 72).
    TPlus::TData text;
    text.U32(0xFF000000).U32(options).U32(0).U32(2).Text(QStringLiteral("HH")).F({12, 32, 60, 72});
    TPlus p;
    p.Header().Object(5, 6, TPlus::Font(14, QStringLiteral("Arial"))).Rec(0x4036, 0x8005, text);
    const QByteArray bytes = PlusFile(p);
    Keep(QStringLiteral("emfplus-driver-%1.emf").arg(options), bytes);
    const QRect ink = Ink(DrawBytes(bytes, QStringLiteral("emf"), QSize(96, 96)));
    if (within.isEmpty()) {
        QVERIFY(ink.isEmpty());
        return;
    }
    QVERIFY(!ink.isEmpty());
    QVERIFY2(within.contains(ink), qPrintable(QStringLiteral("ink at %1, %2 to %3, %4")
                                                  .arg(ink.left()).arg(ink.top()).arg(ink.right()).arg(ink.bottom())));
}

void TEmfPlus::imageOrigin_data()
{
    // An EMF+ image of 8 x 8 pixels, drawn once: its pixels are lossy when
    // they come from JPEG data, also inside a bitmap file.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("lossy");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(200, 60, 30));
    const QByteArray jpeg = Encoded(picture, "jpeg");
    QTest::newRow("JPEG") << TPlus::CompressedBitmap(8, 8, jpeg) << true;
    QTest::newRow("bitmap file holding a JPEG")
        << TPlus::CompressedBitmap(8, 8, Fixture::BmpFile(Fixture::InfoHeader(8, 8, 0, 4), {}, jpeg)) << true;
    QTest::newRow("PNG") << TPlus::CompressedBitmap(8, 8, Encoded(picture, "png")) << false;
    QTest::newRow("pixels") << TPlus::Bitmap(8, 8, QList<QRgb>(64, PlusRed)) << false;
}

void TEmfPlus::imageOrigin()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, lossy);
    TPlus p;
    p.Header().Object(3, 5, image).Rec(0x401A, 3, TPlus::TData().U32(0xFFFFFFFF).U32(2).F({0, 0, 8, 8}).F({0, 0, 96, 96}));
    const std::unique_ptr<TGraphic> graphic = Load(PlusFile(p), QStringLiteral("emf"));
    TOriginRecorder device(QSize(96, 96));
    QPainter painter(&device);
    graphic->Draw(painter, device.rect());
    painter.end();
    QCOMPARE(device.Origins.size(), 1);
    QCOMPARE(device.Origins[0].Lossy, lossy);
    QVERIFY(device.Origins[0].Jpeg.isEmpty());
}

// ---------------------------------------------------------------------------
// Corpus

void TEmfPlus::corpus_data()
{
    // Drawings that only EMF+ records hold: places drawn at the reference's
    // size that are blank without them.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<QPoint>>("inked");
    const QString root = ReaderTest::CorpusDir();
    // Panel 14: the gradient rectangle and the ellipse.
    QTest::newRow("fulltest.emf") << root + "/emf/fulltest.emf" << QSize(1056, 792)
                                  << QList<QPoint>{{437, 642}, {581, 646}};
    // EMF+ only: its yellow page, a shape of the first row, the gradients.
    QTest::newRow("libemf2svg-test-038.emf") << root + "/emf/libemf2svg-test-038.emf" << QSize(1122, 794)
                                             << QList<QPoint>{{600, 700}, {20, 115}, {300, 440}};
}

void TEmfPlus::corpus()
{
    CUBRIX_REQUIRE_CORPUS();
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QList<QPoint>, inked);
    const QImage image = Draw(*ReaderTest::Load(path), size);
    for (const QPoint& at : inked)
        QVERIFY2(!Near(image.pixel(at), White, 8),
                 qPrintable(QStringLiteral("(%1, %2) is blank").arg(at.x()).arg(at.y())));
}

QTEST_MAIN(TEmfPlus)
#include "tst_emfplus.moc"
