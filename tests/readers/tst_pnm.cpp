// The portable map reader (ppm, pgm, pbm): plain and raw, 16-bit and odd
// maximum values, comments, cut-off and damaged files, hostile sizes.
#include "ReaderTestUtil.h"

using namespace ReaderTest;

namespace {

// The portable map reader to the checks every reader passes
// (CUBRIX_READER_CHECKS).
namespace Checks {

const TFormat Format{QStringLiteral("ppm"), QStringLiteral("PNM")};

// The last number may be cut to a shorter one; anything shorter is refused.
void Truncations()
{
    // The twelve samples are all needed, so a cut that loses even the last one leaves the picture
    // incomplete.
    const QByteArray full("P3\n# colours\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n");
    // Dropping three bytes leaves the final 255 as 2, still a valid sample; dropping a fourth
    // leaves eleven samples.
    QTest::newRow("plain colour") << full << int(full.size() - 3);
}

void Oversize()
{
    // Held at 4 bytes a pixel, 16384 x 16384 is exactly 1 GiB; the extra column adds 65536 bytes.
    QTest::newRow("P6 16385 x 16384") << QByteArray("P6 16385 16384 255\n") << TooLargeMessage(16385, 16384);
    // Each side fits a signed 32-bit integer but their product, 4 * 10^18, does not, so the size
    // check has to work in wider arithmetic.
    QTest::newRow("P4 2000000000 x 2000000000") << QByteArray("P4 2000000000 2000000000\n")
                                                << TooLargeMessage(2000000000, 2000000000);
    // Within the limit, but the data is not there: refused before allocating.
    QTest::newRow("P5 30000 x 30000, no data") << QByteArray("P5 30000 30000 255\n") << Format.Invalid();
    // The 900 million samples need at least a digit each, so the few bytes present already rule
    // the picture out.
    QTest::newRow("P2 30000 x 30000, little data") << QByteArray("P2 30000 30000 255 1 2 3 4") << Format.Invalid();
}

TFixture Extensions()
{
    // The length is given because the samples contain zero bytes, at which a plain C string would
    // end: 11 bytes of header and 6 of samples make 17.
    return {QByteArray("P6 2 1 255\n\xFF\x00\x00\x00\x00\xFF", 17), Expected(2, 1, {qRgb(255, 0, 0), qRgb(0, 0, 255)})};
}

// Every kind at 1 x 1, 1 x 9 and 9 x 1 with one or two bytes a sample,
// as short as the format allows: one blank after the header, plain
// samples one blank apart (bitmap digits run together), no blank after
// the last.
void Smallest()
{
    for (const QSize size : SmallestSizes())
        for (int kind = 1; kind <= 6; ++kind)
            for (const int maximum : {255, 65535}) {
                // Kinds 1 to 3 are plain and 4 to 6 raw, in the same order of types: kind 5 gives
                // (5 - 1) % 3 + 1 = 2, grey.
                const int type = (kind - 1) % 3 + 1; // 1 bitmap, 2 grey, 3 colour
                // A bitmap has no maximum in its header, so a second pass would only repeat the
                // same file.
                if (type == 1 && maximum != 255)
                    continue;
                const bool plain = kind <= 3;
                QByteArray b = QStringLiteral("P%1 %2 %3").arg(kind).arg(size.width()).arg(size.height()).toLatin1();
                if (type != 1)
                    b += ' ' + QByteArray::number(maximum);
                // Exactly one blank ends the header; in a raw file a second would be read as the
                // first sample byte.
                b += '\n';
                QByteArray samples;
                for (int y = 0; y < size.height(); ++y) {
                    const qsizetype line = samples.size(); // where a raw bitmap's line starts
                    // Raw bitmap rows start on a byte boundary: a width of 9 takes two bytes, the
                    // last 7 bits unused. The zeros let the loop below set bits with OR.
                    if (type == 1 && !plain)
                        samples.append(QByteArray((size.width() + 7) / 8, '\0'));
                    for (int x = 0; x < size.width(); ++x)
                        for (int c = 0; c < (type == 3 ? 3 : 1); ++c) {
                            // For 65535 the factor is 257, which repeats the byte: 128 becomes
                            // 32896, or 0x8080, and scales back to exactly 128. Channel c takes
                            // its level from row y + c, which has to agree with the LevelColour
                            // expected below.
                            const int v = type == 1 ? Level(x, y, 2) : Level(x, y + c, 256) * (maximum / 255);
                            if (type == 1 && !plain)
                                samples[line + x / 8] = char(samples[line + x / 8] | v << (7 - x % 8));
                            else if (plain)
                                samples += (samples.isEmpty() || type == 1 ? "" : " ") + QByteArray::number(v);
                            else if (maximum > 255)
                                samples.append(char(v >> 8)).append(char(v));
                            else
                                samples.append(char(v));
                        }
                }
                QTest::newRow(SmallName(QStringLiteral("P%1, maximum %2").arg(kind).arg(type == 1 ? 1 : maximum), size))
                    << b + samples << Expected(size, [type](int x, int y) {
                           // In a bitmap a 1 is black and a 0 white, the reverse of a grey sample.
                           if (type == 1)
                               return Level(x, y, 2) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                           const int v = Level(x, y, 256);
                           return type == 2 ? qRgb(v, v, v) : LevelColour(x, y);
                       });
            }
}

} // namespace Checks

} // namespace

class TPnm : public QObject {
    Q_OBJECT

private slots:
    CUBRIX_READER_CHECKS(Checks, truncations, oversize, extensions, smallest,
                         LEFT_OUT(progress, "the portable map reader reports no progress"))

    void variants_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage::Format>("held");
        QTest::addColumn<QList<QRgb>>("pixels"); // row by row
        const QRgb w = qRgb(255, 255, 255), k = qRgb(0, 0, 0);
        QTest::newRow("P1") << QByteArray("P1\n# comment\n3 2\n1 0 1\n0 1 0\n") << QImage::Format_Mono
                            << QList<QRgb>{k, w, k, w, k, w};
        // Each digit is a pixel of its own here, where a grey or colour map would read 101010 as
        // one number.
        QTest::newRow("P1 digits run together") << QByteArray("P1 3 2 101010") << QImage::Format_Mono
                                                << QList<QRgb>{k, w, k, w, k, w};
        // 0xA0 is 10100000, so pixels 0 and 2 are black; 0x40 is 01000000, so pixel 9 is black and
        // the last six bits are padding.
        QTest::newRow("P4") << QByteArray("P4\n10 1\n\xA0\x40", 10) << QImage::Format_Mono
                            << QList<QRgb>{k, w, k, w, w, w, w, w, w, k};
        QTest::newRow("P2 maximum 15") << QByteArray("P2 2 1 15 0 15") << QImage::Format_Grayscale8
                                       << QList<QRgb>{k, w};
        // 2048 * 255 / 4095 is 127.5 and a little more, so 128 requires rounding rather than
        // truncation. The comment between two samples must count as blank space.
        QTest::newRow("P2 maximum 4095, comment in the data")
            << QByteArray("P2 3 1 4095 0 # dark\n 2048 4095") << QImage::Format_Grayscale8
            << QList<QRgb>{k, qRgb(128, 128, 128), w};
        QTest::newRow("P5") << QByteArray("P5 2 1 255\n\x00\x80", 13) << QImage::Format_Grayscale8
                            << QList<QRgb>{k, qRgb(128, 128, 128)};
        // Samples are two bytes, high byte first: 0x8000 is 32768, which scales to just over 127.5
        // and rounds to 128.
        QTest::newRow("P5 16-bit") << QByteArray("P5 2 1 65535\n\x80\x00\xFF\xFF", 17) << QImage::Format_Grayscale8
                                   << QList<QRgb>{qRgb(128, 128, 128), w};
        QTest::newRow("P3") << QByteArray("P3\n2 1\n255\n255 0 0  0 0 255\n") << QImage::Format_RGB32
                            << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 0, 255)};
        // A tab serves as the single blank after the header, and the first sample follows at once.
        QTest::newRow("P6") << QByteArray("P6 1 2 255\t\xFF\x00\x00\x00\xFF\x00", 17) << QImage::Format_RGB32
                            << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0)};
        // Any maximum above 255 means two bytes a sample, even one far below 65535. 0x03E8 is
        // 1000, full red, and 0x01F4 is 500, half of the maximum, which gives 127.5 and rounds up
        // to 128.
        QTest::newRow("P6 16-bit") << QByteArray("P6 1 1 1000\n\x03\xE8\x01\xF4\x00\x00", 18) << QImage::Format_RGB32
                                   << QList<QRgb>{qRgb(255, 128, 0)};
        // 250 out of 100 is held at white instead of wrapping round or being refused.
        QTest::newRow("value past the maximum") << QByteArray("P2 1 1 100 250") << QImage::Format_Grayscale8
                                                << QList<QRgb>{w};
        QTest::newRow("trailing data") << QByteArray("P5 1 1 255\n\x40 more", 17) << QImage::Format_Grayscale8
                                       << QList<QRgb>{qRgb(64, 64, 64)};
    }

    void variants()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QImage::Format, held);
        QFETCH(QList<QRgb>, pixels);
        const QImage image = Rendered(bytes, Checks::Format.Extension);
        QVERIFY(!image.isNull());
        QCOMPARE(Held(bytes, Checks::Format.Extension).format(), held);
        // Checked before the loop, which turns the list index into a column by remainder and a row
        // by division.
        QCOMPARE(qsizetype(image.width()) * image.height(), pixels.size());
        for (int i = 0; i < pixels.size(); ++i)
            QCOMPARE(image.pixel(i % image.width(), i / image.width()), pixels[i]);
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("P7") << QByteArray("P7 1 1 255\n\x00", 12);
        QTest::newRow("no size") << QByteArray("P5\n# only a comment");
        QTest::newRow("letters for the width") << QByteArray("P5 x 1 255\n\x00", 12);
        // Samples are scaled by dividing by the maximum, so zero cannot be accepted.
        QTest::newRow("maximum 0") << QByteArray("P5 1 1 0\n\x00", 10);
        // One more than two bytes can express. Two data bytes are supplied, so the maximum, not
        // missing data, is the cause of the refusal.
        QTest::newRow("maximum 65536") << QByteArray("P5 1 1 65536\n\x00\x00", 15);
        QTest::newRow("width 0") << QByteArray("P5 0 1 255\n", 11);
        // Four pixels of three samples need 12 bytes and 11 are present, the closest possible
        // miss.
        QTest::newRow("raw data short") << QByteArray("P6 2 2 255\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 22);
        QTest::newRow("raw 16-bit data short") << QByteArray("P5 2 1 65535\n\x01\x02\x03", 16);
        QTest::newRow("plain data short") << QByteArray("P2 2 2 255 1 2 3");
        QTest::newRow("plain bitmap digit 2") << QByteArray("P1 2 1 1 2");
        QTest::newRow("plain sample not a number") << QByteArray("P3 1 1 255 1 x 3");
        // A zero byte stands where the blank should be; it does not count as one, so the header
        // never ends properly.
        QTest::newRow("no blank after the header") << QByteArray("P5 1 1 255\x00", 11);
        // The width must be rejected as a number, not wrapped to a smaller one; the expected error
        // is the invalid file message, not the one for size.
        QTest::newRow("width past 32 bits") << QByteArray("P5 99999999999 1 255\n");
    }

    void damaged()
    {
        QFETCH(QByteArray, bytes);
        // Loaded as pgm whatever kind the bytes announce, while the message expected is still the
        // one built from Format.
        QCOMPARE(LoadError(bytes, QStringLiteral("pgm")), Checks::Format.Invalid());
    }
};

QTEST_MAIN(TPnm)
#include "tst_pnm.moc"
