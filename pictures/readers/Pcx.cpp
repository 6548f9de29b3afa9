// ZSoft Paintbrush reader (pcx, pcc, and scr: Word 5.x screen captures).
//
// Header versions 0 to 5, run-length encoded or uncompressed. Pixel layouts:
//  - 1 bit, 1 plane: black and white;
//  - 1 bit in 2 to 4 planes (EGA), 2 or 4 bits in 1 plane (CGA, 16-colour):
//    indices into the 16-colour palette in the header;
//  - 8 bits, 1 plane: indices into the 256-colour palette at the end of the
//    file (marker byte 12 then 768 bytes), grey levels when there is none;
//  - 8 bits in 3 planes (red, green, blue) or 4 planes (and alpha);
//  - 24 bits in 1 plane: blue, green, red interleaved.
// Each scan line holds bytesPerLine bytes per plane, planes one after the
// other. Runs may continue from one line into the next.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("PCX");

constexpr std::size_t HeaderSize = 128;
constexpr std::size_t EndPaletteSize = 769; // marker byte and 256 RGB triples

enum class TLayout {
    BlackWhite, // 1 bit, 1 plane
    Planar,     // 1 bit, 2-4 planes: index bit p from plane p
    Packed,     // 2 or 4 bits, 1 plane
    Index8,     // 8 bits, 1 plane, palette at the end
    Grey8,      // 8 bits, 1 plane, no palette
    Rgb,        // 8 bits, 3 planes
    Rgba,       // 8 bits, 4 planes
    Bgr24,      // 24 bits, 1 plane
};

// Run-length decoding of the whole picture as one byte stream: the bytes of
// the file's reader r from its position on (read here without their checks,
// for speed; r fails when they run out).
class TRleDecoder {
public:
    explicit TRleDecoder(const TByteReader& r)
        : FReader(r), FData(r.Data() + r.Pos()), FEnd(r.Data() + r.Size())
    {
    }

    void Decode(std::uint8_t* out, std::size_t count)
    {
        std::uint8_t* const end = out + count;
        // The rest of a run that filled the previous line.
        if (FRunLeft > 0) {
            const std::size_t n = std::min<std::size_t>(FRunLeft, count);
            std::memset(out, FRunValue, n);
            out += n;
            FRunLeft -= static_cast<unsigned>(n);
        }
        const std::uint8_t* data = FData;
        while (out < end) {
            if (data >= FEnd)
                FReader.Fail();
            const std::uint8_t b = *data++;
            if (b < 0xC0) {
                *out++ = b;
                continue;
            }
            if (data >= FEnd)
                FReader.Fail();
            const std::uint8_t value = *data++;
            const std::size_t run = b & 0x3F;
            const std::size_t n = std::min<std::size_t>(run, std::size_t(end - out));
            if (n <= 4) {
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = value;
            } else {
                std::memset(out, value, n);
            }
            out += n;
            if (run > n) {
                FRunLeft = static_cast<unsigned>(run - n);
                FRunValue = value;
            }
        }
        FData = data;
    }

private:
    const TByteReader& FReader;
    const std::uint8_t* FData;
    const std::uint8_t* const FEnd;
    unsigned FRunLeft = 0;
    std::uint8_t FRunValue = 0;
};

// The fewest run-length bytes that decode to `total` bytes: a run of two
// bytes gives at most 63, a single byte below 0xC0 is itself one byte of
// picture. So 63 bytes take 2, and a last byte left over takes 1.
std::uint64_t FewestRleBytes(std::uint64_t total)
{
    return total / 63 * 2 + std::min<std::uint64_t>(total % 63, 2);
}

// The standard 16-colour EGA palette.
const QRgb EgaPalette[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

// The first colours of the 16-colour palette in the header. A header whose
// palette is all zeros (versions without palette information, or a writer
// that left it empty) means the standard EGA colours.
QList<QRgb> HeaderPalette(const std::uint8_t* palette, int colours)
{
    const bool empty = std::all_of(palette, palette + 48, [](std::uint8_t b) { return b == 0; });
    QList<QRgb> table(colours);
    for (int i = 0; i < colours; ++i) {
        const std::uint8_t* p = palette + 3 * i;
        table[i] = empty ? EgaPalette[i] : qRgb(p[0], p[1], p[2]);
    }
    return table;
}

// The 128-byte header.
struct THeader {
    std::uint8_t Manufacturer, Version, Encoding;
    int Bits; // per pixel and plane
    int XMin, YMin, XMax, YMax;
    const std::uint8_t* Palette; // 16 colours, 48 bytes
    int Planes;
    std::size_t BytesPerLine; // per plane

    bool Rle() const { return Encoding == 1; }
    int Width() const { return XMax - XMin + 1; }
    int Height() const { return YMax - YMin + 1; }
    std::size_t LineBytes() const { return BytesPerLine * std::size_t(Planes); }
};

THeader ReadHeader(TByteReader& r)
{
    THeader h;
    h.Manufacturer = r.U8();
    h.Version = r.U8();
    h.Encoding = r.U8();
    h.Bits = r.U8();
    h.XMin = r.U16LE();
    h.YMin = r.U16LE();
    h.XMax = r.U16LE();
    h.YMax = r.U16LE();
    r.Skip(4); // resolution
    h.Palette = reinterpret_cast<const std::uint8_t*>(r.Bytes(48).data());
    r.Skip(1); // reserved
    h.Planes = r.U8();
    h.BytesPerLine = r.U16LE();
    r.Seek(HeaderSize);
    if (h.Manufacturer != 0x0A || h.Version > 5 || h.Encoding > 1)
        r.Fail();
    if (h.XMax < h.XMin || h.YMax < h.YMin || h.Planes == 0 || h.BytesPerLine == 0)
        r.Fail();
    return h;
}

// The 256-colour palette at the end of the file, when it has one.
std::optional<QList<QRgb>> EndPalette(QByteArrayView data)
{
    const std::size_t size = data.size();
    if (size < HeaderSize + EndPaletteSize || std::uint8_t(data[size - EndPaletteSize]) != 0x0C)
        return std::nullopt;
    QList<QRgb> table(256);
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) + size - EndPaletteSize + 1;
    for (int i = 0; i < 256; ++i, p += 3)
        table[i] = qRgb(p[0], p[1], p[2]);
    return table;
}

// How the picture's lines are stored and shown.
struct TSetup {
    TLayout Layout;
    QImage::Format Format = QImage::Format_Indexed8;
    QList<QRgb> Table;
    std::size_t DataEnd; // where the lines end: before a palette at the end
};

TSetup SetUp(const TByteReader& r, const THeader& h, QByteArrayView data)
{
    TSetup s;
    s.DataEnd = data.size();
    const int bits = h.Bits, planes = h.Planes;
    if (bits == 1 && planes == 1) {
        s.Layout = TLayout::BlackWhite;
        s.Table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    } else if (bits == 1 && planes <= 4) {
        s.Layout = TLayout::Planar;
        s.Table = HeaderPalette(h.Palette, 1 << planes);
    } else if ((bits == 2 || bits == 4) && planes == 1) {
        s.Layout = TLayout::Packed;
        s.Table = HeaderPalette(h.Palette, 1 << bits);
    } else if (bits == 8 && planes == 1) {
        if (std::optional<QList<QRgb>> table = EndPalette(data)) {
            s.Layout = TLayout::Index8;
            s.Table = std::move(*table);
            s.DataEnd -= EndPaletteSize;
        } else {
            s.Layout = TLayout::Grey8;
            s.Format = QImage::Format_Grayscale8;
        }
    } else if (bits == 8 && planes == 3) {
        s.Layout = TLayout::Rgb;
        s.Format = QImage::Format_RGB32;
    } else if (bits == 8 && planes == 4) {
        s.Layout = TLayout::Rgba;
        s.Format = QImage::Format_ARGB32;
    } else if (bits == 24 && planes == 1) {
        s.Layout = TLayout::Bgr24;
        s.Format = QImage::Format_RGB32;
    } else {
        r.Fail();
    }
    // Each plane's line must hold the picture's width.
    if (h.BytesPerLine < (std::uint64_t(h.Width()) * bits + 7) / 8)
        r.Fail();
    return s;
}

// One stored line (every plane) into the picture's scan line.
void ConvertLine(const THeader& h, TLayout layout, const std::uint8_t* line, uchar* out)
{
    const int width = h.Width();
    const std::size_t bytesPerLine = h.BytesPerLine;
    switch (layout) {
    case TLayout::BlackWhite:
        for (int x = 0; x < width; ++x)
            out[x] = (line[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case TLayout::Planar:
        for (int x = 0; x < width; ++x) {
            const std::size_t byte = std::size_t(x >> 3);
            const int shift = 7 - (x & 7);
            uchar index = 0;
            for (int p = 0; p < h.Planes; ++p)
                index |= ((line[p * bytesPerLine + byte] >> shift) & 1) << p;
            out[x] = index;
        }
        break;
    case TLayout::Packed: {
        const int bits = h.Bits;
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int x = 0; x < width; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            out[x] = (line[x / perByte] >> shift) & mask;
        }
        break;
    }
    case TLayout::Index8:
    case TLayout::Grey8:
        std::memcpy(out, line, std::size_t(width));
        break;
    case TLayout::Rgb: {
        const std::uint8_t* red = line;
        const std::uint8_t* green = line + bytesPerLine;
        const std::uint8_t* blue = line + 2 * bytesPerLine;
        auto* px = reinterpret_cast<QRgb*>(out);
        for (int x = 0; x < width; ++x)
            px[x] = 0xFF000000u | (std::uint32_t(red[x]) << 16) | (std::uint32_t(green[x]) << 8) | blue[x];
        break;
    }
    case TLayout::Rgba: {
        const std::uint8_t* red = line;
        const std::uint8_t* green = line + bytesPerLine;
        const std::uint8_t* blue = line + 2 * bytesPerLine;
        const std::uint8_t* alpha = line + 3 * bytesPerLine;
        auto* px = reinterpret_cast<QRgb*>(out);
        for (int x = 0; x < width; ++x)
            px[x] = (std::uint32_t(alpha[x]) << 24) | (std::uint32_t(red[x]) << 16) |
                    (std::uint32_t(green[x]) << 8) | blue[x];
        break;
    }
    case TLayout::Bgr24: {
        auto* px = reinterpret_cast<QRgb*>(out);
        const std::uint8_t* s = line;
        for (int x = 0; x < width; ++x, s += 3)
            px[x] = 0xFF000000u | (std::uint32_t(s[2]) << 16) | (std::uint32_t(s[1]) << 8) | s[0];
        break;
    }
    }
}

// Decodes the lines, top to bottom, from the pixel data into the picture.
void DecodeLines(const TByteReader& pixels, const THeader& h, TLayout layout, QImage& image)
{
    const std::size_t lineBytes = h.LineBytes();
    TRleDecoder decoder(pixels);
    std::vector<std::uint8_t> lineBuffer(h.Rle() ? lineBytes : 0);
    for (int y = 0; y < h.Height(); ++y) {
        const std::uint8_t* line;
        if (h.Rle()) {
            decoder.Decode(lineBuffer.data(), lineBytes);
            line = lineBuffer.data();
        } else {
            line = pixels.Data() + std::size_t(y) * lineBytes;
        }
        ConvertLine(h, layout, line, image.scanLine(y));
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadPcx(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const THeader h = ReadHeader(r);
    const TSetup setup = SetUp(r, h, ctx.Data);

    // A picture over the size limit is refused first; then the data must be
    // able to fill the picture before it is allocated.
    CheckPictureSize(FormatName, h.Width(), h.Height(), QImage::toPixelFormat(setup.Format).bitsPerPixel() / 8);
    const std::uint64_t total = std::uint64_t(h.LineBytes()) * std::uint64_t(h.Height());
    const std::size_t available = setup.DataEnd - HeaderSize;
    if ((h.Rle() ? FewestRleBytes(total) : total) > available)
        r.Fail();

    QImage image = AllocatePicture(FormatName, h.Width(), h.Height(), setup.Format);
    if (setup.Format == QImage::Format_Indexed8)
        image.setColorTable(setup.Table);
    DecodeLines(r.Sub(HeaderSize, available), h, setup.Layout, image);
    return std::make_unique<TRasterGraphic>(std::move(image));
}
