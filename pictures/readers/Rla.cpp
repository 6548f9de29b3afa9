// Alias/Wavefront RLA pictures (rla, rpf): the first image of the file, its
// colour channels (RGB, or one grey channel) and first matte channel.
//
// Layout, all big-endian: a 740-byte header; one 32-bit file offset per
// scanline of the active window, the bottom scanline first; each scanline
// holds its colour channels, then its matte channels, then auxiliary channels
// (skipped), each as a 16-bit length and that many bytes of run-length data.
// A run starts with a signed count: n >= 0 repeats the next byte n + 1 times,
// n < 0 copies the next -n bytes.
//
// Samples of more than 8 bits (10-bit samples are kept in two bytes, 16 and
// 32 bits in two and four) are split into byte planes, most significant plane
// first, each plane the width of the scanline. Floating-point channels (type
// 4) are stored without run-length coding, as big-endian floats after the
// length. Samples are scaled to 8 bits from their own bit count.
//
// The colour of a picture with a matte is normally premultiplied by it
// (renderer output) and the picture keeps it premultiplied. Colour above its
// matte cannot be premultiplied: a file holding such colour (some writers can
// store straight colour) is read as straight colour instead.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("RLA");

constexpr int HeaderSize = 740;
constexpr int TypeFloat = 4;

// How one group of channels (colour or matte) stores its samples.
struct TSampleFormat {
    bool Float = false;
    int Bits = 8;
    int Bytes = 1; // per sample

    // The least number of bytes a channel record of a scanline can take.
    std::uint64_t FewestRecordBytes(std::int64_t width) const
    {
        const std::uint64_t plain = std::uint64_t(width) * Bytes;
        return 2 + (Float ? plain : 2 * ((plain + 127) / 128));
    }
};

TSampleFormat SampleFormat(const TByteReader& r, int type, int bits)
{
    TSampleFormat f;
    if (bits == 0) // files before the bit counts were recorded hold bytes
        bits = 8;
    if (type == TypeFloat) {
        if (bits != 32)
            r.Fail();
        f.Float = true;
    } else if (type < 0 || type > 2 || bits < 1 || bits > 32) {
        r.Fail();
    }
    f.Bits = bits;
    f.Bytes = (bits + 7) / 8;
    return f;
}

// Reads one channel record of a scanline as 8-bit samples into out.
class TChannelDecoder {
public:
    TChannelDecoder(const TSampleFormat& format, int width) : FFormat(format), FWidth(width)
    {
        FPlanes.resize(std::size_t(width) * format.Bytes);
        const std::uint64_t top = format.Bits == 32 ? 0xFFFFFFFFull : (1ull << format.Bits) - 1;
        FMax = top;
    }

    void Read(TByteReader& r, std::uint8_t* out)
    {
        const std::uint16_t length = r.U16BE();
        const QByteArrayView record = r.Bytes(length);
        const auto* src = reinterpret_cast<const std::uint8_t*>(record.data());
        const std::size_t n = std::size_t(FWidth);
        if (FFormat.Float) {
            if (record.size() < qsizetype(n * 4))
                r.Fail();
            for (std::size_t x = 0; x < n; ++x) {
                const float f = FloatBE(src + 4 * x);
                out[x] = !(f > 0.0f) ? 0 : f >= 1.0f ? 255 : static_cast<std::uint8_t>(f * 255.0f + 0.5f);
            }
            return;
        }
        if (FFormat.Bits == 8) {
            if (!Decoders::UnpackRuns(src, length, out, n, Decoders::ERunCoding::Rla))
                r.Fail();
            return;
        }
        if (!Decoders::UnpackRuns(src, length, FPlanes.data(), FPlanes.size(), Decoders::ERunCoding::Rla))
            r.Fail();
        const std::uint8_t* planes = FPlanes.data();
        for (std::size_t x = 0; x < n; ++x) {
            std::uint64_t v = 0;
            for (int b = 0; b < FFormat.Bytes; ++b)
                v = (v << 8) | planes[b * n + x];
            v = std::min(v, FMax); // bits above the sample's own are damage
            out[x] = static_cast<std::uint8_t>((v * 255 + FMax / 2) / FMax);
        }
    }

private:
    TSampleFormat FFormat;
    int FWidth;
    std::uint64_t FMax = 255;
    std::vector<std::uint8_t> FPlanes;
};

} // namespace

std::unique_ptr<TGraphic> Readers::ReadRla(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    if (!r.Has(HeaderSize))
        r.Fail();
    r.Seek(8); // the full window only places the picture
    const int activeLeft = r.I16BE();
    const int activeRight = r.I16BE();
    const int activeBottom = r.I16BE();
    const int activeTop = r.I16BE();
    r.Skip(2); // frame number
    const int colourType = r.I16BE();
    const int colourChannels = r.I16BE();
    const int matteChannels = r.I16BE();
    const int auxChannels = r.I16BE();
    r.Seek(658);
    const int colourBits = r.I16BE();
    const int matteType = r.I16BE();
    const int matteBits = r.I16BE();

    const std::int64_t width = std::int64_t(activeRight) - activeLeft + 1;
    const std::int64_t height = std::int64_t(activeTop) - activeBottom + 1;
    if (colourChannels < 0 || matteChannels < 0 || auxChannels < 0 || colourChannels + matteChannels == 0)
        r.Fail();
    const bool rgb = colourChannels >= 3;
    const bool matte = matteChannels > 0 && colourChannels > 0;
    const TSampleFormat colourFormat = SampleFormat(r, colourType, colourBits);
    const TSampleFormat matteFormat = matteChannels > 0 ? SampleFormat(r, matteType, matteBits) : colourFormat;
    CheckPictureSize(FormatName, width, height, 4);

    // The scanline table, and enough data after it for every scanline's
    // records at the best compression the coding allows: a small file cannot
    // claim a picture it does not hold.
    r.Seek(HeaderSize);
    if (!r.Has(std::uint64_t(height) * 4))
        r.Fail();
    const std::uint64_t tableEnd = HeaderSize + std::uint64_t(height) * 4;
    const std::uint64_t fewestScanline = std::uint64_t(colourChannels) * colourFormat.FewestRecordBytes(width) +
                                         std::uint64_t(matteChannels) * matteFormat.FewestRecordBytes(width);
    if (fewestScanline * std::uint64_t(height) > r.Size() - tableEnd)
        r.Fail();

    const QImage::Format format = matte ? QImage::Format_ARGB32_Premultiplied
                                  : rgb ? QImage::Format_RGB32
                                        : QImage::Format_Grayscale8;
    QImage image = AllocatePicture(FormatName, width, height, format);

    const int w = static_cast<int>(width);
    TChannelDecoder colourDecoder(colourFormat, w);
    TChannelDecoder matteDecoder(matteFormat, w);
    std::array<std::vector<std::uint8_t>, 4> samples;
    for (auto& s : samples)
        s.resize(std::size_t(w));
    const int used = colourChannels == 0 ? 0 : rgb ? 3 : 1;
    int worstAbove = 0; // how far colour rises above its matte
    for (std::int64_t i = 0; i < height; ++i) {
        r.Seek(HeaderSize + std::uint64_t(i) * 4);
        const std::uint32_t offset = r.U32BE();
        if (offset < tableEnd)
            r.Fail();
        r.Seek(offset);
        for (int c = 0; c < used; ++c)
            colourDecoder.Read(r, samples[c].data());
        if (colourChannels == 0) {
            matteDecoder.Read(r, samples[0].data()); // a lone matte shows as grey
        } else if (matte) {
            for (int c = used; c < colourChannels; ++c) // unused colour channels
                r.Skip(r.U16BE());
            matteDecoder.Read(r, samples[3].data());
        }

        uchar* line = image.scanLine(static_cast<int>(height - 1 - i)); // bottom scanline first
        if (format == QImage::Format_Grayscale8) {
            std::memcpy(line, samples[0].data(), std::size_t(w));
            continue;
        }
        auto* out = reinterpret_cast<QRgb*>(line);
        const std::uint8_t* red = samples[0].data();
        const std::uint8_t* green = samples[rgb ? 1 : 0].data();
        const std::uint8_t* blue = samples[rgb ? 2 : 0].data();
        if (!matte) {
            for (int x = 0; x < w; ++x)
                out[x] = 0xFF000000u | (QRgb(red[x]) << 16) | (QRgb(green[x]) << 8) | blue[x];
            continue;
        }
        const std::uint8_t* alpha = samples[3].data();
        int above = 0;
        for (int x = 0; x < w; ++x) {
            const int a = alpha[x];
            above = std::max({above, red[x] - a, green[x] - a, blue[x] - a});
            out[x] = (QRgb(a) << 24) | (QRgb(red[x]) << 16) | (QRgb(green[x]) << 8) | blue[x];
        }
        worstAbove = std::max(worstAbove, above);
    }
    if (worstAbove > 1) { // one step is rounding
        image.reinterpretAsFormat(QImage::Format_ARGB32);
    } else if (worstAbove == 1) {
        // Premultiplied colour a rounding step above its matte: clamped so
        // the picture is valid premultiplied data.
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const QRgb p = line[x];
                const int a = qAlpha(p);
                if (qRed(p) > a || qGreen(p) > a || qBlue(p) > a)
                    line[x] = qRgba(std::min(qRed(p), a), std::min(qGreen(p), a), std::min(qBlue(p), a), a);
            }
        }
    }
    return std::make_unique<TRasterGraphic>(std::move(image));
}
