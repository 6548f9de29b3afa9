// Conformance of the common-format readers with the picture corpus: every
// sample of the bmp, ico, jpg, gif, png, pnm, tif, fax and eps folders is
// loaded through the registry as a slot loads it and compared with its
// reference rendering (any of the references the manifest lists). Samples
// without a reference must load at the size the manifest gives. bmpsuite's
// "bad" files may instead be refused with the reader's own message.
// Skipped when the corpus is absent.
#include "ReaderTestUtil.h"

#include <QRegularExpression>

using namespace ReaderTest;

namespace {

// Where our result legitimately differs from the reference: what we check
// instead, and why.
enum class ECheck {
    Refused,     // the reader's own error
    Size,        // loads at Width x Height
    Pixels,      // matches the reference except for at most Count pixels
    Close,       // every channel within Count of the reference
    Mirrored,    // matches the reference turned upside down
    Associated,  // matches the reference with its colours read as premultiplied
    Frame,       // the reference is the first frame alone: it matches our top-left
                 // corner, the rest of our (Width x Height) screen is transparent
    Rows,        // Width x Height; the first Count rows match the reference
    Diagonal,    // Width x Width, white with a black diagonal from the top left
};

// What the numbers mean depends on Check: Count is a number of pixels for Pixels, a channel
// difference for Close and a number of rows for Rows. Fields a check does not use stay 0.
struct TKnownDifference {
    const char* File;
    ECheck Check;
    int Width = 0, Height = 0, Count = 0;
    const char* Why = "";
};

// Entries are found by bare file name, without the folder, so samples of the same name in two
// folders would share one entry. The initialisers follow the field order: File, Check, Width,
// Height, Count, Why.
const TKnownDifference KnownDifferences[] = {
    {"rgb24prof2.bmp", ECheck::Close, 0, 0, 9,
     "stored in the colour space of its embedded profile, which swaps red and green and has a gamma of 2.2; "
     "converted to sRGB the colours are the reference's, except that the reference keeps the dark tones at their "
     "gamma-2.2 values (up to 9 levels lighter)"},
    {"gray-sample.jpg", ECheck::Close, 0, 0, 9,
     "its embedded profile is Gray Gamma 2.2; converted to sRGB's tone curve the dark greys come out up to 9 "
     "levels darker than the stored values the reference shows"},
    {"blauesglas_4.rle", ECheck::Pixels, 0, 0, 143,
     "RLE4 runs end one pixel past the right edge; that pixel is dropped, while ImageMagick/GraphicsMagick "
     "(the reference) wrap it into the first pixel of the next row, which that row's data skips"},
    {"badrle.bmp", ECheck::Pixels, 0, 0, 4, "runs past the right edge, as blauesglas_4.rle"},
    {"badrle4.bmp", ECheck::Pixels, 0, 0, 12, "runs past the right edge, as blauesglas_4.rle"},
    {"gif_animation.gif", ECheck::Frame, 30, 30, 0,
     "the first frame (10x10) on its 30x30 logical screen; the reference (ImageMagick/GraphicsMagick) is the "
     "frame alone"},
    {"gif_test_disposal_method.gif", ECheck::Frame, 50, 50, 0,
     "the first frame (20x20) on its 50x50 logical screen; the reference is the frame alone"},
    {"hpredict_packbits.tiff", ECheck::Associated, 0, 0, 0,
     "the file declares associated (premultiplied) alpha; libtiff, Pillow and ImageMagick honour it, the "
     "reference (image-rs) reads the colours as straight"},
    {"miniswhite-1c-1b.g3", ECheck::Diagonal, 1728, 0, 0,
     "the data is a 1728-pixel-wide page with a diagonal line (line k: k white, one black, the rest white), not "
     "the 157x151 picture the manifest pairs it with"},
    {"g3test.g3", ECheck::Rows, 1728, 1101, 181,
     "a fax with transmission errors (126 damaged lines); from line 181 on, fax2tiff (the reference) "
     "resynchronises differently after a damaged line and ends with 1103 lines, ImageMagick and we with 1101"},
    {"pal1huff.g3", ECheck::Mirrored, 0, 0, 0,
     "the Huffman data of the OS/2 bitmap pal1huffmsb.bmp, which stores the bottom row first; as a fax its "
     "first line is the top, so the picture is the reference upside down"},
    {"rgb-gimp-2.8.10.eps", ECheck::Refused, 0, 0, 0,
     "plain EPS without a TIFF preview; the reference is a PostScript rendering, and PostScript is not "
     "interpreted"},
};

// Exact, case-sensitive match. The result points into the static table and so stays valid for the
// whole run; null sends the sample to the ordinary comparison.
const TKnownDifference* FindKnown(const QString& file)
{
    for (const auto& k : KnownDifferences)
        if (file == QLatin1String(k.File))
            return &k;
    return nullptr;
}

QString Failure(const TDifference& d)
{
    return QStringLiteral("%1 pixels differ (max %2), first at %3").arg(d.Pixels).arg(d.MaxChannel).arg(d.Where);
}

// Per folder: the largest channel difference accepted.
int Tolerance(const QString& folder)
{
    // The folder decides, not the compression of the single file: an uncompressed tif sample gets
    // 4 as well, while a fax sample gets 1.
    if (folder == QLatin1String("jpg") || folder == QLatin1String("tif") || folder == QLatin1String("eps"))
        return 4; // IDCT rounding of JPEG data
    return 1;     // 5/6-bit to 8-bit scaling
}

QString ShortName(const QString& folder)
{
    // Fax samples share the TIFF name, so the refusal expected of them is the TIFF one. A folder
    // missing here yields an empty name, so one added to samples_data needs an entry too.
    static const QHash<QString, QString> names{{"bmp", "BMP"}, {"ico", "ICO"}, {"jpg", "JPEG"},
                                               {"gif", "GIF"}, {"png", "PNG"}, {"pnm", "PNM"},
                                               {"tif", "TIFF"}, {"fax", "TIFF"}, {"eps", "EPS"}};
    return names.value(folder);
}

QString ExtensionFor(const QString& folder, const QString& file)
{
    // Files named outside their format's extensions (input.gif87, *.g3) are
    // loaded as their folder's format.
    const QString ext = PictureRegistry::ExtractExtension(file);
    // A registered extension wins over the folder; the folder rules below are only fallbacks.
    if (PictureRegistry::Find(ext))
        return ext;
    if (folder == QLatin1String("fax"))
        return QStringLiteral("fax");
    if (folder == QLatin1String("gif"))
        return QStringLiteral("gif");
    return ext;
}

} // namespace

// samples_data makes a row of each manifest entry and samples loads it. A file listed in
// KnownDifferences is judged by VerifyKnown alone; the others pass on the first reference that
// matches, or on their size when no reference could be read.
class TCorpusCommon : public QObject {
    Q_OBJECT

    static void VerifyKnown(const TKnownDifference& known, const TGraphic* graphic, const QString& error,
                            const QString& invalid, const QStringList& references, int tolerance)
    {
        // Must come before the check of graphic, which is null when the reader has refused the
        // file. If the file loads after all, error is still empty and is compared with the message
        // like that.
        if (known.Check == ECheck::Refused) {
            QCOMPARE(error, invalid);
            return;
        }
        // On failure the macro returns from this helper, so the dereference below is not reached
        // with a null graphic. The caller returns right after the call, so nothing there runs on a
        // failed sample.
        QVERIFY2(graphic, qPrintable(error));
        const QImage actual = Render(*graphic);
        QImage expected;
        // The first reference that can be read is used; unlike in samples(), the later ones are
        // not tried when it does not match.
        for (const QString& reference : references)
            if (expected.isNull())
                expected = ReadReference(reference);
        // Applies to every check but Refused, so even Diagonal, which does not look at the
        // reference, needs a readable one.
        QVERIFY(!expected.isNull());
        switch (known.Check) {
        // Handled before the switch; the case is here so that the switch names every enumerator.
        case ECheck::Refused:
            break;
        case ECheck::Size:
            QCOMPARE(actual.size(), QSize(known.Width, known.Height));
            break;
        case ECheck::Pixels: {
            QCOMPARE(actual.size(), expected.size());
            const TDifference d = Compare(actual, expected, tolerance);
            // The folder's tolerance still decides which pixels count as different; Count limits
            // how many there may be. For blauesglas_4.rle 143 such pixels pass and 144 fail.
            QVERIFY2(d.Pixels <= known.Count, qPrintable(Failure(d)));
            break;
        }
        case ECheck::Close: {
            QCOMPARE(actual.size(), expected.size());
            // Count takes the place of the folder's tolerance here: gray-sample.jpg is compared
            // with 9 instead of 4, and then no pixel may lie beyond it.
            const TDifference d = Compare(actual, expected, known.Count);
            QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
            break;
        }
        case ECheck::Mirrored: {
            QCOMPARE(actual.size(), expected.size());
            // The arguments are horizontal, then vertical: only the order of the rows is reversed,
            // left and right stay.
            const TDifference d = Compare(actual, expected.mirrored(false, true), tolerance);
            QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
            break;
        }
        case ECheck::Associated: {
            QCOMPARE(actual.size(), expected.size());
            QImage premultiplied = expected.convertToFormat(QImage::Format_RGBA8888);
            // Only the label of the format changes, the bytes stay. Converting to the
            // premultiplied format would multiply the colours by alpha instead. A stored 100 with
            // alpha 128 remains 100 and now stands for a straight value of about 199.
            premultiplied.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied);
            const TDifference d = Compare(actual, premultiplied, tolerance);
            QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
            break;
        }
        case ECheck::Frame: {
            QCOMPARE(actual.size(), QSize(known.Width, known.Height));
            // The default QPoint is (0, 0), so this cuts the reference's area out of the top-left
            // corner of the screen.
            const TDifference d = Compare(actual.copy(QRect(QPoint(), expected.size())), expected, tolerance);
            QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
            // For gif_animation.gif the reference covers 10 x 10 of the 30 x 30 pixels, so the
            // other 800 must have alpha 0.
            for (int y = 0; y < actual.height(); ++y)
                for (int x = 0; x < actual.width(); ++x)
                    if (x >= expected.width() || y >= expected.height())
                        QCOMPARE(qAlpha(actual.pixel(x, y)), 0);
            break;
        }
        case ECheck::Rows: {
            QCOMPARE(actual.size(), QSize(known.Width, known.Height));
            // Both pictures are cut to the same rows, since their heights differ: for g3test.g3
            // rows 0 to 180 are compared, and our full height is checked only by the size above.
            const QRect top(0, 0, known.Width, known.Count);
            const TDifference d = Compare(actual.copy(top), expected.copy(top), tolerance);
            QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
            break;
        }
        case ECheck::Diagonal: {
            // The page is square, so Width serves for both sides and the table leaves Height at 0.
            QCOMPARE(actual.size(), QSize(known.Width, known.Width));
            int wrong = 0;
            for (int y = 0; y < actual.height(); ++y) {
                const auto* line = reinterpret_cast<const quint32*>(actual.constScanLine(y));
                // Pixels are read as whole 32-bit words with the bytes in the order red, green,
                // blue, alpha. Opaque black is therefore 00 00 00 FF in memory, and the conversion
                // gives the word with these bytes on either byte order; white is the same both
                // ways. Mismatches are summed, so the test makes one comparison, not one for each
                // of the 2,985,984 pixels.
                for (int x = 0; x < actual.width(); ++x)
                    wrong += line[x] != (x == y ? qToLittleEndian(0xFF000000u) : 0xFFFFFFFFu);
            }
            QCOMPARE(wrong, 0);
            break;
        }
        }
    }

private slots:
    void samples_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("references");
        for (const char* folder : {"bmp", "ico", "jpg", "gif", "png", "pnm", "tif", "fax", "eps"}) {
            for (const auto& row : CorpusSamples(QLatin1String(folder))) {
                QStringList references;
                // The manifest separates references by commas, and blanks around a name are
                // trimmed. An empty field gives an empty list, which later leads to the size
                // check.
                for (const QString& r : row.Reference.split(u',', Qt::SkipEmptyParts))
                    references.append(CorpusDir() + u'/' + row.Format + u'/' + r.trimmed());
                QTest::newRow(qPrintable(row.Format + u'/' + row.File))
                    << row.Format << row.File << row.Variant << row.Note << references;
            }
        }
    }

    void samples()
    {
        // Stands before the file is opened, as a missing corpus would otherwise count as a
        // failure.
        CUBRIX_REQUIRE_CORPUS();
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, variant);
        QFETCH(QString, note);
        QFETCH(QStringList, references);

        QFile f(CorpusDir() + u'/' + folder + u'/' + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const QString extension = ExtensionFor(folder, file);
        const QString invalid = InvalidFormatMessage(ShortName(folder));

        std::unique_ptr<TGraphic> graphic;
        QString error;
        // A refusal is kept as text, because for some samples it is the expected result. Graphic
        // then stays null, and the checks below use that to tell the two outcomes apart.
        try {
            graphic = PictureRegistry::LoadFromData(bytes, extension, f.fileName());
        } catch (const EError& e) {
            error = e.Message();
        }

        // Comes before the rule for bad files, so a listed file must behave exactly as its entry
        // says: badrle.bmp has to load and may not be refused.
        if (const TKnownDifference* known = FindKnown(file)) {
            VerifyKnown(*known, graphic.get(), error, invalid, references, Tolerance(folder));
            return;
        }

        // Only a refusal ends here. A bad file that does load goes on and must match its reference
        // like any other.
        if (note.contains(QLatin1String("bmpsuite bad")) && !graphic) {
            // A bad file may be refused, with the reader's own message.
            QVERIFY2(error == invalid || error.startsWith(QLatin1String("Cannot load image. The picture is too large")),
                     qPrintable(error));
            return;
        }
        QVERIFY2(graphic, qPrintable(error));

        // One reason for each reference that was read but did not match, so that a failure names
        // them all.
        QStringList tried;
        for (const QString& reference : references) {
            const QImage expected = ReadReference(reference);
            if (expected.isNull())
                continue;
            // The sizes are compared first, so that only pictures of equal size reach Compare.
            if (QSize(graphic->Width(), graphic->Height()) != expected.size()) {
                tried << QStringLiteral("%1: size %2x%3, expected %4x%5")
                             .arg(QFileInfo(reference).fileName())
                             .arg(graphic->Width())
                             .arg(graphic->Height())
                             .arg(expected.width())
                             .arg(expected.height());
                continue;
            }
            const TDifference d = Compare(Render(*graphic), expected, Tolerance(folder));
            if (d.Pixels == 0)
                return;
            tried << QStringLiteral("%1: %2 pixels beyond %3 (max %4), first at %5")
                         .arg(QFileInfo(reference).fileName())
                         .arg(d.Pixels)
                         .arg(Tolerance(folder))
                         .arg(d.MaxChannel)
                         .arg(d.Where);
        }
        // Empty here means that no reference was listed or none could be read; in both cases the
        // size check below decides.
        if (!tried.isEmpty())
            QFAIL(qPrintable(tried.join(QLatin1String("; "))));

        // No reference: the size the manifest names (an icon's largest).
        QSize expected;
        auto it = QRegularExpression(QStringLiteral("\\b(\\d+)x(\\d+)\\b")).globalMatch(variant);
        while (it.hasNext()) {
            const auto m = it.next();
            const QSize size(m.captured(1).toInt(), m.captured(2).toInt());
            // A default QSize is invalid, so the first size found is taken. Other folders keep it;
            // for an icon a larger area replaces it: "16x16, 48x48" gives 48x48, as 2304 exceeds
            // 256.
            if (!expected.isValid() || (folder == QLatin1String("ico") && size.width() * size.height() >
                                                                              expected.width() * expected.height()))
                expected = size;
        }
        // When the variant names no size either, it is enough that the sample loaded.
        if (expected.isValid())
            QCOMPARE(QSize(graphic->Width(), graphic->Height()), expected);
    }
};

QTEST_MAIN(TCorpusCommon)
#include "tst_corpus_common.moc"
