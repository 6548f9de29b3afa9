// Shared helpers of the picture reader tests: loading through the registry,
// rendering a picture at its own size, comparing with a reference at a
// tolerance, the checks every reader passes (sizes past the limit, cut-off
// files, all of its extensions, progress while loading), and the picture
// corpus (../shared/corpus) when present.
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
// Paint Shop Pro: the main blocks of a version 4+ file (id, offset of the
// header, size), for the tests that look inside real and written files.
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

inline QImage Render(const TGraphic& graphic)
{
    QImage image(graphic.Width(), graphic.Height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    graphic.Draw(painter, image.rect());
    painter.end();
    return image.convertToFormat(QImage::Format_RGBA8888);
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

// A header past the size limit is refused with the too-large error, one that
// the data cannot fill with the format's own error: both before anything is
// allocated.
inline void VerifyOversizeRefused(const QByteArray& file, const QString& extension, const QString& format,
                                  bool tooLarge)
{
    const QString error = LoadError(file, extension);
    if (tooLarge)
        QVERIFY2(error.startsWith(QStringLiteral("Cannot load image. The picture is too large")), qPrintable(error));
    else
        QCOMPARE(error, InvalidFormatMessage(format));
}

// Every prefix of the file shorter than `required` bytes (all of them when
// not given) is refused with the format's error, each in a heap block of
// exactly its size, so that under the sanitizers a read past it is a fault;
// the whole file loads.
inline void VerifyTruncationsRefused(const QByteArray& file, const QString& extension, const QString& format,
                                     qsizetype required = -1)
{
    QCOMPARE(LoadError(file, extension), QStringLiteral("<no error>"));
    const QString invalid = InvalidFormatMessage(format);
    for (qsizetype n = 0; n < (required < 0 ? file.size() : required); ++n) {
        const QByteArray prefix(file.constData(), n);
        const QString error = LoadError(prefix, extension);
        if (error != invalid)
            QFAIL(qPrintable(QStringLiteral("cut at %1 of %2: %3").arg(n).arg(file.size()).arg(error)));
    }
}

// The file loads to the same picture under every extension the registry
// gives its reader, in either letter case.
inline void VerifyEveryExtension(const QByteArray& file, const QString& extension, const QImage& expected)
{
    const TPictureFormat* reader = PictureRegistry::Find(extension);
    QVERIFY(reader);
    for (const TPictureFormat& row : PictureRegistry::Rows()) {
        if (row.Reader != reader->Reader)
            continue;
        for (const QString& name : {row.Extension, row.Extension.toUpper()}) {
            std::unique_ptr<TGraphic> graphic;
            try {
                graphic = LoadBytes(file, name);
            } catch (const EError& e) {
                QFAIL(qPrintable(name + QStringLiteral(": ") + e.Message()));
            }
            VerifyMatches(*graphic, expected, 0);
        }
    }
}

// Loads a fixture as a slot does, listening to its progress: the reader
// reports (at least twice, at most TProgress::Reports times), each report
// lends the picture being decoded with a band of rows that grows in the
// given order, and the band's rows already hold their final pixels (for
// passes, the last report holds the final picture).
inline void VerifyProgress(const QByteArray& file, const QString& extension, TProgress::EOrder order)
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
        case TProgress::EOrder::TopDown:
            QCOMPARE(r.Top, 0);
            QVERIFY(i == 0 || r.Bottom > reports[i - 1].Bottom);
            break;
        case TProgress::EOrder::BottomUp:
            QCOMPARE(r.Bottom, final.height());
            QVERIFY(i == 0 || r.Top < reports[i - 1].Top);
            break;
        case TProgress::EOrder::Passes:
            QCOMPARE(r.Top, 0);
            QCOMPARE(r.Bottom, final.height());
            break;
        }
        if (order != TProgress::EOrder::Passes || i == reports.size() - 1) {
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

// Skips the current test when the corpus is absent.
#define CUBRIX_REQUIRE_CORPUS()                                                                    \
    do {                                                                                           \
        if (ReaderTest::CorpusDir().isEmpty())                                                     \
            QSKIP("picture corpus not present (../shared/corpus); conformance tests skipped");     \
    } while (0)

} // namespace ReaderTest
