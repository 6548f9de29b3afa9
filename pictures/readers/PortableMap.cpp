// Netpbm portable maps (ppm, pgm, pbm): plain (P1-P3) and raw (P4-P6), any
// maximum value up to 65535, samples scaled to 8 bits. Bitmaps are held as 1
// bit per pixel, grey maps as 8-bit grey, pixel maps as RGB.
//
// Written here rather than taken from Qt's reader, which refuses plain
// bitmaps whose digits are not separated by blanks.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <cstring>

namespace {

const QString FormatName = QStringLiteral("PNM");

bool IsBlank(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Plain text: blanks and comments (from '#' to the end of the line) between
// tokens.
class TText {
public:
    explicit TText(TByteReader& r) : FR(r) {}

    void SkipBlanks()
    {
        while (!FR.AtEnd()) {
            const std::uint8_t c = FR.Data()[FR.Pos()];
            if (c == '#') {
                while (!FR.AtEnd() && FR.Data()[FR.Pos()] != '\n' && FR.Data()[FR.Pos()] != '\r')
                    FR.Skip(1);
            } else if (IsBlank(c)) {
                FR.Skip(1);
            } else {
                return;
            }
        }
    }

    // A decimal number; values past `limit` are an error.
    std::int64_t Number(std::int64_t limit)
    {
        SkipBlanks();
        std::int64_t value = 0;
        int digits = 0;
        while (!FR.AtEnd()) {
            const std::uint8_t c = FR.Data()[FR.Pos()];
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
            if (value > limit)
                FR.Fail();
            FR.Skip(1);
            ++digits;
        }
        if (digits == 0)
            FR.Fail();
        return value;
    }

    // One plain-bitmap digit: '0' or '1', blanks optional.
    int Bit()
    {
        SkipBlanks();
        const std::uint8_t c = FR.U8();
        if (c != '0' && c != '1')
            FR.Fail();
        return c - '0';
    }

private:
    TByteReader& FR;
};

int Scale(std::int64_t value, std::int64_t maxValue)
{
    if (value >= maxValue)
        return 255;
    return static_cast<int>((value * 255 + maxValue / 2) / maxValue);
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadPortableMap(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    if (r.U8() != 'P')
        r.Fail();
    const int kind = r.U8() - '0';
    if (kind < 1 || kind > 6)
        r.Fail();
    const bool plain = kind <= 3;
    const int type = plain ? kind : kind - 3; // 1 bitmap, 2 grey, 3 colour
    TText text(r);
    const std::int64_t w = text.Number(0x7FFFFFFF);
    const std::int64_t h = text.Number(0x7FFFFFFF);
    const std::int64_t maxValue = type == 1 ? 1 : text.Number(65535);
    if (maxValue < 1)
        r.Fail();
    const QImage::Format pixelFormat = type == 1   ? QImage::Format_Mono
                                       : type == 2 ? QImage::Format_Grayscale8
                                                   : QImage::Format_RGB32;
    CheckPictureSize(FormatName, w, h, type == 3 ? 4 : 1);
    const std::int64_t channels = type == 3 ? 3 : 1;
    const std::int64_t sampleBytes = maxValue > 255 ? 2 : 1;

    if (!plain) {
        // Exactly one blank ends the header; the raster must be there in full.
        if (!IsBlank(r.U8()))
            r.Fail();
        // (The size check keeps w x h within 2^30, so nothing overflows.)
        const std::int64_t rowBytes = type == 1 ? (w + 7) / 8 : w * channels * sampleBytes;
        if (rowBytes * h > std::int64_t(r.Remaining()))
            r.Fail();
    } else {
        // At least one character per bitmap pixel, two per other sample.
        const std::int64_t samples = w * h * channels;
        if ((type == 1 ? samples : 2 * samples - 1) > std::int64_t(r.Remaining()))
            r.Fail();
    }

    QImage image = AllocatePicture(FormatName, w, h, pixelFormat);
    if (type == 1)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)}); // 1 is black
    const int width = static_cast<int>(w);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        if (type == 1) {
            if (plain) {
                std::memset(line, 0, static_cast<std::size_t>((width + 7) / 8));
                for (int x = 0; x < width; ++x)
                    if (text.Bit())
                        line[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
            } else {
                const std::size_t n = static_cast<std::size_t>((width + 7) / 8);
                std::memcpy(line, r.Bytes(n).data(), n);
            }
            continue;
        }
        auto sample = [&]() -> int {
            std::int64_t v;
            if (plain) {
                v = text.Number(INT32_MAX);
            } else if (sampleBytes == 2) {
                v = r.U16BE();
            } else {
                v = r.U8();
            }
            return Scale(v, maxValue);
        };
        if (type == 2) {
            for (int x = 0; x < width; ++x)
                line[x] = static_cast<uchar>(sample());
        } else {
            auto* rgb = reinterpret_cast<QRgb*>(line);
            for (int x = 0; x < width; ++x) {
                const int red = sample(), green = sample(), blue = sample();
                rgb[x] = qRgb(red, green, blue);
            }
        }
    }
    return std::make_unique<TRasterGraphic>(std::move(image));
}
