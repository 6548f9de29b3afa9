// Conformance of every reader with the picture corpus (../shared/corpus),
// driven by its MANIFEST.tsv: every sample is loaded through the registry as
// a slot loads it and compared with its reference rendering (any of the
// references the manifest lists) at its folder's tolerance; a sample without
// a reference must load at the size the manifest gives. Where our result
// legitimately differs, or the corpus has no reference to compare with, a row
// of KnownDifferences says what is checked instead, and why. bmpsuite's
// "bad" files may instead be refused with the reader's own message. Skipped
// when the corpus is absent.
#include "ReaderTestUtil.h"

#include <QRegularExpression>
#include <QSet>
#include <QtEndian>
#include <array>
#include <optional>

using namespace ReaderTest;

namespace {

// The corpus folders: the format's short name in its errors, and the largest
// channel difference from a reference that is accepted.
struct TFolder {
    const char* Name;
    const char* Format;
    int Tolerance;
};

const TFolder Folders[] = {
    {"bmp", "BMP", 1}, // 5/6-bit to 8-bit scaling
    {"ico", "ICO", 1},
    {"gif", "GIF", 1},
    {"png", "PNG", 1},
    {"pnm", "PNM", 1},
    {"fax", "TIFF", 1},
    {"jpg", "JPEG", 4}, // IDCT rounding of JPEG data
    {"tif", "TIFF", 4},
    {"eps", "EPS", 4},
    {"tga", "TGA", 2}, // the rounding of the decoders that made the references
    {"pcx", "PCX", 2},
    {"sgi", "SGI", 2},
    {"psd", "PSD", 1},
    {"rla", "RLA", 1},
    {"cut", "Dr. Halo", 0},
    {"cel", "Autodesk", 0},
    {"pcd", "PCD", 0},
    {"psp", "PSP", 0},
    {"wmf", "WMF", 0},
    {"emf", "EMF", 0},
};

const TFolder& FolderOf(const QString& name)
{
    for (const TFolder& f : Folders)
        if (name == QLatin1String(f.Name))
            return f;
    qFatal("corpus folder %s has no row in Folders", qPrintable(name));
}

// What is checked where our result legitimately differs from the reference,
// or where there is none.
enum class TCheck {
    Refused,      // the reader's own error
    Pixels,       // matches the reference except for at most Count pixels
    Close,        // every channel within Count of the reference
    Mirrored,     // matches the reference turned upside down
    Associated,   // matches the reference with its colours read as premultiplied
    Frame,        // the reference is the first frame alone: it matches our top-left
                  // corner, the rest of our (Width x Height) screen is transparent
    Rows,         // Width x Height; the first Count rows match the reference
    Diagonal,     // Width x Width, white with a black diagonal from the top left
    Colours,      // the colours match the reference with the alpha set aside
    Unmanaged,    // without its colour profile it matches the reference; with it, not
    GreyRamp,     // the reference put through the grey ramp of the indexes used matches exactly
    StoredPixels, // Animator 1: the pixels the file stores; Animator Pro: its palette's colours
    HalvedBase,   // the smaller picture stored beside the Base agrees with the Base halved
    SameAsFirst,  // the same picture as the version 3 file stored uncompressed, exactly
    Thumbnail,    // the merged picture matches the JPEG thumbnail the file holds
    Layers,       // as Thumbnail, and the layers composed match the merged picture
    Drawn,        // loads and draws; compared with its reference by the metafile suite
};

struct TKnownDifference {
    const char* Folder;
    const char* File; // null: every sample of the folder
    TCheck Check;
    int Width = 0, Height = 0, Count = 0;
    const char* Why = "";
};

const TKnownDifference KnownDifferences[] = {
    {"bmp", "rgb24prof2.bmp", TCheck::Close, 0, 0, 9,
     "stored in the colour space of its embedded profile, which swaps red and green and has a gamma of 2.2; "
     "converted to sRGB the colours are the reference's, except that the reference keeps the dark tones at their "
     "gamma-2.2 values (up to 9 levels lighter)"},
    {"jpg", "gray-sample.jpg", TCheck::Close, 0, 0, 9,
     "its embedded profile is Gray Gamma 2.2; converted to sRGB's tone curve the dark greys come out up to 9 "
     "levels darker than the stored values the reference shows"},
    {"bmp", "blauesglas_4.rle", TCheck::Pixels, 0, 0, 143,
     "RLE4 runs end one pixel past the right edge; that pixel is dropped, while ImageMagick/GraphicsMagick "
     "(the reference) wrap it into the first pixel of the next row, which that row's data skips"},
    {"bmp", "badrle.bmp", TCheck::Pixels, 0, 0, 4, "runs past the right edge, as blauesglas_4.rle"},
    {"bmp", "badrle4.bmp", TCheck::Pixels, 0, 0, 12, "runs past the right edge, as blauesglas_4.rle"},
    {"gif", "gif_animation.gif", TCheck::Frame, 30, 30, 0,
     "the first frame (10x10) on its 30x30 logical screen; the reference (ImageMagick/GraphicsMagick) is the "
     "frame alone"},
    {"gif", "gif_test_disposal_method.gif", TCheck::Frame, 50, 50, 0,
     "the first frame (20x20) on its 50x50 logical screen; the reference is the frame alone"},
    {"tif", "hpredict_packbits.tiff", TCheck::Associated, 0, 0, 0,
     "the file declares associated (premultiplied) alpha; libtiff, Pillow and ImageMagick honour it, the "
     "reference (image-rs) reads the colours as straight"},
    {"fax", "miniswhite-1c-1b.g3", TCheck::Diagonal, 1728, 0, 0,
     "the data is a 1728-pixel-wide page with a diagonal line (line k: k white, one black, the rest white), not "
     "the 157x151 picture the manifest pairs it with"},
    {"fax", "g3test.g3", TCheck::Rows, 1728, 1101, 181,
     "a fax with transmission errors (126 damaged lines); from line 181 on, fax2tiff (the reference) "
     "resynchronises differently after a damaged line and ends with 1103 lines, ImageMagick and we with 1101"},
    {"fax", "pal1huff.g3", TCheck::Mirrored, 0, 0, 0,
     "the Huffman data of the OS/2 bitmap pal1huffmsb.bmp, which stores the bottom row first; as a fax its "
     "first line is the top, so the picture is the reference upside down"},
    {"eps", "rgb-gimp-2.8.10.eps", TCheck::Refused, 0, 0, 0,
     "plain EPS without a TIFF preview; the reference is a PostScript rendering, and PostScript is not "
     "interpreted"},
    {"tga", "utc32.tga", TCheck::Colours, 0, 0, 0,
     "extension area attributes type 2: the alpha field holds undefined data, so the picture is opaque; the "
     "reference shows it invisible"},
    {"tga", "CTC32.TGA", TCheck::Colours, 0, 0, 0, "extension area attributes type 2, as utc32.tga"},
    {"tga", "FLAG_B32.TGA", TCheck::Colours, 0, 0, 0,
     "the descriptor declares no attribute bits, so the fourth byte is not alpha; the reference takes it as alpha"},
    {"tga", "FLAG_T32.TGA", TCheck::Colours, 0, 0, 0, "no attribute bits declared, as FLAG_B32.TGA"},
    {"tga", "b5-attrib.tga", TCheck::Colours, 0, 0, 0,
     "the descriptor declares one attribute bit, which is the alpha; the reference ignores it"},
    {"tga", "rgba.tga", TCheck::Colours, 0, 0, 0,
     "four attribute bits declared in an 8-bit alpha byte: the byte is the alpha; the reference keeps only its "
     "high four bits"},
    {"pcx", "01r_00.pcx", TCheck::Refused, 0, 0, 0,
     "the header says 8 bits per pixel, 88 pixels wide, yet a line holds 12 bytes: the header is damaged (a "
     "fuzzed copy of a 1-bit picture)"},
    {"psd", "8bit-grayscale.psd", TCheck::Unmanaged, 0, 0, 0,
     "the reference shows the stored values: its decoder does not apply the embedded profile (Dot Gain 20 %)"},
    {"psd", "16bit_grayscale.psd", TCheck::Unmanaged, 0, 0, 0, "as 8bit-grayscale.psd (Gray Gamma 2.2)"},
    {"psd", "cmyk8_testcard.psd", TCheck::Unmanaged, 0, 0, 0, "as 8bit-grayscale.psd (Coated FOGRA27)"},
    {"psd", "testcard_graya8.psd", TCheck::Unmanaged, 0, 0, 0, "as 8bit-grayscale.psd (Dot Gain 20 %)"},
    {"cut", nullptr, TCheck::GreyRamp, 0, 0, 0,
     "no palette file: the reader spreads a grey ramp over the indexes used, the references show each index as "
     "the grey of the same value"},
    {"cel", nullptr, TCheck::StoredPixels, 0, 0, 0,
     "no reference: Animator 1 pixels are stored plainly, so they are checked one by one against the file's "
     "bytes; an Animator Pro frame must show several colours, all set by its first palette chunk"},
    {"pcd", nullptr, TCheck::HalvedBase, 0, 0, 0,
     "no reference: the Base/4 picture, stored separately in the same file, must agree with the Base halved (the "
     "sample differs by 2.5 levels on average, 2.7 % of the samples by more than 24, at sharp edges)"},
    {"psp", "PSP_Uncompressed.psp", TCheck::SameAsFirst, 0, 0, 0,
     "no reference: the three version 3 files hold one picture in three compressions"},
    {"psp", "PSP_RLE.psp", TCheck::SameAsFirst, 0, 0, 0, "as PSP_Uncompressed.psp"},
    {"psp", "PSP_LZ77.psp", TCheck::SameAsFirst, 0, 0, 0, "as PSP_Uncompressed.psp"},
    {"psp", "CurveMethods.pspimage", TCheck::Layers, 0, 0, 0,
     "no reference: the merged picture must match the JPEG thumbnail the file also holds, and its layers need no "
     "effect this reader leaves out, so composed they must match the merged picture"},
    {"psp", "MaskStarShapes.pspimage", TCheck::Thumbnail, 0, 0, 0,
     "no reference: the merged picture must match the JPEG thumbnail the file also holds"},
    {"psp", "AllButtons.pspimage", TCheck::Thumbnail, 0, 0, 0, "as MaskStarShapes.pspimage"},
    {"psp", "CalibrationInterpolation.pspimage", TCheck::Thumbnail, 0, 0, 0, "as MaskStarShapes.pspimage"},
    {"emf", "drawing.emf", TCheck::Drawn, 0, 0, 0,
     "the reference is a GDI rendering: edges, placement and text differ by a pixel here and there, which the "
     "metafile suite's comparison allows for (corpusReferences)"},
    {"emf", "fulltest.emf", TCheck::Drawn, 0, 0, 0, "a GDI+ rendering, as drawing.emf"},
    {"wmf", "fulltest.wmf", TCheck::Drawn, 0, 0, 0, "a GDI+ rendering, as drawing.emf"},
    {"wmf", "drawing.wmf", TCheck::Drawn, 0, 0, 0,
     "its circle lies partly outside the box of its placeable header, which we draw (clipped) as the picture; "
     "the reference was made through a conversion that frames the circle"},
};

bool NeedsReference(TCheck check)
{
    switch (check) {
    case TCheck::Pixels:
    case TCheck::Close:
    case TCheck::Mirrored:
    case TCheck::Associated:
    case TCheck::Frame:
    case TCheck::Rows:
    case TCheck::Diagonal:
    case TCheck::Colours:
    case TCheck::Unmanaged:
    case TCheck::GreyRamp:
        return true;
    default:
        return false;
    }
}

const TKnownDifference* FindKnown(const QString& folder, const QString& file)
{
    for (const auto& k : KnownDifferences)
        if (folder == QLatin1String(k.Folder) && (!k.File || file == QLatin1String(k.File)))
            return &k;
    return nullptr;
}

QString Failure(const TDifference& d)
{
    return QStringLiteral("%1 pixels differ (max %2), first at %3").arg(d.Pixels).arg(d.MaxChannel).arg(d.Where);
}

void VerifyClose(const QImage& actual, const QImage& expected, int tolerance)
{
    QCOMPARE(actual.size(), expected.size());
    const TDifference d = Compare(actual, expected, tolerance);
    QVERIFY2(d.Pixels == 0, qPrintable(Failure(d)));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The extension a sample is loaded with: its own where the registry knows it,
// else its folder's (input.gif87, *.g3, *.pspimage).
QString ExtensionFor(const QString& folder, const QString& file)
{
    const QString ext = PictureRegistry::ExtractExtension(file);
    return PictureRegistry::Find(ext) ? ext : folder;
}

// The size the manifest's variant names: the first, or an icon's largest.
QSize VariantSize(const QString& folder, const QString& variant)
{
    QSize size;
    auto it = QRegularExpression(QStringLiteral("(?<!\\w)([1-9]\\d*)x(\\d+)\\b")).globalMatch(variant);
    while (it.hasNext()) {
        const auto m = it.next();
        const QSize found(m.captured(1).toInt(), m.captured(2).toInt());
        if (!size.isValid() ||
            (folder == QLatin1String("ico") && found.width() * found.height() > size.width() * size.height()))
            size = found;
    }
    return size;
}

// --- the checks of the known differences without a reference ----------------------

// Animator 1: every pixel is the palette colour of the index the file stores.
// Animator Pro: several colours, each set by the first frame's palette chunk.
void VerifyStoredPixels(const QImage& image, const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint16>(d) == 0x9119) {
        auto s = [](int v) { return (v * 255 + 31) / 63; };
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int i = d[32 + 768 + y * image.width() + x];
                QCOMPARE(image.pixel(x, y), qRgb(s(d[32 + 3 * i]), s(d[33 + 3 * i]), s(d[34 + 3 * i])));
            }
        return;
    }
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() >= 2, qPrintable(QString::number(colours.size())));
    const quint32 frame = qFromLittleEndian<quint32>(d + 80);
    QCOMPARE(qFromLittleEndian<quint16>(d + frame + 4), quint16(0xF1FA));
    QSet<QRgb> palette;
    quint32 at = frame + 16;
    for (int c = 0; c < qFromLittleEndian<quint16>(d + frame + 6); ++c) {
        if (qFromLittleEndian<quint16>(d + at + 4) == 4) {
            QCOMPARE(qFromLittleEndian<quint16>(d + at + 6), quint16(1)); // one packet
            const int first = d[at + 8], count = d[at + 9] ? d[at + 9] : 256;
            QCOMPARE(first, 0);
            for (int i = 0; i < count; ++i)
                palette.insert(qRgb(d[at + 10 + 3 * i], d[at + 11 + 3 * i], d[at + 12 + 3 * i]));
        }
        at += qFromLittleEndian<quint32>(d + at);
    }
    QVERIFY(!palette.isEmpty());
    for (QRgb c : colours)
        QVERIFY(palette.contains(c));
}

// Photo CD: the Base/4 picture, read from the file cut off before the Base,
// agrees with the Base halved.
void VerifyHalvedBase(const QImage& base, const QByteArray& bytes)
{
    constexpr int Sector = 2048;
    QCOMPARE(base.size(), QSize(768, 512));
    const QImage quarter = Held(*LoadBytes(bytes.left(96 * Sector), QStringLiteral("pcd")));
    QCOMPARE(quarter.size(), QSize(384, 256));
    double total = 0;
    qint64 far = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 384; ++x) {
            const QRgb q = quarter.pixel(x, y);
            const QRgb a = base.pixel(2 * x, 2 * y), b = base.pixel(2 * x + 1, 2 * y), c = base.pixel(2 * x, 2 * y + 1),
                       d = base.pixel(2 * x + 1, 2 * y + 1);
            using TChannel = int (*)(QRgb);
            for (TChannel channel : std::array<TChannel, 3>{qRed, qGreen, qBlue}) {
                const double mean = (channel(a) + channel(b) + channel(c) + channel(d)) / 4.0;
                const double diff = std::abs(mean - channel(q));
                total += diff;
                far += diff > 24;
            }
        }
    const double meanDifference = total / (384 * 256 * 3);
    QVERIFY2(meanDifference < 5, qPrintable(QString::number(meanDifference)));
    QVERIFY2(far < 384 * 256 * 3 / 20, qPrintable(QString::number(far)));
}

// The merged picture against the JPEG thumbnail of the composite bank: a
// mean difference below 4 levels.
void VerifyThumbnail(const QImage& image, const QByteArray& bytes)
{
    QByteArray jpeg;
    for (const TPspBlock& b : PspMainBlocks(bytes)) {
        if (b.Id != 16)
            continue;
        const QByteArray bank = bytes.mid(b.At + 10, b.Size - 10);
        const qsizetype at = bank.indexOf(QByteArray("~BK\0\x12\0", 6));
        QVERIFY(at >= 0);
        const char* j = bank.constData() + at + 10;
        jpeg = bank.mid(at + 10 + qFromLittleEndian<quint32>(j), qFromLittleEndian<quint32>(j + 4));
    }
    const QImage thumbnail = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!thumbnail.isNull());
    const QImage scaled = image.scaled(thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0;
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x) {
            const QRgb a = scaled.pixel(x, y), b = thumbnail.pixel(x, y);
            total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    const double mean = total / (3.0 * thumbnail.width() * thumbnail.height());
    QVERIFY2(mean < 4, qPrintable(QString::number(mean)));
}

// The file without its composite image bank: the layers composed.
QByteArray LayersOnly(const QByteArray& bytes)
{
    QByteArray layers = bytes.left(36);
    for (const TPspBlock& b : PspMainBlocks(bytes))
        if (b.Id != 16)
            layers += bytes.mid(b.At, b.Size);
    return layers;
}

// --- the checks of the known differences with a reference ---------------------------

// The colours of a picture or reference with the alpha set aside (colours of
// transparent pixels kept).
QImage Opaque(const QImage& image)
{
    QImage copy = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < copy.height(); ++y) {
        uchar* p = copy.scanLine(y);
        for (int x = 0; x < copy.width(); ++x)
            p[4 * x + 3] = 255;
    }
    return copy;
}

// A Photoshop document with its colour profile resource (0x040F) renamed to
// an id no reader knows.
QByteArray WithoutProfile(QByteArray psd)
{
    const auto u32 = [&psd](qsizetype at) { return qFromBigEndian<quint32>(psd.constData() + at); };
    qsizetype at = 26 + 4 + u32(26);
    const qsizetype end = at + 4 + u32(at);
    for (at += 4; at + 12 <= end;) {
        const int nameLength = quint8(psd[at + 6]);
        const qsizetype sizeAt = at + 7 + nameLength + ((nameLength + 1) & 1);
        if (psd[at + 4] == 0x04 && psd[at + 5] == 0x0F)
            psd[at + 5] = char(0xFF);
        at = sizeAt + 4 + u32(sizeAt) + (u32(sizeAt) & 1);
    }
    return psd;
}

// The reference's grey of each index, put through the grey ramp the reader
// spreads over the indexes used.
QImage ThroughGreyRamp(QImage reference)
{
    int largest = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb c = reference.pixel(x, y);
            if (qRed(c) != qGreen(c) || qRed(c) != qBlue(c))
                return QImage(); // not grey
            largest = std::max(largest, qRed(c));
        }
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const int index = qRed(reference.pixel(x, y));
            const int v = largest ? (index * 255 + largest / 2) / largest : 0;
            reference.setPixel(x, y, qRgb(v, v, v));
        }
    return reference;
}

} // namespace

class TCorpus : public QObject {
    Q_OBJECT

    // A sample under test.
    struct TSample {
        QString Folder, Path, Variant;
        QByteArray Bytes;
        int Tolerance;
    };

    static void VerifyWithoutReference(const TKnownDifference& known, const TGraphic& graphic, const TSample& s)
    {
        const QImage image = Held(graphic);
        switch (known.Check) {
        case TCheck::StoredPixels:
            VerifyStoredPixels(image, s.Bytes);
            break;
        case TCheck::HalvedBase:
            VerifyHalvedBase(image, s.Bytes);
            break;
        case TCheck::SameAsFirst: {
            const QString first = QFileInfo(s.Path).dir().filePath(QStringLiteral("PSP_Uncompressed.psp"));
            VerifyClose(Render(graphic), Render(*LoadBytes(ReadAll(first), QStringLiteral("psp"))), 0);
            break;
        }
        case TCheck::Thumbnail:
        case TCheck::Layers:
            VerifyThumbnail(image, s.Bytes);
            if (known.Check == TCheck::Layers)
                VerifyClose(Render(*LoadBytes(LayersOnly(s.Bytes), QStringLiteral("psp"))), Render(graphic), 2);
            break;
        case TCheck::Drawn: {
            QImage canvas(std::min(graphic.Width(), 400), std::min(graphic.Height(), 400),
                          QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            graphic.Draw(painter, canvas.rect());
            break;
        }
        default:
            QFAIL("a check that needs a reference, for a sample without one");
        }
    }

    static void VerifyWithReference(const TKnownDifference& known, const TGraphic& graphic, const TSample& s,
                                    const QImage& expected)
    {
        const QImage actual = Render(graphic);
        switch (known.Check) {
        case TCheck::Pixels: {
            QCOMPARE(actual.size(), expected.size());
            const TDifference d = Compare(actual, expected, s.Tolerance);
            QVERIFY2(d.Pixels <= known.Count, qPrintable(Failure(d)));
            break;
        }
        case TCheck::Close:
            VerifyClose(actual, expected, known.Count);
            break;
        case TCheck::Mirrored:
            VerifyClose(actual, expected.mirrored(false, true), s.Tolerance);
            break;
        case TCheck::Associated: {
            QImage premultiplied = expected.convertToFormat(QImage::Format_RGBA8888);
            premultiplied.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied);
            VerifyClose(actual, premultiplied, s.Tolerance);
            break;
        }
        case TCheck::Frame:
            QCOMPARE(actual.size(), QSize(known.Width, known.Height));
            VerifyClose(actual.copy(QRect(QPoint(), expected.size())), expected, s.Tolerance);
            for (int y = 0; y < actual.height(); ++y)
                for (int x = 0; x < actual.width(); ++x)
                    if (x >= expected.width() || y >= expected.height())
                        QCOMPARE(qAlpha(actual.pixel(x, y)), 0);
            break;
        case TCheck::Rows: {
            QCOMPARE(actual.size(), QSize(known.Width, known.Height));
            const QRect top(0, 0, known.Width, known.Count);
            VerifyClose(actual.copy(top), expected.copy(top), s.Tolerance);
            break;
        }
        case TCheck::Diagonal: {
            QCOMPARE(actual.size(), QSize(known.Width, known.Width));
            int wrong = 0;
            for (int y = 0; y < actual.height(); ++y) {
                const auto* line = reinterpret_cast<const quint32*>(actual.constScanLine(y));
                for (int x = 0; x < actual.width(); ++x)
                    wrong += line[x] != (x == y ? qToLittleEndian(0xFF000000u) : 0xFFFFFFFFu);
            }
            QCOMPARE(wrong, 0);
            break;
        }
        case TCheck::Colours:
            VerifyClose(Opaque(Held(graphic)), Opaque(expected), s.Tolerance);
            break;
        case TCheck::Unmanaged:
            VerifyClose(Render(*LoadBytes(WithoutProfile(s.Bytes), QStringLiteral("psd"))), expected, s.Tolerance);
            QVERIFY(Compare(actual, expected, s.Tolerance).Pixels > 0);
            break;
        case TCheck::GreyRamp: {
            const QImage ramp = ThroughGreyRamp(expected.convertToFormat(QImage::Format_RGB32));
            QVERIFY2(!ramp.isNull(), "the reference is not grey");
            VerifyClose(actual, ramp.convertToFormat(QImage::Format_RGBA8888), 0);
            break;
        }
        default:
            QFAIL("a check without a reference, for a sample with one");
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
        if (CorpusDir().isEmpty())
            QTest::newRow("no corpus") << QString() << QString() << QString() << QString() << QStringList();
        for (const TFolder& folder : Folders) {
            for (const auto& row : CorpusSamples(QLatin1String(folder.Name))) {
                QStringList references;
                for (const QString& r : row.Reference.split(u',', Qt::SkipEmptyParts))
                    references.append(CorpusDir() + u'/' + row.Format + u'/' + r.trimmed());
                QTest::newRow(qPrintable(row.Format + u'/' + row.File))
                    << row.Format << row.File << row.Variant << row.Note << references;
            }
        }
    }

    void samples()
    {
        CUBRIX_REQUIRE_CORPUS();
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, variant);
        QFETCH(QString, note);
        QFETCH(QStringList, references);

        TSample s{folder, CorpusDir() + u'/' + folder + u'/' + file, variant, {}, FolderOf(folder).Tolerance};
        s.Bytes = ReadAll(s.Path);
        QVERIFY(!s.Bytes.isEmpty());
        const QString invalid = InvalidFormatMessage(QLatin1String(FolderOf(folder).Format));
        std::unique_ptr<TGraphic> graphic;
        QString error;
        try {
            graphic = PictureRegistry::LoadFromData(s.Bytes, ExtensionFor(folder, file), s.Path);
        } catch (const EError& e) {
            error = e.Message();
        }

        const TKnownDifference* known = FindKnown(folder, file);
        if (known && known->Check == TCheck::Refused) {
            QCOMPARE(error, invalid);
            return;
        }
        if (note.contains(QLatin1String("bmpsuite bad")) && !graphic) {
            // A bad file may be refused, with the reader's own message.
            QVERIFY2(error == invalid || error.startsWith(QLatin1String("Cannot load image. The picture is too large")),
                     qPrintable(error));
            return;
        }
        QVERIFY2(graphic, qPrintable(error));
        QVERIFY(graphic->Width() > 0 && graphic->Height() > 0);

        if (known && NeedsReference(known->Check)) {
            QImage expected;
            for (const QString& reference : references)
                if (expected.isNull())
                    expected = ReadReference(reference);
            QVERIFY2(!expected.isNull(), "no reference could be read");
            VerifyWithReference(*known, *graphic, s, expected);
            return;
        }
        if (!known) {
            if (const auto outcome = AgainstReferences(*graphic, references, s.Tolerance)) {
                QVERIFY2(outcome->isEmpty(), qPrintable(*outcome));
                return;
            }
        }
        // No reference to compare with: the size the manifest names, and
        // what the known difference checks instead.
        const QSize size = VariantSize(folder, variant);
        if (size.isValid())
            QCOMPARE(QSize(graphic->Width(), graphic->Height()), size);
        if (known)
            VerifyWithoutReference(*known, *graphic, s);
    }

private:
    // Compares with the references the manifest lists: empty when one
    // matches, what differs when none does; nothing when none can be read.
    static std::optional<QString> AgainstReferences(const TGraphic& graphic, const QStringList& references,
                                                    int tolerance)
    {
        QStringList tried;
        for (const QString& reference : references) {
            const QImage expected = ReadReference(reference);
            if (expected.isNull())
                continue;
            if (QSize(graphic.Width(), graphic.Height()) != expected.size()) {
                tried << QStringLiteral("%1: size %2x%3, expected %4x%5")
                             .arg(QFileInfo(reference).fileName())
                             .arg(graphic.Width())
                             .arg(graphic.Height())
                             .arg(expected.width())
                             .arg(expected.height());
                continue;
            }
            const TDifference d = Compare(Render(graphic), expected, tolerance);
            if (d.Pixels == 0)
                return QString();
            tried << QStringLiteral("%1: %2 pixels beyond %3 (max %4), first at %5")
                         .arg(QFileInfo(reference).fileName())
                         .arg(d.Pixels)
                         .arg(tolerance)
                         .arg(d.MaxChannel)
                         .arg(d.Where);
        }
        if (tried.isEmpty())
            return std::nullopt;
        return tried.join(QLatin1String("; "));
    }
};

QTEST_MAIN(TCorpus)
#include "tst_corpus.moc"
