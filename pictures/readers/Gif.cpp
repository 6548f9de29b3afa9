// CompuServe GIF (gif), 87a and 89a: the first frame on the logical screen,
// with its transparent colour; the part of the screen the frame leaves
// uncovered is transparent, as browsers show it. Held as 8-bit colour indexes.
//
// Written here rather than taken from Qt's GIF reader, which fills the
// uncovered part with the opaque background colour and shows a cut-off file
// as far as it goes without reporting it.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <array>
#include <utility>
#include <cstring>

namespace {

const QString FormatName = QStringLiteral("GIF");

// LZW with 12-bit codes never yields more than 4096 pixels per code, and
// codes take at least three bits: a screen no data could ever fill is refused
// before anything is allocated.
constexpr std::int64_t MaxPixelsPerByte = 4096 * 8 / 3;

void SkipSubBlocks(TByteReader& r)
{
    for (;;) {
        const int n = r.U8();
        if (n == 0)
            return;
        r.Skip(static_cast<std::uint64_t>(n));
    }
}

QList<QRgb> ReadColourTable(TByteReader& r, int entries)
{
    QList<QRgb> table;
    table.reserve(256);
    for (int i = 0; i < entries; ++i) {
        const int red = r.U8(), green = r.U8(), blue = r.U8();
        table.append(qRgb(red, green, blue));
    }
    return table;
}

// The image data: sub-blocks of at most 255 bytes, read as one stream of
// bits, least significant bit first.
class TBlockBits {
public:
    explicit TBlockBits(TByteReader r) : FReader(std::move(r)) {}

    // The next code of `size` bits; false when the data ends first.
    bool Read(int size, int& code)
    {
        while (FCount < size) {
            if (FLeft == 0) {
                if (FEnded)
                    return false;
                FLeft = FReader.U8();
                if (FLeft == 0) {
                    FEnded = true;
                    return false;
                }
            }
            FBuffer |= std::uint32_t(FReader.U8()) << FCount;
            FCount += 8;
            --FLeft;
        }
        code = static_cast<int>(FBuffer & ((1u << size) - 1));
        FBuffer >>= size;
        FCount -= size;
        return true;
    }

    [[noreturn]] void Fail() const { FReader.Fail(); }

private:
    TByteReader FReader;
    int FLeft = 0;
    bool FEnded = false;
    std::uint32_t FBuffer = 0;
    int FCount = 0;
};

// Decodes the LZW stream, handing each pixel index in order to put(); stops
// after `pixels` indexes, at the end code or at the end of the data. A code
// the table cannot hold yet is an error.
template <typename TPut> void DecodeLzw(TBlockBits bits, int minCodeSize, std::int64_t pixels, TPut put)
{
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    std::array<std::uint16_t, 4096> prefix{};
    std::array<std::uint8_t, 4096> suffix{}, first{};
    std::array<std::uint8_t, 4097> stack{};
    for (int i = 0; i < clear; ++i) {
        suffix[i] = static_cast<std::uint8_t>(i);
        first[i] = static_cast<std::uint8_t>(i);
    }
    int codeSize = minCodeSize + 1;
    int next = clear + 2;
    int previous = -1;
    std::int64_t done = 0;
    int code = 0;
    while (done < pixels && bits.Read(codeSize, code)) {
        if (code == clear) {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            return;
        if (previous < 0) {
            if (code >= clear)
                bits.Fail();
            put(static_cast<std::uint8_t>(code));
            ++done;
            previous = code;
            continue;
        }
        int walk = code;
        std::uint8_t firstOfCode;
        if (code < next) {
            firstOfCode = first[code];
        } else if (code == next && next < 4096) {
            firstOfCode = first[previous]; // the string being defined right now
        } else {
            bits.Fail();
        }
        if (next < 4096) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = firstOfCode;
            first[next] = first[previous];
            ++next;
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        // Unwind the string backwards, then hand it out forwards.
        int depth = 0;
        while (walk >= clear) {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = static_cast<std::uint8_t>(walk);
        while (depth > 0 && done < pixels) {
            put(stack[--depth]);
            ++done;
        }
        previous = code;
    }
}

// The row of the n-th decoded line of an interlaced frame.
int InterlacedRow(int n, int height)
{
    const int pass1 = (height + 7) / 8;
    const int pass2 = (height + 3) / 8;
    const int pass3 = (height + 1) / 4;
    if (n < pass1)
        return n * 8;
    n -= pass1;
    if (n < pass2)
        return 4 + n * 8;
    n -= pass2;
    if (n < pass3)
        return 2 + n * 4;
    n -= pass3;
    return 1 + n * 2;
}

// The inverse: which decoded line of an interlaced frame a row is.
int InterlacedLine(int row, int height)
{
    const int pass1 = (height + 7) / 8;
    const int pass2 = (height + 3) / 8;
    const int pass3 = (height + 1) / 4;
    if (row % 8 == 0)
        return row / 8;
    if (row % 8 == 4)
        return pass1 + row / 8;
    if (row % 4 == 2)
        return pass1 + pass2 + row / 4;
    return pass1 + pass2 + pass3 + row / 2;
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadGif(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const QByteArrayView signature = r.Bytes(6);
    if (signature != "GIF87a" && signature != "GIF89a")
        r.Fail();
    // Logical screen descriptor.
    std::int64_t screenWidth = r.U16LE();
    std::int64_t screenHeight = r.U16LE();
    const int screenFlags = r.U8();
    r.Skip(2); // background colour, aspect ratio
    QList<QRgb> globalTable;
    if (screenFlags & 0x80)
        globalTable = ReadColourTable(r, 2 << (screenFlags & 7));

    int transparent = -1;
    for (;;) {
        const int block = r.U8();
        if (block == 0x21) { // extension
            const int label = r.U8();
            if (label == 0xF9) { // graphic control: the first frame's transparency
                const int n = r.U8();
                if (n < 4)
                    r.Fail();
                TByteReader gce = r.Sub(r.Pos(), static_cast<std::uint64_t>(n));
                r.Skip(static_cast<std::uint64_t>(n));
                const int flags = gce.U8();
                gce.Skip(2);
                transparent = (flags & 1) ? gce.U8() : -1;
            }
            SkipSubBlocks(r);
            continue;
        }
        if (block != 0x2C)
            r.Fail(); // the trailer or garbage before any image

        // Image descriptor.
        const std::int64_t left = r.U16LE(), top = r.U16LE();
        const std::int64_t frameWidth = r.U16LE(), frameHeight = r.U16LE();
        const int flags = r.U8();
        QList<QRgb> table = (flags & 0x80) ? ReadColourTable(r, 2 << (flags & 7)) : globalTable;
        if (table.isEmpty())
            r.Fail();
        const int minCodeSize = r.U8();
        if (minCodeSize < 1 || minCodeSize > 11)
            r.Fail();
        // The data must be complete: its sub-blocks end with a zero block.
        const std::size_t dataStart = r.Pos();
        SkipSubBlocks(r);
        const std::int64_t dataBytes = static_cast<std::int64_t>(r.Pos() - dataStart);

        if (screenWidth == 0 || screenHeight == 0) {
            screenWidth = left + frameWidth;
            screenHeight = top + frameHeight;
        }
        CheckPictureSize(FormatName, screenWidth, screenHeight, 1);
        if (screenWidth * screenHeight / MaxPixelsPerByte > dataBytes + 1)
            r.Fail();

        // Colour indexes past the table draw black. The transparent index,
        // the uncovered screen and pixels the data stops short of are
        // transparent: the transparent index stands for them, or else the
        // first index past the table.
        const int defined = static_cast<int>(table.size());
        while (table.size() < 256)
            table.append(qRgb(0, 0, 0));
        int blank = transparent;
        if (blank < 0 && defined < 256)
            blank = defined;
        if (blank >= 0)
            table[blank] = qRgba(0, 0, 0, 0);

        QImage image = AllocatePicture(FormatName, screenWidth, screenHeight, QImage::Format_Indexed8);
        image.setColorTable(table);
        image.fill(static_cast<uint>(blank >= 0 ? blank : 0));
        // Where the frame falls outside the screen, its pixels are dropped;
        // rows below the screen are not decoded at all (unless interlaced).
        const bool interlaced = flags & 0x40;
        const std::int64_t rows =
            interlaced ? frameHeight : std::min(frameHeight, std::max<std::int64_t>(screenHeight - top, 0));
        const std::int64_t pixels = frameWidth * rows;
        auto line = [&](std::int64_t fy) {
            return interlaced ? InterlacedRow(static_cast<int>(fy), static_cast<int>(frameHeight)) : fy;
        };
        std::int64_t index = 0;
        DecodeLzw(TBlockBits(r.Sub(dataStart, static_cast<std::uint64_t>(dataBytes))), minCodeSize, pixels,
                  [&](std::uint8_t value) {
                      const std::int64_t column = left + index % frameWidth;
                      const std::int64_t row = top + line(index / frameWidth);
                      ++index;
                      if (row < screenHeight && column < screenWidth)
                          image.scanLine(static_cast<int>(row))[column] = value;
                  });
        const bool covers = left == 0 && top == 0 && frameWidth >= screenWidth && frameHeight >= screenHeight;
        if (blank < 0 && (!covers || index < pixels)) {
            // Every index is in use: the blank parts need real alpha. A
            // pixel is blank outside the frame and where the data stopped.
            image.convertTo(QImage::Format_ARGB32);
            if (image.format() != QImage::Format_ARGB32)
                RaisePictureTooLarge(screenWidth, screenHeight);
            for (int y = 0; y < image.height(); ++y) {
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                const bool rowInFrame = y >= top && y < top + frameHeight;
                const std::int64_t decodedLine =
                    rowInFrame ? (interlaced ? InterlacedLine(static_cast<int>(y - top), static_cast<int>(frameHeight))
                                             : y - top)
                               : 0;
                for (int x = 0; x < image.width(); ++x) {
                    const bool inFrame = rowInFrame && x >= left && x < left + frameWidth;
                    if (!inFrame || decodedLine * frameWidth + (x - left) >= index)
                        out[x] = 0;
                }
            }
        }
        return std::make_unique<TRasterGraphic>(std::move(image));
    }
}
