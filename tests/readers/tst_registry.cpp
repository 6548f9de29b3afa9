// The picture registry: its 46 rows, the picture-open dialog's file-type
// list, extension lookup and the rule that finds a file name's extension, the
// exact texts of the errors loading a file can raise, and where a loaded
// picture's pixels came from.
#include "FixtureWriters.h"
#include "ReaderTestUtil.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <tiffio.h>

using namespace ReaderTest;

namespace {

// A file Qt writes in the given format.
QByteArray QtWritten(const QImage& image, const char* format)
{
    // Returns empty bytes when Qt cannot write the format, which pixelOrigin checks for before it
    // loads anything. The quality of 90 costs detail just in JPEG; PNG and BMP keep every pixel.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A 16 x 16 RGB TIFF of one strip that libtiff writes with the given
// compression.
QByteArray LibTiff(const QImage& picture, int compression)
{
    // libtiff is handed raw row bytes, so they have to be laid out as the tags below declare:
    // three 8-bit samples per pixel in the order red, green, blue. A 32-bit image passed without
    // this conversion would give shifted colours.
    const QImage image = picture.convertToFormat(QImage::Format_RGB888);
    // The folder and the file in it are deleted when this object goes out of scope, so the bytes
    // are read back before the function returns.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("fixture.tif")));
    TIFF* tif = TIFFOpen(path.constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // As many rows per strip as the picture has rows puts all the pixels in a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(image.height()));
    // One failed row turns this false for good: the && below then skips the remaining rows, and
    // the function returns empty bytes instead of a half-written TIFF.
    bool written = true;
    for (int y = 0; y < image.height(); ++y)
        written = written && TIFFWriteScanline(tif, const_cast<uchar*>(image.constScanLine(y)), std::uint32_t(y)) >= 0;
    // Closing writes out the pending strip and the directory, so the file is complete only after
    // this call and must not be read earlier.
    TIFFClose(tif);
    QFile file(QString::fromLocal8Bit(path));
    return written && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An uncompressed 24-bit Targa, bottom row first.
QByteArray Targa(const QImage& picture)
{
    // The header is built in file order: twelve fixed bytes, width and height, then the depth of
    // 24 bits and a zero descriptor. That zero places the origin at the bottom left, which is why
    // the loop below starts with the last row; changing one without the other would turn the
    // picture upside down.
    QByteArray b = Fixture::B({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Fixture::Le16(b, picture.width());
    Fixture::Le16(b, picture.height());
    b += Fixture::B({24, 0});
    for (int y = picture.height() - 1; y >= 0; --y)
        for (int x = 0; x < picture.width(); ++x) {
            // Targa stores a pixel as blue, green, red, the reverse of the order in which LibTiff
            // passes its samples.
            const QRgb c = picture.pixel(x, y);
            b += Fixture::B({qBlue(c), qGreen(c), qRed(c)});
        }
    return b;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table, and the
// slot of the same name without that ending runs once per table row. The tests share no fields;
// each builds its own input, so they can run alone or in any order.
class TRegistry : public QObject {
    Q_OBJECT

private slots:
    void rows_data()
    {
        // Column names and types must match the QFETCH calls in rows(), and each new row must
        // supply its values in this column order.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("description");
        // The order is part of what is tested, since lookup and the dialog's list both depend on
        // it. Six extensions occur twice, once in rows 1-6 and again in rows 7-14, so the 46 rows
        // hold 40 different extensions.
        const char* rows[][2] = {
            {"wmf", "Metafiles"},
            {"emf", "Enhanced Metafiles"},
            {"ico", "Icons"},
            {"bmp", "Bitmaps"},
            {"jpeg", "JPEG Image File"},
            {"jpg", "JPEG Image File"},
            {"bmp", "Windows bitmaps"},
            {"ico", "Windows icons"},
            {"wmf", "Windows metafiles"},
            {"emf", "Windows enhanced meta files"},
            {"jfif", "JFIF images"},
            {"jpg", "JPG images"},
            {"jpe", "JPE images"},
            {"jpeg", "JPEG images"},
            {"rle", "Run length encoded Windows bitmaps"},
            {"dib", "Device independant Windows bitmaps"},
            {"win", "Truevision images"},
            {"vst", "Truevision images"},
            {"vda", "Truevision images"},
            {"tga", "Truevision images"},
            {"icb", "Truevision images"},
            {"tiff", "Macintosh TIFF images"},
            {"tif", "PC TIF images"},
            {"fax", "GFI fax images"},
            {"eps", "Encapsulated Postscript images"},
            {"pcx", "ZSoft Paintbrush images"},
            {"pcc", "ZSoft Paintbrush images"},
            {"scr", "Word 5.x screen capture images"},
            {"rpf", "Alias/Wavefront images"},
            {"rla", "Alias/Wavefront images"},
            {"sgi", "SGI true color images"},
            {"rgba", "SGI true color images with alpha"},
            {"rgb", "SGI true color images"},
            {"bw", "SGI black/white images"},
            {"psd", "Photoshop images"},
            {"pdd", "Photoshop images"},
            {"ppm", "Portable pixel map images"},
            {"pgm", "Portable gray map images"},
            {"pbm", "Portable bitmap images"},
            {"cel", "Autodesk images"},
            {"pic", "Autodesk images"},
            {"pcd", "Kodak Photo-CD images"},
            {"gif", "CompuServe images"},
            {"cut", "Dr. Halo images"},
            {"psp", "Paintshop Pro images"},
            {"png", "Portable network graphic images"},
        };
        int i = 0;
        for (const auto& row : rows) {
            // The number in the tag keeps doubled extensions apart, as in "4 bmp" and "7 bmp".
            // Tags count from 1 while the stored index counts from 0, so "4 bmp" carries index 3.
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(i + 1).arg(QLatin1String(row[0])))) << i
                << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
            ++i;
        }
    }

    void rows()
    {
        QFETCH(int, index);
        QFETCH(QString, extension);
        QFETCH(QString, description);
        const auto& rows = PictureRegistry::Rows();
        // QCOMPARE leaves the function on failure, so a registry of another size stops here and
        // the indexing below stays within range.
        QCOMPARE(rows.size(), 46);
        QCOMPARE(rows[index].Extension, extension);
        QCOMPARE(rows[index].Description, description);
        QVERIFY(rows[index].Reader);
    }

    // The same reader behind every row of a format.
    void readersPerFormat_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("other");
        // Because lookup prefers the later of two doubled rows, "bmp" stands for row 7 here and
        // "jpg" for row 12; the readers of rows 1-6 are not compared by this test.
        const char* pairs[][2] = {{"bmp", "dib"}, {"bmp", "rle"}, {"jpg", "jpeg"}, {"jpg", "jfif"},
                                  {"jpg", "jpe"}, {"tif", "tiff"}, {"tif", "fax"}, {"ppm", "pgm"},
                                  {"ppm", "pbm"}, {"wmf", "emf"}};
        for (const auto& p : pairs)
            QTest::newRow(p[1]) << QString::fromLatin1(p[0]) << QString::fromLatin1(p[1]);
    }

    void readersPerFormat()
    {
        QFETCH(QString, first);
        QFETCH(QString, other);
        // Find returns null for an extension it does not know, so a pair added to the table must
        // name registered extensions on both sides.
        QVERIFY(PictureRegistry::Find(first)->Reader == PictureRegistry::Find(other)->Reader);
    }

    void filterEntries()
    {
        const QList<TFilterEntry> entries = PictureRegistry::FilterEntries();
        // One entry per registry row plus the leading "All" entry: 46 + 1.
        QCOMPARE(entries.size(), 47);

        // The "All" entry joins the patterns with semicolons and repeats the same text inside the
        // brackets of its description.
        const QStringList patterns = entries[0].Pattern.split(u';');
        QCOMPARE(patterns.size(), 46);
        QCOMPARE(entries[0].Description, QStringLiteral("All (") + entries[0].Pattern + u')');
        QVERIFY(entries[0].Description.startsWith(QLatin1String("All (*.png;*.psp;*.cut;*.gif;")));
        QVERIFY(entries[0].Description.endsWith(QLatin1String(";*.ico;*.emf;*.wmf)")));

        QCOMPARE(entries[1].Description, QStringLiteral("Portable network graphic images (*.png)"));
        QCOMPARE(entries[1].Pattern, QStringLiteral("*.png"));
        QCOMPARE(entries.last().Description, QStringLiteral("Metafiles (*.wmf)"));
        QCOMPARE(entries.last().Pattern, QStringLiteral("*.wmf"));

        // One entry per row, from the last row to the first.
        const auto& rows = PictureRegistry::Rows();
        for (qsizetype i = 1; i < entries.size(); ++i) {
            // Entry 0 is "All", so entry 1 pairs with rows[45], png, and entry 46 with rows[0],
            // wmf. The split patterns have no such leading item, hence the i - 1 below.
            const TPictureFormat& row = rows[rows.size() - i];
            QCOMPARE(entries[i].Description, row.Description + QStringLiteral(" (*.") + row.Extension + u')');
            QCOMPARE(patterns[i - 1], QStringLiteral("*.") + row.Extension);
        }
        // The joined pattern is not stripped of duplicates: an extension with two rows appears
        // twice in it.
        for (const char* doubled : {"bmp", "ico", "wmf", "emf", "jpg", "jpeg"})
            QCOMPARE(patterns.count(QStringLiteral("*.") + QLatin1String(doubled)), 2);
    }

    // Lookup runs from the last row to the first: a doubled extension finds
    // its row among rows 7-14, not the loader's own rows 1-6.
    void lookup_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("row"); // 1-based, 0: none
        QTest::newRow("bmp") << QStringLiteral("bmp") << 7;
        QTest::newRow("ico") << QStringLiteral("ico") << 8;
        QTest::newRow("wmf") << QStringLiteral("wmf") << 9;
        QTest::newRow("emf") << QStringLiteral("emf") << 10;
        QTest::newRow("jpg") << QStringLiteral("jpg") << 12;
        QTest::newRow("jpeg") << QStringLiteral("jpeg") << 14;
        // Lookup ignores case, so this finds the same row as "jpeg" in lower case.
        QTest::newRow("upper case") << QStringLiteral("JPEG") << 14;
        QTest::newRow("mixed case") << QStringLiteral("Png") << 46;
        QTest::newRow("first of the extended set") << QStringLiteral("rle") << 15;
        QTest::newRow("unknown") << QStringLiteral("txt") << 0;
        QTest::newRow("empty") << QStringLiteral("") << 0;
        // Find expects the bare extension, in the form ExtractExtension returns it; a leading
        // period makes it unknown.
        QTest::newRow("with period") << QStringLiteral(".png") << 0;
    }

    void lookup()
    {
        QFETCH(QString, extension);
        QFETCH(int, row);
        const TPictureFormat* found = PictureRegistry::Find(extension);
        if (row == 0) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            // The pointer returned by Find must point into the array that Rows() exposes, or this
            // subtraction has no meaning. For png the distance is 45, and adding 1 gives row 46.
            QCOMPARE(found - PictureRegistry::Rows().data() + 1, row);
        }
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");
        QTest::newRow("lower") << QStringLiteral("photo.jpg") << QStringLiteral("jpg");
        // Extraction keeps the letters as typed; ignoring case is left to Find. The error texts
        // rely on this when they quote ".TXT".
        QTest::newRow("upper kept") << QStringLiteral("PHOTO.JPG") << QStringLiteral("JPG");
        QTest::newRow("last period") << QStringLiteral("scan.2024.png") << QStringLiteral("png");
        QTest::newRow("text") << QStringLiteral("notes.txt") << QStringLiteral("txt");
        // A period counts only after the last slash, backslash or colon. Here the backslash before
        // "cover" comes after the period of "my.pics", so the name has no extension. Both kinds of
        // separator are expected to work whatever the platform.
        QTest::newRow("period in a Windows folder") << QStringLiteral("C:\\my.pics\\cover") << QStringLiteral("");
        QTest::newRow("period in a folder") << QStringLiteral("/home/u/my.pics/cover") << QStringLiteral("");
        QTest::newRow("drive only") << QStringLiteral("C:cover") << QStringLiteral("");
        QTest::newRow("period then drive") << QStringLiteral("a.b:cover") << QStringLiteral("");
        QTest::newRow("none") << QStringLiteral("cover") << QStringLiteral("");
        // A name ending in a period gives the same empty result as a name without one.
        QTest::newRow("trailing period") << QStringLiteral("cover.") << QStringLiteral("");
        // A name that starts with its only period is treated as all extension, so this file would
        // be loaded as a PNG.
        QTest::newRow("hidden file") << QStringLiteral("/home/u/.png") << QStringLiteral("png");
        QTest::newRow("full path") << QStringLiteral("/home/u/pics/Cover.Png") << QStringLiteral("Png");
    }

    void extensionRule()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        QCOMPARE(PictureRegistry::ExtractExtension(fileName), extension);
        // PHOTO.JPG loads like photo.jpg.
        if (!extension.isEmpty() && extension != QLatin1String("txt"))
            QVERIFY(PictureRegistry::Find(extension));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("name");    // created in a temporary folder
        // Null and empty differ here: QByteArray() means no file is created, while QByteArray("")
        // creates a file of zero bytes, as the "empty bmp" row needs.
        QTest::addColumn<QByteArray>("content"); // null: the file does not exist
        QTest::addColumn<QString>("message"); // %1: the file's full path
        QTest::newRow("unknown extension") << QStringLiteral("notes.txt") << QByteArray("text") << QStringLiteral("Unknown picture file extension (.txt)");
        QTest::newRow("case kept") << QStringLiteral("NOTES.TXT") << QByteArray("text") << QStringLiteral("Unknown picture file extension (.TXT)");
        QTest::newRow("no extension") << QStringLiteral("cover") << QByteArray("text") << QStringLiteral("Unknown picture file extension (.)");
        // The extension is judged before the file is opened, so a missing file of unknown type
        // reports its type and not its absence.
        QTest::newRow("unknown and missing") << QStringLiteral("missing.txt") << QByteArray() << QStringLiteral("Unknown picture file extension (.txt)");
        QTest::newRow("missing file") << QStringLiteral("missing.png") << QByteArray()
                                      << QStringLiteral("Cannot open file \"%1\". No such file or directory");
        QTest::newRow("text named png") << QStringLiteral("x.png") << QByteArray("just some text\n")
                                        << QStringLiteral("Cannot load image. Invalid or unexpected PNG image format.");
        // The upper-case extension still selects the JPEG reader, and the message names the
        // format, not the extension as typed.
        QTest::newRow("text named jpg") << QStringLiteral("x.JPG") << QByteArray("just some text\n")
                                        << QStringLiteral("Cannot load image. Invalid or unexpected JPEG image format.");
        QTest::newRow("empty bmp") << QStringLiteral("x.bmp") << QByteArray("") << QStringLiteral("Cannot load image. Invalid or unexpected BMP image format.");
    }

    void errors()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        if (!content.isNull()) {
            // The file object lives only in this block; leaving it flushes and closes the file
            // before the registry opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // If loading raises nothing, this stays empty and the comparison fails, since no expected
        // message is empty.
        QString error;
        try {
            PictureRegistry::LoadFromFile(path);
        } catch (const EError& e) {
            error = e.Message();
        }
        // The path is put in with the platform's own separators, as the message shows it. Messages
        // without %1 are used unchanged, because arg() would warn about the missing place marker.
        QCOMPARE(error, message.contains(QLatin1String("%1")) ? message.arg(QDir::toNativeSeparators(path)) : message);
    }

    // An unreadable folder entry: the system's text, without its period.
    void cannotOpenDirectory()
    {
        QTemporaryDir dir;
        // The folder carries a known extension so that loading gets past the extension check and
        // fails at opening.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
        const QString path = dir.filePath(QStringLiteral("folder.png"));
        QString error;
        try {
            PictureRegistry::LoadFromFile(path);
        } catch (const EError& e) {
            error = e.Message();
        }
        // Only the start is compared, because the rest is the operating system's wording and
        // differs between platforms.
        QVERIFY2(error.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)), qPrintable(error));
        QVERIFY(!error.endsWith(u'.'));
    }

    void loadsThroughTheRegistry()
    {
        QTemporaryDir dir;
        // The upper-case ending takes the whole path through the registry, from extraction and
        // lookup to the reader, with letters that do not match its row exactly.
        const QString path = dir.filePath(QStringLiteral("Small.PNG"));
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(qRgb(10, 20, 30));
        QVERIFY(image.save(path, "PNG"));
        const auto graphic = PictureRegistry::LoadFromFile(path);
        QCOMPARE(QSize(graphic->Width(), graphic->Height()), QSize(3, 2));
        // The pixel read is the bottom right one of the 3 x 2 picture. An exact match can be asked
        // for because PNG is lossless.
        QCOMPARE(Render(*graphic).pixel(2, 1), qRgb(10, 20, 30));
    }

    // How often a reader's progress is told and with which rows: every
    // sixteenth of the steps (and the last), each band as the order says; a
    // jump past the end is told once.
    void progressReports_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<int>>("done"); // the steps told, in turn
        QTest::addColumn<QList<QPoint>>("bands"); // (top, bottom) of each report
        // The orders travel through the table as plain integers, and progressReports() casts them
        // back to the enum.
        const int topDown = int(TProgress::TOrder::TopDown), bottomUp = int(TProgress::TOrder::BottomUp);
        QList<int> each32, each40;
        QList<QPoint> top32, bottom40;
        for (int i = 1; i <= 32; ++i)
            each32 << i;
        // A sixteenth of 32 steps is 2, so every second step is told: 16 reports, from (0, 2) to
        // (0, 32).
        for (int i = 2; i <= 32; i += 2)
            top32 << QPoint(0, i);
        for (int i = 1; i <= 40; ++i)
            each40 << i;
        // A sixteenth of 40 is 2.5, and reports are expected every 3 steps. Bottom up, the band
        // grows from the lower edge: step 3 gives (37, 40) and step 39 gives (1, 40).
        for (int i = 3; i < 40; i += 3)
            bottom40 << QPoint(40 - i, 40);
        // Step 40 is no multiple of 3 but is the last, so it is told as well, making 14 reports.
        bottom40 << QPoint(0, 40);
        QTest::newRow("32 rows, top down") << 32 << topDown << 0 << each32 << top32;
        QTest::newRow("40 rows, bottom up") << 40 << bottomUp << 0 << each40 << bottom40;
        QTest::newRow("5 rows") << 5 << topDown << 0 << QList<int>{1, 2, 3, 4, 5}
                                << QList<QPoint>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
        // With passes, each finished pass reports the full height, and the initial 0 reports
        // nothing: four calls, three bands.
        QTest::newRow("3 passes") << 10 << int(TProgress::TOrder::Passes) << 3 << QList<int>{0, 1, 2, 3}
                                  << QList<QPoint>{{0, 10}, {0, 10}, {0, 10}};
        // Step 1 is below the interval of 2 and stays silent, 100 is cut down to the full 32 rows,
        // and 101 adds nothing because the end has already been told.
        QTest::newRow("a jump past the end") << 32 << topDown << 0 << QList<int>{1, 100, 101}
                                             << QList<QPoint>{{0, 32}};
    }

    // Pixels decoded from JPEG data, in a file of its own or inside another
    // format, are lossy; those of every other format are not. Only a JPEG
    // file keeps its own data beside them.
    void pixelOrigin_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("lossy");
        // Red rises from left to right and green from top to bottom, in steps of 16 up to 240.
        QImage picture(16, 16, QImage::Format_RGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                picture.setPixel(x, y, qRgb(x * 16, y * 16, 128));
        const QByteArray jpeg = QtWritten(picture, "jpeg");
        // This TIFF is used twice, as a file of its own and as the preview inside the EPS, so both
        // rows test the same JPEG-compressed pixels.
        const QByteArray jpegTiff = LibTiff(picture, COMPRESSION_JPEG);
        const auto add = [](const char* name, const QByteArray& bytes, const char* extension, bool lossy) {
            QTest::newRow(name) << bytes << QString::fromLatin1(extension) << lossy;
        };
        add("JPEG", jpeg, "jpg", true);
        // The 4 is the bitmap compression code for embedded JPEG data, and the 5 further down is
        // the one for PNG. The two rows show that the mark follows the embedded data and not the
        // bmp extension.
        add("bitmap holding a JPEG", Fixture::BmpFile(Fixture::InfoHeader(16, 16, 0, 4), {}, jpeg), "bmp", true);
        add("TIFF, JPEG compression", jpegTiff, "tif", true);
        add("EPS, TIFF preview of JPEG compression", Fixture::Eps("%!PS-Adobe-3.0 EPSF-3.0\n", jpegTiff), "eps", true);
        add("PNG", QtWritten(picture, "png"), "png", false);
        add("bitmap holding a PNG", Fixture::BmpFile(Fixture::InfoHeader(16, 16, 0, 5), {}, QtWritten(picture, "png")),
            "bmp", false);
        add("bitmap", QtWritten(picture, "bmp"), "bmp", false);
        // Qt reads GIF but does not write it, so the fixture builds one of two pixels. The length
        // of 2 must be given, because the index data begins with a zero byte and would otherwise
        // be taken as an empty string.
        add("GIF", Fixture::Gif(QSize(2, 1), QRect(0, 0, 2, 1), {qRgb(255, 0, 0), qRgb(0, 0, 255)}, QByteArray("\0\1", 2)),
            "gif", false);
        // The same container as the JPEG-compressed TIFF but with a lossless method, so the result
        // has to depend on the compression.
        add("TIFF, LZW compression", LibTiff(picture, COMPRESSION_LZW), "tif", false);
        add("Targa", Targa(picture), "tga", false);
    }

    void pixelOrigin()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QFETCH(bool, lossy);
        // Empty bytes mean the fixture could not be written, for example by a libtiff built
        // without JPEG support; stopping here keeps that apart from a reader's failure.
        QVERIFY(!bytes.isEmpty());
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = LoadBytes(bytes, extension);
        } catch (const EError& e) {
            QFAIL(qPrintable(e.Message()));
        }
        // The origin is recorded on raster graphics only. This pointer does not own the object and
        // is valid as long as graphic is.
        const auto* raster = dynamic_cast<const TRasterGraphic*>(graphic.get());
        QVERIFY(raster);
        QCOMPARE(raster->Origin().Lossy, lossy);
        // Jpeg must be filled for the jpg row and empty for all others, including the lossy bmp,
        // tif and eps rows.
        QCOMPARE(raster->Origin().Jpeg.isEmpty(), extension != u"jpg");
    }

    void progressReports()
    {
        QFETCH(int, height);
        QFETCH(int, order);
        QFETCH(int, steps);
        QFETCH(QList<int>, done);
        QFETCH(QList<QPoint>, bands);
        // The pixels are left unset, since the test checks the image's address and the reported
        // rows, never its content.
        const QImage picture(8, height, QImage::Format_Grayscale8);
        QList<QPoint> told;
        const TProgressFn listener = [&](const QImage& lent, int top, int bottom) {
            // Addresses are compared, so the listener must be lent the very image given to
            // TProgress and not a copy. A failure here leaves only the lambda: the band is not
            // recorded, and the remaining steps still run.
            QCOMPARE(&lent, &picture);
            told << QPoint(top, bottom);
        };
        TProgress progress(listener, picture, TProgress::TOrder(order), steps);
        for (int d : done)
            progress.Done(d);
        QCOMPARE(told, bands);
        // Without a listener nothing is told.
        TProgress silent(TProgressFn(), picture, TProgress::TOrder(order), steps);
        // Nothing is compared in this loop; it passes if the same steps run through without a
        // listener to call.
        for (int d : done)
            silent.Done(d);
    }
};

// Supplies the main function that creates the Qt application object and runs the slots. The moc
// include after it is needed because a class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_MAIN(TRegistry)
#include "tst_registry.moc"
