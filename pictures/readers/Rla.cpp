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
            if (!Decoders::UnpackRuns(src, length, out, n, Decoders::TRunCoding::Rla))
                r.Fail();
            return;
        }
        if (!Decoders::UnpackRuns(src, length, FPlanes.data(), FPlanes.size(), Decoders::TRunCoding::Rla))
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

// The 740-byte header: the active window and the channels.
struct THeader {
    std::int64_t Width, Height;
    int ColourChannels, MatteChannels;
    TSampleFormat Colour, Matte;

    bool Rgb() const { return ColourChannels >= 3; }
    bool HasMatte() const { return MatteChannels > 0 && ColourChannels > 0; } // a lone matte is grey
    int ColourUsed() const { return ColourChannels == 0 ? 0 : Rgb() ? 3 : 1; }
    QImage::Format Format() const
    {
        return HasMatte() ? QImage::Format_ARGB32_Premultiplied
               : Rgb()    ? QImage::Format_RGB32
                          : QImage::Format_Grayscale8;
    }
};

THeader ReadHeader(TByteReader& r)
{
    if (!r.Has(HeaderSize))
        r.Fail();
    r.Seek(8); // the full window only places the picture
    const int activeLeft = r.I16BE();
    const int activeRight = r.I16BE();
    const int activeBottom = r.I16BE();
    const int activeTop = r.I16BE();
    r.Skip(2); // frame number
    const int colourType = r.I16BE();
    THeader h;
    h.ColourChannels = r.I16BE();
    h.MatteChannels = r.I16BE();
    const int auxChannels = r.I16BE();
    r.Seek(658);
    const int colourBits = r.I16BE();
    const int matteType = r.I16BE();
    const int matteBits = r.I16BE();

    h.Width = std::int64_t(activeRight) - activeLeft + 1;
    h.Height = std::int64_t(activeTop) - activeBottom + 1;
    if (h.ColourChannels < 0 || h.MatteChannels < 0 || auxChannels < 0 || h.ColourChannels + h.MatteChannels == 0)
        r.Fail();
    h.Colour = SampleFormat(r, colourType, colourBits);
    h.Matte = h.MatteChannels > 0 ? SampleFormat(r, matteType, matteBits) : h.Colour;
    return h;
}

// The scanline table, and enough data after it for every scanline's
// records at the best compression the coding allows: a small file cannot
// claim a picture it does not hold. Returns where the table ends.
std::uint64_t CheckDataFills(TByteReader& r, const THeader& h)
{
    r.Seek(HeaderSize);
    if (!r.Has(std::uint64_t(h.Height) * 4))
        r.Fail();
    const std::uint64_t tableEnd = HeaderSize + std::uint64_t(h.Height) * 4;
    const std::uint64_t fewestScanline = std::uint64_t(h.ColourChannels) * h.Colour.FewestRecordBytes(h.Width) +
                                         std::uint64_t(h.MatteChannels) * h.Matte.FewestRecordBytes(h.Width);
    if (fewestScanline * std::uint64_t(h.Height) > r.Size() - tableEnd)
        r.Fail();
    return tableEnd;
}

// One scanline's channels as 8-bit samples: red, green, blue and matte
// (grey in red alone, and a lone matte too).
class TScanlineDecoder {
public:
    explicit TScanlineDecoder(const THeader& h)
        : FHeader(h), FColour(h.Colour, int(h.Width)), FMatte(h.Matte, int(h.Width))
    {
        for (auto& s : FSamples)
            s.resize(std::size_t(h.Width));
    }

    void Read(TByteReader& r)
    {
        const int used = FHeader.ColourUsed();
        for (int c = 0; c < used; ++c)
            FColour.Read(r, FSamples[c].data());
        if (FHeader.ColourChannels == 0) {
            FMatte.Read(r, FSamples[0].data());
        } else if (FHeader.HasMatte()) {
            for (int c = used; c < FHeader.ColourChannels; ++c) // unused colour channels
                r.Skip(r.U16BE());
            FMatte.Read(r, FSamples[3].data());
        }
    }

    const std::uint8_t* Red() const { return FSamples[0].data(); }
    const std::uint8_t* Green() const { return FSamples[FHeader.Rgb() ? 1 : 0].data(); }
    const std::uint8_t* Blue() const { return FSamples[FHeader.Rgb() ? 2 : 0].data(); }
    const std::uint8_t* Matte() const { return FSamples[3].data(); }

private:
    const THeader& FHeader;
    TChannelDecoder FColour, FMatte;
    std::array<std::vector<std::uint8_t>, 4> FSamples;
};

// One decoded scanline into the picture's line; how far its colour rises
// above its matte.
int ConvertScanline(const THeader& h, const TScanlineDecoder& s, uchar* line)
{
    const int w = static_cast<int>(h.Width);
    if (h.Format() == QImage::Format_Grayscale8) {
        std::memcpy(line, s.Red(), std::size_t(w));
        return 0;
    }
    auto* out = reinterpret_cast<QRgb*>(line);
    const std::uint8_t* red = s.Red();
    const std::uint8_t* green = s.Green();
    const std::uint8_t* blue = s.Blue();
    if (!h.HasMatte()) {
        for (int x = 0; x < w; ++x)
            out[x] = 0xFF000000u | (QRgb(red[x]) << 16) | (QRgb(green[x]) << 8) | blue[x];
        return 0;
    }
    const std::uint8_t* alpha = s.Matte();
    int above = 0;
    for (int x = 0; x < w; ++x) {
        const int a = alpha[x];
        above = std::max({above, red[x] - a, green[x] - a, blue[x] - a});
        out[x] = (QRgb(a) << 24) | (QRgb(red[x]) << 16) | (QRgb(green[x]) << 8) | blue[x];
    }
    return above;
}

// Decodes the scanlines, the bottom one first, into the picture; how far
// colour rises above its matte anywhere.
int DecodeScanlines(TByteReader& r, const THeader& h, std::uint64_t tableEnd, QImage& image)
{
    TScanlineDecoder decoder(h);
    int worstAbove = 0;
    for (std::int64_t i = 0; i < h.Height; ++i) {
        r.Seek(HeaderSize + std::uint64_t(i) * 4);
        const std::uint32_t offset = r.U32BE();
        if (offset < tableEnd)
            r.Fail();
        r.Seek(offset);
        decoder.Read(r);
        uchar* line = image.scanLine(static_cast<int>(h.Height - 1 - i));
        worstAbove = std::max(worstAbove, ConvertScanline(h, decoder, line));
    }
    return worstAbove;
}

// Colour more than a rounding step above its matte is straight colour;
// premultiplied colour one step above it is clamped, so the picture is valid
// premultiplied data.
void SettleMatte(QImage& image, int worstAbove)
{
    if (worstAbove > 1) {
        image.reinterpretAsFormat(QImage::Format_ARGB32);
        return;
    }
    if (worstAbove == 0)
        return;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (qRed(p) > a || qGreen(p) > a || qBlue(p) > a)
                line[x] = qRgba(std::min(qRed(p), a), std::min(qGreen(p), a), std::min(qBlue(p), a), a);
        }
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadRla(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const THeader h = ReadHeader(r);
    CheckPictureSize(FormatName, h.Width, h.Height, 4);
    const std::uint64_t tableEnd = CheckDataFills(r, h);

    QImage image = AllocatePicture(FormatName, h.Width, h.Height, h.Format());
    SettleMatte(image, DecodeScanlines(r, h, tableEnd, image));
    return std::make_unique<TRasterGraphic>(std::move(image));
}
