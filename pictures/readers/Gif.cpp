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

// The logical screen: the signature, the screen descriptor and the global
// colour table.
struct TScreen {
    std::int64_t Width, Height;
    QList<QRgb> Table; // empty when there is none
};

TScreen ReadScreen(TByteReader& r)
{
    const QByteArrayView signature = r.Bytes(6);
    if (signature != "GIF87a" && signature != "GIF89a")
        r.Fail();
    TScreen screen;
    screen.Width = r.U16LE();
    screen.Height = r.U16LE();
    const int flags = r.U8();
    r.Skip(2); // background colour, aspect ratio
    if (flags & 0x80)
        screen.Table = ReadColourTable(r, 2 << (flags & 7));
    return screen;
}

// Reads the blocks up to the first image descriptor: the transparent index
// the last graphic control extension before it names, or -1. The trailer,
// or anything else, before an image fails.
int ReadUpToImage(TByteReader& r)
{
    int transparent = -1;
    for (;;) {
        const int block = r.U8();
        if (block == 0x2C)
            return transparent;
        if (block != 0x21)
            r.Fail();
        const int label = r.U8();
        if (label == 0xF9) { // graphic control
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
    }
}

// The first frame: the image descriptor, its colours and where its data is.
struct TFrame {
    std::int64_t Left, Top, Width, Height;
    bool Interlaced;
    QList<QRgb> Table;
    int MinCodeSize;
    std::size_t DataStart;
    std::int64_t DataBytes; // the sub-blocks with their zero block

    bool Covers(const TScreen& screen) const
    {
        return Left == 0 && Top == 0 && Width >= screen.Width && Height >= screen.Height;
    }
};

TFrame ReadFrame(TByteReader& r, const QList<QRgb>& globalTable)
{
    TFrame f;
    f.Left = r.U16LE();
    f.Top = r.U16LE();
    f.Width = r.U16LE();
    f.Height = r.U16LE();
    const int flags = r.U8();
    f.Interlaced = flags & 0x40;
    f.Table = (flags & 0x80) ? ReadColourTable(r, 2 << (flags & 7)) : globalTable;
    if (f.Table.isEmpty())
        r.Fail();
    f.MinCodeSize = r.U8();
    if (f.MinCodeSize < 1 || f.MinCodeSize > 11)
        r.Fail();
    // The data must be complete: its sub-blocks end with a zero block.
    f.DataStart = r.Pos();
    SkipSubBlocks(r);
    f.DataBytes = static_cast<std::int64_t>(r.Pos() - f.DataStart);
    return f;
}

// The picture's 256 colours. Colour indexes past the frame's table draw
// black. The transparent index, the uncovered screen and pixels the data
// stops short of are transparent: the transparent index stands for them, or
// else the first index past the table; Blank is -1 when every index is in use.
struct TColours {
    QList<QRgb> Table;
    int Blank;
};

TColours PictureColours(QList<QRgb> table, int transparent)
{
    const int defined = static_cast<int>(table.size());
    while (table.size() < 256)
        table.append(qRgb(0, 0, 0));
    int blank = transparent;
    if (blank < 0 && defined < 256)
        blank = defined;
    if (blank >= 0)
        table[blank] = qRgba(0, 0, 0, 0);
    return {std::move(table), blank};
}

// Decodes the frame onto the screen's picture; how many pixels the data
// held. Where the frame falls outside the screen, its pixels are dropped;
// rows below the screen are not decoded at all (unless interlaced).
std::int64_t DecodeFrame(const TByteReader& r, const TFrame& f, std::int64_t pixels, QImage& image)
{
    const std::int64_t screenWidth = image.width(), screenHeight = image.height();
    auto line = [&](std::int64_t fy) {
        return f.Interlaced ? InterlacedRow(static_cast<int>(fy), static_cast<int>(f.Height)) : fy;
    };
    std::int64_t index = 0;
    DecodeLzw(TBlockBits(r.Sub(f.DataStart, static_cast<std::uint64_t>(f.DataBytes))), f.MinCodeSize, pixels,
              [&](std::uint8_t value) {
                  const std::int64_t column = f.Left + index % f.Width;
                  const std::int64_t row = f.Top + line(index / f.Width);
                  ++index;
                  if (row < screenHeight && column < screenWidth)
                      image.scanLine(static_cast<int>(row))[column] = value;
              });
    return index;
}

// Every index in use: the blank parts need real alpha. A pixel is blank
// outside the frame and where the data stopped (after `decoded` pixels).
void ClearBlankParts(QImage& image, const TFrame& f, std::int64_t decoded)
{
    const int screenWidth = image.width(), screenHeight = image.height();
    image.convertTo(QImage::Format_ARGB32);
    if (image.format() != QImage::Format_ARGB32)
        RaisePictureTooLarge(screenWidth, screenHeight);
    for (int y = 0; y < image.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const bool rowInFrame = y >= f.Top && y < f.Top + f.Height;
        const std::int64_t decodedLine =
            rowInFrame ? (f.Interlaced ? InterlacedLine(static_cast<int>(y - f.Top), static_cast<int>(f.Height))
                                       : y - f.Top)
                       : 0;
        for (int x = 0; x < image.width(); ++x) {
            const bool inFrame = rowInFrame && x >= f.Left && x < f.Left + f.Width;
            if (!inFrame || decodedLine * f.Width + (x - f.Left) >= decoded)
                out[x] = 0;
        }
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadGif(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    TScreen screen = ReadScreen(r);
    const int transparent = ReadUpToImage(r);
    const TFrame frame = ReadFrame(r, screen.Table);
    if (screen.Width == 0 || screen.Height == 0) {
        screen.Width = frame.Left + frame.Width;
        screen.Height = frame.Top + frame.Height;
    }

    // A screen over the size limit is refused first; then the data must be
    // able to fill it at LZW's best ratio.
    CheckPictureSize(FormatName, screen.Width, screen.Height, 1);
    if (screen.Width * screen.Height / MaxPixelsPerByte > frame.DataBytes + 1)
        r.Fail();

    const TColours colours = PictureColours(frame.Table, transparent);
    QImage image = AllocatePicture(FormatName, screen.Width, screen.Height, QImage::Format_Indexed8);
    image.setColorTable(colours.Table);
    image.fill(static_cast<uint>(colours.Blank >= 0 ? colours.Blank : 0));
    const std::int64_t rows =
        frame.Interlaced ? frame.Height : std::min(frame.Height, std::max<std::int64_t>(screen.Height - frame.Top, 0));
    const std::int64_t pixels = frame.Width * rows;
    const std::int64_t decoded = DecodeFrame(r, frame, pixels, image);
    if (colours.Blank < 0 && (!frame.Covers(screen) || decoded < pixels))
        ClearBlankParts(image, frame, decoded);
    return std::make_unique<TRasterGraphic>(std::move(image));
}
