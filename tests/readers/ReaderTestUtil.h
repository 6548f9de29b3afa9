// Shared helpers of the picture reader tests: loading through the registry,
// rendering a picture at its own size, comparing with a reference at a
// tolerance, the checks every reader passes (cut-off files, sizes past the
// limit, all of its extensions, the smallest pictures, progress while
// loading) with the slots that run them in every suite
// (CUBRIX_READER_CHECKS), and the picture corpus (../shared/corpus) when
// present.
#pragma once

#include "base/Error.h"
#include "pictures/ByteReader.h"
#include "pictures/PictureRegistry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtTest>
#include <QtEndian>
#include <cstdlib>
#include <memory>

namespace ReaderTest {

// The corpus folder, or empty when it is absent (a stranger's clone).
inline QString CorpusDir()
{
    const QString dir = QString::fromUtf8(qEnvironmentVariableIsSet("CUBRIX_CORPUS_DIR")
                                              ? qgetenv("CUBRIX_CORPUS_DIR")
                                              : QByteArray(CUBRIX_CORPUS_DIR));
    return QFileInfo(dir + QStringLiteral("/MANIFEST.tsv")).exists() ? QDir(dir).absolutePath() : QString();
}

struct TManifestRow {
    QString Format, File, Role, Reference, Variant, Note;
    QString Path() const { return CorpusDir() + u'/' + Format + u'/' + File; }
    // The reference rendering; where the corpus names two (a PNG and the
    // file it was made from), the first.
    QString ReferencePath() const
    {
        const QString first = Reference.section(u',', 0, 0).trimmed();
        return first.isEmpty() ? QString() : CorpusDir() + u'/' + Format + u'/' + first;
    }
};

// The corpus samples of one format folder (role "sample").
inline QList<TManifestRow> CorpusSamples(const QString& format)
{
    QList<TManifestRow> rows;
    const QString dir = CorpusDir();
    if (dir.isEmpty())
        return rows;
    QFile f(dir + QStringLiteral("/MANIFEST.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> c = lines[i].split('\t');
        if (c.size() < 13 || QString::fromUtf8(c[0]) != format || c[2] != "sample")
            continue;
        rows.append({QString::fromUtf8(c[0]), QString::fromUtf8(c[1]), QString::fromUtf8(c[2]),
                     QString::fromUtf8(c[3]), QString::fromUtf8(c[5]), QString::fromUtf8(c[12]).trimmed()});
    }
    return rows;
}

// Loads a file as a slot does.
inline std::unique_ptr<TGraphic> Load(const QString& path)
{
    return PictureRegistry::LoadFromFile(path);
}

// Loads bytes with the reader of an extension.
inline std::unique_ptr<TGraphic> LoadBytes(const QByteArray& bytes, const QString& extension)
{
    return PictureRegistry::LoadFromData(bytes, extension, QStringLiteral("fixture.") + extension);
}

// The error message of loading bytes, or "<no error>".
inline QString LoadError(const QByteArray& bytes, const QString& extension)
{
    try {
        LoadBytes(bytes, extension);
    } catch (const EError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

inline QString InvalidFormatMessage(const QString& format)
{
    return QStringLiteral("Cannot load image. Invalid or unexpected %1 image format.").arg(format);
}

inline QString TooLargeMessage(qint64 width, qint64 height)
{
    return QStringLiteral("Cannot load image. The picture is too large (%1 x %2 pixels, more than 1 GiB of memory)")
        .arg(width)
        .arg(height);
}

// The picture drawn at its own pixel size onto a transparent RGBA image.
inline QImage Render(const TGraphic& graphic)
{
    QImage image(graphic.Width(), graphic.Height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    graphic.Draw(painter, image.rect());
    painter.end();
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Loads bytes with the reader of an extension; null, with the reader's
// message as a warning, when they do not load (the test then fails on what
// it compares).
inline std::unique_ptr<TGraphic> LoadOrWarn(const QByteArray& bytes, const QString& extension)
{
    try {
        return LoadBytes(bytes, extension);
    } catch (const EError& e) {
        qWarning("%s", qPrintable(e.Message()));
        return nullptr;
    }
}

// The picture bytes load to, drawn at its own size (Render); null when they
// do not load.
inline QImage Rendered(const QByteArray& bytes, const QString& extension)
{
    const std::unique_ptr<TGraphic> graphic = LoadOrWarn(bytes, extension);
    return graphic ? Render(*graphic) : QImage();
}

// The pixels a reader keeps for a raster picture, in the format it keeps
// them; null for any other picture.
inline QImage Held(const TGraphic& graphic)
{
    const auto* raster = dynamic_cast<const TRasterGraphic*>(&graphic);
    return raster ? raster->Image() : QImage();
}

// The pixels a reader keeps for bytes; null when they do not load.
inline QImage Held(const QByteArray& bytes, const QString& extension)
{
    const std::unique_ptr<TGraphic> graphic = LoadOrWarn(bytes, extension);
    return graphic ? Held(*graphic) : QImage();
}

// Reads a reference rendering (PNG, or TIFF where the corpus ships one).
inline QImage ReadReference(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

struct TDifference {
    int MaxChannel = 0;  // largest difference of one channel
    qint64 Pixels = 0;   // pixels with any channel beyond the tolerance
    QString Where;       // first such pixel
};

// Compares two RGBA8888 images of the same size. Fully transparent pixels are
// equal whatever their colour; colours are compared premultiplied where the
// alpha is partial.
inline TDifference Compare(const QImage& actual, const QImage& expected, int tolerance)
{
    TDifference d;
    const QImage a = actual.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pe = e.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            int worst = 0;
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::abs(int(pa[4 * x + ch]) - int(pe[4 * x + ch])));
            d.MaxChannel = std::max(d.MaxChannel, worst);
            if (worst > tolerance) {
                if (d.Pixels == 0)
                    d.Where = QStringLiteral("(%1,%2) got %3 expected %4")
                                  .arg(x)
                                  .arg(y)
                                  .arg(QString::number(qFromBigEndian<quint32>(pa + 4 * x), 16),
                                       QString::number(qFromBigEndian<quint32>(pe + 4 * x), 16));
                ++d.Pixels;
            }
        }
    }
    return d;
}

// Checks a loaded picture against a reference image: same size, every pixel
// within the tolerance.
inline void VerifyMatches(const TGraphic& graphic, const QImage& reference, int tolerance)
{
    QCOMPARE(QSize(graphic.Width(), graphic.Height()), reference.size());
    const TDifference d = Compare(Render(graphic), reference, tolerance);
    QVERIFY2(d.Pixels == 0, qPrintable(QStringLiteral("%1 pixels beyond tolerance %2 (max %3), first at %4")
                                           .arg(d.Pixels)
                                           .arg(tolerance)
                                           .arg(d.MaxChannel)
                                           .arg(d.Where)));
}

// The smallest pictures every format must read: one pixel, one column and
// one row. Nine pixels cross a byte of 1-bit pixels, leave padding in rows
// that are rounded up, and are more than any single literal run needs.
inline QList<QSize> SmallestSizes()
{
    return {QSize(1, 1), QSize(1, 9), QSize(9, 1)};
}

// A table row name for a small picture: "<what>, 1 x 9".
inline QByteArray SmallName(const QString& what, QSize size)
{
    return QStringLiteral("%1, %2 x %3").arg(what).arg(size.width()).arg(size.height()).toUtf8();
}

// A sample of a small picture, 0 .. levels - 1, that differs between
// neighbouring pixels for any number of levels.
inline int Level(int x, int y, int levels)
{
    return (x + y + 1) * 37 % levels;
}

// The colour of a small picture's pixel: three neighbouring levels.
inline QRgb LevelColour(int x, int y)
{
    return qRgb(Level(x, y, 256), Level(x, y + 1, 256), Level(x, y + 2, 256));
}

// The colour table of the small pictures' indexed layouts: entry i is
// (i, 255 - i, 7).
inline QList<QRgb> LevelPalette(int entries = 256)
{
    QList<QRgb> table;
    for (int i = 0; i < entries; ++i)
        table.append(qRgb(i, 255 - i, 7));
    return table;
}

// The expected picture of a size, pixel by pixel from colour(x, y).
template <typename TColour> QImage Expected(QSize size, TColour colour)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, colour(x, y));
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The expected picture of a width and height from its pixels, row after
// row from the top.
inline QImage Expected(int width, int height, const QList<QRgb>& pixels)
{
    return Expected(QSize(width, height), [&](int x, int y) { return pixels[y * width + x]; });
}

// Loads a fixture and checks its picture; a fixture that does not load
// fails with the reader's message.
inline void VerifyDecodes(const QByteArray& file, const QString& extension, const QImage& expected,
                          int tolerance = 0)
{
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = LoadBytes(file, extension);
    } catch (const EError& e) {
        QFAIL(qPrintable(e.Message()));
    }
    VerifyMatches(*graphic, expected, tolerance);
}

// --- The checks every reader passes ---------------------------------------------

// The reader a suite checks: the extension it is registered under, the name
// its errors give the format, and how far a fixture's decoded channels may
// lie from the expected picture.
struct TFormat {
    QString Extension;
    QString Name;
    int Tolerance = 0;

    QString Invalid() const { return InvalidFormatMessage(Name); }
};

// A file and the picture it holds.
struct TFixture {
    QByteArray File;
    QImage Expected;
};

// Every prefix of the file shorter than `required` bytes (all of them when
// negative) is refused with the format's error, each in a heap block of
// exactly its size, so that under the sanitizers a read past it is a fault;
// the whole file and its first `required` bytes load.
inline void VerifyTruncationsRefused(const QByteArray& file, const TFormat& format, qsizetype required = -1)
{
    const qsizetype loads = required < 0 ? file.size() : required;
    QCOMPARE(LoadError(file, format.Extension), QStringLiteral("<no error>"));
    QCOMPARE(LoadError(file.left(loads), format.Extension), QStringLiteral("<no error>"));
    for (qsizetype n = 0; n < loads; ++n) {
        const QByteArray prefix(file.constData(), n);
        const QString error = LoadError(prefix, format.Extension);
        if (error != format.Invalid())
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2: %3").arg(n).arg(file.size()).arg(error)));
    }
}

// The file loads to the same picture under every extension the registry
// gives its reader, in either letter case.
inline void VerifyEveryExtension(const TFixture& fixture, const TFormat& format)
{
    const TPictureFormat* reader = PictureRegistry::Find(format.Extension);
    QVERIFY(reader);
    for (const TPictureFormat& row : PictureRegistry::Rows()) {
        if (row.Reader != reader->Reader)
            continue;
        for (const QString& name : {row.Extension, row.Extension.toUpper()}) {
            std::unique_ptr<TGraphic> graphic;
            try {
                graphic = LoadBytes(fixture.File, name);
            } catch (const EError& e) {
                QFAIL(qPrintable(name + QStringLiteral(": ") + e.Message()));
            }
            VerifyMatches(*graphic, fixture.Expected, format.Tolerance);
        }
    }
}

// Loads a fixture as a slot does, listening to its progress: the reader
// reports (at least twice, at most TProgress::Reports times), each report
// lends the picture being decoded with a band of rows that grows in the
// given order, and the band's rows already hold their final pixels (for
// passes, the last report holds the final picture).
inline void VerifyProgress(const QByteArray& file, const QString& extension, TProgress::TOrder order)
{
    struct TReport {
        int Top, Bottom;
        QImage Band;
    };
    QList<TReport> reports;
    const auto listen = [&reports](const QImage& picture, int top, int bottom) {
        reports.append({top, bottom, picture.copy(0, top, picture.width(), bottom - top)});
    };
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = PictureRegistry::LoadFromData(file, extension, QStringLiteral("fixture.") + extension, listen);
    } catch (const EError& e) {
        QFAIL(qPrintable(e.Message()));
    }
    const auto* raster = dynamic_cast<const TRasterGraphic*>(graphic.get());
    QVERIFY(raster);
    const QImage& final = raster->Image();
    QVERIFY2(reports.size() >= 2 && reports.size() <= TProgress::Reports, qPrintable(QString::number(reports.size())));
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const TReport& r = reports[i];
        QVERIFY(r.Top >= 0 && r.Top < r.Bottom && r.Bottom <= final.height());
        switch (order) {
        case TProgress::TOrder::TopDown:
            QCOMPARE(r.Top, 0);
            QVERIFY(i == 0 || r.Bottom > reports[i - 1].Bottom);
            break;
        case TProgress::TOrder::BottomUp:
            QCOMPARE(r.Bottom, final.height());
            QVERIFY(i == 0 || r.Top < reports[i - 1].Top);
            break;
        case TProgress::TOrder::Passes:
            QCOMPARE(r.Top, 0);
            QCOMPARE(r.Bottom, final.height());
            break;
        }
        if (order != TProgress::TOrder::Passes || i == reports.size() - 1) {
            const QImage rows = final.copy(0, r.Top, final.width(), r.Bottom - r.Top);
            const TDifference d = Compare(r.Band.convertToFormat(QImage::Format_RGBA8888),
                                          rows.convertToFormat(QImage::Format_RGBA8888), 0);
            QVERIFY2(d.Pixels == 0, qPrintable(QStringLiteral("report %1, rows %2 to %3: %4 pixels differ, first at %5")
                                                   .arg(i)
                                                   .arg(r.Top)
                                                   .arg(r.Bottom)
                                                   .arg(d.Pixels)
                                                   .arg(d.Where)));
        }
    }
}


// The checks' tables. A suite's fixtures are rows of these columns:
//   truncations: file, required (int, for VerifyTruncationsRefused; -1: the
//                whole file)
//   oversize:    file, message (a header past the size limit refused with
//                TooLargeMessage, one the data cannot fill with the format's
//                Invalid(), both before anything is allocated)
//   smallest:    file, expected (the pictures of SmallestSizes)
//   progress:    file, order (int, a TProgress::TOrder)
// No fixture is empty.
inline void TruncationsColumns()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("required");
}

inline void VerifyTruncations(const TFormat& format)
{
    QFETCH(QByteArray, file);
    QFETCH(int, required);
    QVERIFY(!file.isEmpty());
    VerifyTruncationsRefused(file, format, required);
}

inline void OversizeColumns()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
}

inline void VerifyOversize(const TFormat& format)
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QVERIFY(!file.isEmpty());
    QCOMPARE(LoadError(file, format.Extension), message);
}

inline void SmallestColumns()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
}

inline void VerifySmallest(const TFormat& format)
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QVERIFY(!file.isEmpty());
    VerifyDecodes(file, format.Extension, expected, format.Tolerance);
}

inline void ProgressColumns()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("order");
}

inline void VerifyProgressRow(const TFormat& format)
{
    QFETCH(QByteArray, file);
    QFETCH(int, order);
    QVERIFY(!file.isEmpty());
    VerifyProgress(file, format.Extension, TProgress::TOrder(order));
}

// The slots of the checks every reader passes, named alike in every suite.
// Among its private slots a suite names the five in this order, each
// either run or LEFT_OUT with the reason it cannot apply to the format:
//
//     CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
//                          LEFT_OUT(progress, "the reader reports none"))
//
// `Checks` is the suite's description of its format, a namespace holding
// `const TFormat Format` and, for each check run, the function that makes
// its fixtures: `void Truncations()`, `void Oversize()`, `void Smallest()`
// and `void Progress()` add the rows of the table above, `TFixture
// Extensions()` gives the file for VerifyEveryExtension. A name out of its
// place or misspelt does not compile.
#define CUBRIX_READER_CHECKS(checks, t, o, e, s, p)                                                                   \
    CUBRIX_READER_TRUNCATIONS_##t(checks) CUBRIX_READER_OVERSIZE_##o(checks) CUBRIX_READER_EXTENSIONS_##e(checks)    \
        CUBRIX_READER_SMALLEST_##s(checks) CUBRIX_READER_PROGRESS_##p(checks)

#define CUBRIX_READER_TRUNCATIONS_truncations(checks)                                                                 \
    void truncations_data() { ReaderTest::TruncationsColumns(); checks::Truncations(); }                              \
    void truncations() { ReaderTest::VerifyTruncations(checks::Format); }
#define CUBRIX_READER_OVERSIZE_oversize(checks)                                                                       \
    void oversize_data() { ReaderTest::OversizeColumns(); checks::Oversize(); }                                       \
    void oversize() { ReaderTest::VerifyOversize(checks::Format); }
#define CUBRIX_READER_EXTENSIONS_extensions(checks)                                                                   \
    void extensions() { ReaderTest::VerifyEveryExtension(checks::Extensions(), checks::Format); }
#define CUBRIX_READER_SMALLEST_smallest(checks)                                                                       \
    void smallest_data() { ReaderTest::SmallestColumns(); checks::Smallest(); }                                       \
    void smallest() { ReaderTest::VerifySmallest(checks::Format); }
#define CUBRIX_READER_PROGRESS_progress(checks)                                                                       \
    void progress_data() { ReaderTest::ProgressColumns(); checks::Progress(); }                                       \
    void progress() { ReaderTest::VerifyProgressRow(checks::Format); }

// A check left out makes no slots; its reason stays in the suite's source.
#define CUBRIX_READER_TRUNCATIONS_LEFT_OUT(name, reason) CUBRIX_READER_LEFT_OUT_truncations_##name
#define CUBRIX_READER_OVERSIZE_LEFT_OUT(name, reason) CUBRIX_READER_LEFT_OUT_oversize_##name
#define CUBRIX_READER_EXTENSIONS_LEFT_OUT(name, reason) CUBRIX_READER_LEFT_OUT_extensions_##name
#define CUBRIX_READER_SMALLEST_LEFT_OUT(name, reason) CUBRIX_READER_LEFT_OUT_smallest_##name
#define CUBRIX_READER_PROGRESS_LEFT_OUT(name, reason) CUBRIX_READER_LEFT_OUT_progress_##name
#define CUBRIX_READER_LEFT_OUT_truncations_truncations(checks)
#define CUBRIX_READER_LEFT_OUT_oversize_oversize(checks)
#define CUBRIX_READER_LEFT_OUT_extensions_extensions(checks)
#define CUBRIX_READER_LEFT_OUT_smallest_smallest(checks)
#define CUBRIX_READER_LEFT_OUT_progress_progress(checks)

// --- Paint Shop Pro ---------------------------------------------------------------

// The main blocks of a version 4+ file (id, offset of the header, size), for
// the tests that look inside real and written files.
struct TPspBlock {
    quint16 Id;
    qsizetype At, Size;
};

inline QList<TPspBlock> PspMainBlocks(const QByteArray& file)
{
    QList<TPspBlock> blocks;
    qsizetype at = 36;
    while (at + 10 <= file.size() && file.mid(at, 4) == QByteArray("~BK\0", 4)) {
        const quint16 id = qFromLittleEndian<quint16>(file.constData() + at + 4);
        const qsizetype size = 10 + qFromLittleEndian<quint32>(file.constData() + at + 6);
        blocks.append({id, at, size});
        at += size;
    }
    return blocks;
}

// Skips the current test when the corpus is absent.
#define CUBRIX_REQUIRE_CORPUS()                                                                    \
    do {                                                                                           \
        if (ReaderTest::CorpusDir().isEmpty())                                                     \
            QSKIP("picture corpus not present (../shared/corpus); conformance tests skipped");     \
    } while (0)

} // namespace ReaderTest
