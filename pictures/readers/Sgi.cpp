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

} // namespace

std::unique_ptr<TGraphic> Readers::ReadSgi(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    if (r.U16BE() != 474)
        r.Fail();
    const std::uint8_t storage = r.U8();
    const int bytesPerSample = r.U8();
    const int dimension = r.U16BE();
    const int xSize = r.U16BE();
    int ySize = r.U16BE();
    int zSize = r.U16BE();
    r.Seek(104);
    const std::uint32_t colourMap = r.U32BE();
    r.Seek(HeaderSize);

    if (storage > 1 || (bytesPerSample != 1 && bytesPerSample != 2))
        r.Fail();
    // Colour-map values 1 to 3 are the obsolete dithered and screen formats
    // and colour maps, which hold no ordinary picture.
    if (colourMap >= 1 && colourMap <= 3)
        r.Fail();
    switch (dimension) {
    case 1: // a single row of one channel
        ySize = 1;
        zSize = 1;
        break;
    case 2: // rows of one channel
        zSize = 1;
        break;
    case 3:
        break;
    default:
        r.Fail();
    }
    if (xSize == 0 || ySize == 0 || zSize == 0)
        r.Fail();
    const int channels = std::min(zSize, 4);
    const QImage::Format format = channels == 1   ? QImage::Format_Grayscale8
                                  : channels == 3 ? QImage::Format_RGB32
                                                  : QImage::Format_ARGB32;
    CheckPictureSize(FormatName, xSize, ySize, channels == 1 ? 1 : 4);

    const auto* data = reinterpret_cast<const std::uint8_t*>(ctx.Data.data());
    const std::size_t size = static_cast<std::size_t>(ctx.Data.size());
    const std::size_t rowBytes = std::size_t(xSize) * bytesPerSample;
    // Where each row of each channel starts (index channel * ySize + row).
    std::vector<std::size_t> starts(std::size_t(channels) * ySize);
    if (storage == 0) {
        // Verbatim: all rows of the channels read must be present.
        if (std::uint64_t(rowBytes) * ySize * channels > r.Remaining())
            r.Fail();
        for (std::size_t i = 0; i < starts.size(); ++i)
            starts[i] = HeaderSize + i * rowBytes;
    } else {
        // The offset table holds ySize * zSize entries, then as many lengths,
        // which are not needed: a row ends when it is full.
        const std::uint64_t entries = std::uint64_t(ySize) * zSize;
        if (entries * 8 > r.Remaining())
            r.Fail();
        for (std::size_t i = 0; i < starts.size(); ++i) {
            starts[i] = r.U32BE();
            const bool ok = bytesPerSample == 1 ? DecodeRow<1>(data, size, starts[i], xSize, nullptr)
                                                : DecodeRow<2>(data, size, starts[i], xSize, nullptr);
            if (!ok)
                r.Fail();
        }
    }

    QImage image = AllocatePicture(FormatName, xSize, ySize, format);
    // One row of each channel as 8-bit samples.
    std::vector<std::uint8_t> buffer(std::size_t(channels) * xSize);
    const std::uint8_t* sample[4] = {};
    for (int y = 0; y < ySize; ++y) {
        for (int c = 0; c < channels; ++c) {
            const std::size_t start = starts[std::size_t(c) * ySize + y];
            std::uint8_t* row = buffer.data() + std::size_t(c) * xSize;
            sample[c] = row;
            if (storage == 0) {
                if (bytesPerSample == 1) {
                    sample[c] = data + start;
                } else {
                    for (int x = 0; x < xSize; ++x)
                        row[x] = data[start + 2 * std::size_t(x)];
                }
            } else if (bytesPerSample == 1) {
                DecodeRow<1>(data, size, start, xSize, row); // checked above
            } else {
                DecodeRow<2>(data, size, start, xSize, row);
            }
        }
        uchar* out = image.scanLine(ySize - 1 - y);
        auto* px = reinterpret_cast<QRgb*>(out);
        switch (channels) {
        case 1:
            std::memcpy(out, sample[0], std::size_t(xSize));
            break;
        case 2:
            for (int x = 0; x < xSize; ++x) {
                const std::uint32_t g = sample[0][x];
                px[x] = (std::uint32_t(sample[1][x]) << 24) | (g << 16) | (g << 8) | g;
            }
            break;
        case 3:
            for (int x = 0; x < xSize; ++x)
                px[x] = 0xFF000000u | (std::uint32_t(sample[0][x]) << 16) | (std::uint32_t(sample[1][x]) << 8) |
                        sample[2][x];
            break;
        default:
            for (int x = 0; x < xSize; ++x)
                px[x] = (std::uint32_t(sample[3][x]) << 24) | (std::uint32_t(sample[0][x]) << 16) |
                        (std::uint32_t(sample[1][x]) << 8) | sample[2][x];
            break;
        }
    }
    return std::make_unique<TRasterGraphic>(std::move(image));
}
