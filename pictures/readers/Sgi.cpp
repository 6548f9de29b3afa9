// SGI image reader (sgi, rgb, rgba, bw).
//
// Verbatim or run-length encoded, 1 or 2 bytes per channel, 1 to 4 channels
// (grey, grey and alpha, RGB, RGBA; channels past the fourth are ignored),
// rows stored bottom-up, each channel's rows after the other's. Two-byte
// channels keep their high byte; the header's minimum and maximum pixel
// values are informative and not applied.
//
// A run-length encoded file has a table of row offsets; rows may share data.
// Every row of every channel is checked to decode to exactly one row of
// pixels before the picture is allocated.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("SGI");

constexpr std::size_t HeaderSize = 512;

// Decodes one run-length encoded row of count samples of Width bytes (1 or
// 2) starting at data[start]; with out null it only checks the row. Two-byte
// samples are reduced to their high byte. Returns false when the row does not
// decode to exactly count samples within the data.
template <int Width>
bool DecodeRow(const std::uint8_t* data, std::size_t size, std::size_t start, std::size_t count,
               std::uint8_t* out)
{
    if (start >= size)
        return false;
    const std::uint8_t* p = data + start;
    const std::uint8_t* const end = data + size;
    std::size_t x = 0;
    while (x < count) {
        if (end - p < Width)
            return false;
        const unsigned head = p[Width - 1]; // the low byte holds the packet header
        p += Width;
        const std::size_t n = head & 0x7F;
        if (n == 0 || n > count - x)
            return false; // the row ends early, or runs past its width
        if (head & 0x80) {
            if (std::size_t(end - p) < n * Width)
                return false;
            if (out) {
                if (Width == 1) {
                    std::memcpy(out + x, p, n);
                } else {
                    for (std::size_t i = 0; i < n; ++i)
                        out[x + i] = p[2 * i];
                }
            }
            p += n * Width;
        } else {
            if (end - p < Width)
                return false;
            if (out)
                std::memset(out + x, p[0], n);
            p += Width;
        }
        x += n;
    }
    return true;
}

// DecodeRow for the file's sample width.
bool DecodeRleRow(QByteArrayView data, int bytesPerSample, std::size_t start, std::size_t count, std::uint8_t* out)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t size = static_cast<std::size_t>(data.size());
    return bytesPerSample == 1 ? DecodeRow<1>(bytes, size, start, count, out)
                               : DecodeRow<2>(bytes, size, start, count, out);
}

// The 512-byte header.
struct THeader {
    std::uint8_t Storage; // 0 verbatim, 1 run-length encoded
    int BytesPerSample;
    int Width, Height, Depth; // Depth: the channels stored

    bool Rle() const { return Storage == 1; }
    int Channels() const { return std::min(Depth, 4); } // the channels read
};

THeader ReadHeader(TByteReader& r)
{
    if (r.U16BE() != 474)
        r.Fail();
    THeader h;
    h.Storage = r.U8();
    h.BytesPerSample = r.U8();
    const int dimension = r.U16BE();
    h.Width = r.U16BE();
    h.Height = r.U16BE();
    h.Depth = r.U16BE();
    r.Seek(104);
    const std::uint32_t colourMap = r.U32BE();
    r.Seek(HeaderSize);

    if (h.Storage > 1 || (h.BytesPerSample != 1 && h.BytesPerSample != 2))
        r.Fail();
    // Colour-map values 1 to 3 are the obsolete dithered and screen formats
    // and colour maps, which hold no ordinary picture.
    if (colourMap >= 1 && colourMap <= 3)
        r.Fail();
    switch (dimension) {
    case 1: // a single row of one channel
        h.Height = 1;
        h.Depth = 1;
        break;
    case 2: // rows of one channel
        h.Depth = 1;
        break;
    case 3:
        break;
    default:
        r.Fail();
    }
    if (h.Width == 0 || h.Height == 0 || h.Depth == 0)
        r.Fail();
    return h;
}

// Where each row of each channel read starts (index channel * Height +
// row), every row checked to be in the data and, run-length encoded, to
// decode to exactly one row of pixels.
std::vector<std::size_t> RowStarts(TByteReader& r, const THeader& h, QByteArrayView data)
{
    std::vector<std::size_t> starts(std::size_t(h.Channels()) * h.Height);
    if (!h.Rle()) {
        // Verbatim: all rows of the channels read must be present.
        const std::size_t rowBytes = std::size_t(h.Width) * h.BytesPerSample;
        if (std::uint64_t(rowBytes) * h.Height * h.Channels() > r.Remaining())
            r.Fail();
        for (std::size_t i = 0; i < starts.size(); ++i)
            starts[i] = HeaderSize + i * rowBytes;
        return starts;
    }
    // The offset table holds Height * Depth entries, then as many lengths,
    // which are not needed: a row ends when it is full.
    const std::uint64_t entries = std::uint64_t(h.Height) * h.Depth;
    if (entries * 8 > r.Remaining())
        r.Fail();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        starts[i] = r.U32BE();
        if (!DecodeRleRow(data, h.BytesPerSample, starts[i], h.Width, nullptr))
            r.Fail();
    }
    return starts;
}

// One row of each channel as 8-bit samples into the picture's scan line.
void ConvertRow(int channels, const std::uint8_t* const* sample, uchar* out, int width)
{
    auto* px = reinterpret_cast<QRgb*>(out);
    switch (channels) {
    case 1:
        std::memcpy(out, sample[0], std::size_t(width));
        break;
    case 2:
        for (int x = 0; x < width; ++x) {
            const std::uint32_t g = sample[0][x];
            px[x] = (std::uint32_t(sample[1][x]) << 24) | (g << 16) | (g << 8) | g;
        }
        break;
    case 3:
        for (int x = 0; x < width; ++x)
            px[x] = 0xFF000000u | (std::uint32_t(sample[0][x]) << 16) | (std::uint32_t(sample[1][x]) << 8) |
                    sample[2][x];
        break;
    default:
        for (int x = 0; x < width; ++x)
            px[x] = (std::uint32_t(sample[3][x]) << 24) | (std::uint32_t(sample[0][x]) << 16) |
                    (std::uint32_t(sample[1][x]) << 8) | sample[2][x];
        break;
    }
}

// Decodes the rows, bottom-up as the file stores them, into the picture.
void DecodeRows(const THeader& h, const std::vector<std::size_t>& starts, QByteArrayView data, QImage& image)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const int width = h.Width, height = h.Height, channels = h.Channels();
    // One row of each channel as 8-bit samples.
    std::vector<std::uint8_t> buffer(std::size_t(channels) * width);
    const std::uint8_t* sample[4] = {};
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < channels; ++c) {
            const std::size_t start = starts[std::size_t(c) * height + y];
            std::uint8_t* row = buffer.data() + std::size_t(c) * width;
            sample[c] = row;
            if (h.Rle()) {
                DecodeRleRow(data, h.BytesPerSample, start, width, row); // checked by RowStarts
            } else if (h.BytesPerSample == 1) {
                sample[c] = bytes + start;
            } else {
                for (int x = 0; x < width; ++x)
                    row[x] = bytes[start + 2 * std::size_t(x)];
            }
        }
        ConvertRow(channels, sample, image.scanLine(height - 1 - y), width);
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadSgi(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const THeader h = ReadHeader(r);
    const int channels = h.Channels();
    const QImage::Format format = channels == 1   ? QImage::Format_Grayscale8
                                  : channels == 3 ? QImage::Format_RGB32
                                                  : QImage::Format_ARGB32;
    // A picture over the size limit is refused first; then every row must
    // be in the data before the picture is allocated.
    CheckPictureSize(FormatName, h.Width, h.Height, channels == 1 ? 1 : 4);
    const std::vector<std::size_t> starts = RowStarts(r, h, ctx.Data);

    QImage image = AllocatePicture(FormatName, h.Width, h.Height, format);
    DecodeRows(h, starts, ctx.Data, image);
    return std::make_unique<TRasterGraphic>(std::move(image));
}
