// CCITT Group 3 (ITU-T T.4) fax data: raw .fax/.g3 files without a TIFF
// wrapper, and the Huffman 1D compression of OS/2 bitmaps. libtiff decodes
// CCITT data only inside a TIFF whose width and height are known up front; a
// raw file tells neither, so it is decoded here: the width is the commonest
// length of the first one-dimensionally coded lines, the height the number of
// lines. The bit order and the coding (1D or 2D) are found by trying.
//
// The data is walked twice: the first pass checks every line and counts them
// without allocating anything, the second draws them into the picture.
#include "pictures/ByteReader.h"
#include "pictures/readers/Decoders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Runs longer than this cannot come from a line the picture limit accepts.
constexpr std::int64_t MaxLineWidth = std::int64_t(1) << 24;

struct TCode {
    const char* Bits;
    int Run;
};

// T.4 terminating and make-up codes.
constexpr TCode WhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr TCode BlackCodes[] = {
    {"0000110111", 0},      {"010", 1},             {"11", 2},              {"10", 3},
    {"011", 4},             {"0011", 5},            {"0010", 6},            {"00011", 7},
    {"000101", 8},          {"000100", 9},          {"0000100", 10},        {"0000101", 11},
    {"0000111", 12},        {"00000100", 13},       {"00000111", 14},       {"000011000", 15},
    {"0000010111", 16},     {"0000011000", 17},     {"0000001000", 18},     {"00001100111", 19},
    {"00001101000", 20},    {"00001101100", 21},    {"00000110111", 22},    {"00000101000", 23},
    {"00000010111", 24},    {"00000011000", 25},    {"000011001010", 26},   {"000011001011", 27},
    {"000011001100", 28},   {"000011001101", 29},   {"000001101000", 30},   {"000001101001", 31},
    {"000001101010", 32},   {"000001101011", 33},   {"000011010010", 34},   {"000011010011", 35},
    {"000011010100", 36},   {"000011010101", 37},   {"000011010110", 38},   {"000011010111", 39},
    {"000001101100", 40},   {"000001101101", 41},   {"000011011010", 42},   {"000011011011", 43},
    {"000001010100", 44},   {"000001010101", 45},   {"000001010110", 46},   {"000001010111", 47},
    {"000001100100", 48},   {"000001100101", 49},   {"000001010010", 50},   {"000001010011", 51},
    {"000000100100", 52},   {"000000110111", 53},   {"000000111000", 54},   {"000000100111", 55},
    {"000000101000", 56},   {"000001011000", 57},   {"000001011001", 58},   {"000000101011", 59},
    {"000000101100", 60},   {"000001011010", 61},   {"000001100110", 62},   {"000001100111", 63},
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320},  {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes both colours share.
constexpr TCode ExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr int PeekBits = 13; // the longest code

struct TEntry {
    std::int16_t Run = -1; // -1: no code starts with these bits
    std::uint8_t Length = 0;
};
using TTable = std::array<TEntry, 1 << PeekBits>;

void AddCodes(TTable& table, const TCode* codes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        int length = 0;
        unsigned value = 0;
        for (const char* p = codes[i].Bits; *p; ++p, ++length)
            value = (value << 1) | unsigned(*p == '1');
        const unsigned first = value << (PeekBits - length);
        const unsigned last = first + (1u << (PeekBits - length));
        for (unsigned v = first; v < last; ++v)
            table[v] = TEntry{static_cast<std::int16_t>(codes[i].Run), static_cast<std::uint8_t>(length)};
    }
}

struct TTables {
    TTable White, Black;
    TTables()
    {
        AddCodes(White, WhiteCodes, std::size(WhiteCodes));
        AddCodes(White, ExtendedCodes, std::size(ExtendedCodes));
        AddCodes(Black, BlackCodes, std::size(BlackCodes));
        AddCodes(Black, ExtendedCodes, std::size(ExtendedCodes));
    }
};

const TTables& Tables()
{
    static const TTables tables;
    return tables;
}

std::array<std::uint8_t, 256> MakeReversed()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}

// Bits of the data, first bit of each byte either the most or the least
// significant one. Reads past the end see zero bits.
class TBits {
public:
    TBits(QByteArrayView data, bool msbFirst)
        : FData(reinterpret_cast<const std::uint8_t*>(data.data())),
          FSize(static_cast<std::uint64_t>(data.size())),
          FMsbFirst(msbFirst)
    {
    }

    std::uint64_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FSize * 8; }
    std::uint64_t Left() const { return AtEnd() ? 0 : FSize * 8 - FPos; }

    // The next n (<= 24) bits, first bit highest.
    std::uint32_t Peek(int n) const
    {
        const std::uint64_t byte = FPos >> 3;
        std::uint32_t v = 0;
        for (std::uint64_t i = 0; i < 4; ++i)
            v = (v << 8) | Byte(byte + i);
        return (v << (FPos & 7)) >> (32 - n);
    }
    void Skip(int n) { FPos += static_cast<std::uint64_t>(n); }

private:
    std::uint32_t Byte(std::uint64_t i) const
    {
        static const std::array<std::uint8_t, 256> reversed = MakeReversed();
        if (i >= FSize)
            return 0;
        return FMsbFirst ? FData[i] : reversed[FData[i]];
    }

    const std::uint8_t* FData;
    std::uint64_t FSize;
    bool FMsbFirst;
    std::uint64_t FPos = 0;
};

struct TFailed {}; // this reading of the data does not work out

class TG3Decoder {
public:
    TG3Decoder(QByteArrayView data, bool msbFirst, bool twoDimensional, int width, int rows)
        : FBits(data, msbFirst), FTwoD(twoDimensional), FWidth(width), FRows(rows)
    {
    }

    // Decodes every line; draw receives each line's changing elements
    // (positions where the colour flips, starting from white). A damaged line
    // (as fax transmissions have) keeps what it decoded, white after that,
    // and decoding picks up at the next EOL. A line cut short by an EOL is
    // white to its end. Returns the number of lines. Raises TFailed when the
    // data does not decode as G3 with these settings (or mostly fails to:
    // more than one line in eight damaged).
    template <typename TDraw> int Run(TDraw draw)
    {
        // The data starts with an EOL, perhaps after fill bits.
        if (!SkipEol())
            throw TFailed{};
        if (FWidth == 0)
            FWidth = DetectWidth();
        int lines = 0, damaged = 0;
        // The line above the first one is white.
        std::vector<std::int64_t> reference, current;
        for (;;) {
            if ((FRows > 0 && lines == FRows) || IsEndOfData())
                break;
            bool oneD = true;
            if (FTwoD) {
                oneD = FBits.Peek(1) != 0;
                FBits.Skip(1);
            }
            current.clear();
            const TBits lineStart = FBits;
            bool good = true;
            try {
                if (oneD)
                    DecodeOneD(current);
                else
                    DecodeTwoD(reference, current);
                // The line must end where the next EOL (or the data) begins.
                good = (FRows > 0 && lines + 1 == FRows) || IsEndOfData() || EolAt(0);
            } catch (const TFailed&) {
                good = false;
            }
            if (!good) {
                // What the damaged line decoded to stays. The first EOL after
                // its start ends it (its codes may have run into that EOL's
                // zeros).
                FBits = lineStart;
                if (!FindNextEol(FBits))
                    break; // garbage to the end: no line
                ++damaged;
            }
            draw(lines, current);
            ++lines;
            std::swap(reference, current);
            if ((FRows > 0 && lines == FRows) || IsEndOfData())
                break;
            if (good && !SkipEol())
                throw TFailed{};
            // A second EOL right behind (the return to control) ends the page.
            if (IsEndOfData() || (FTwoD ? FBits.Peek(1) == 1 && EolAt(1) : EolAt(0)))
                break;
        }
        if (lines == 0 || (FRows > 0 && lines < FRows) || damaged * 8 > lines)
            throw TFailed{};
        return lines;
    }

    int Width() const { return FWidth; }

private:
    // Only fill bits (zeros) are left.
    bool IsEndOfData() const
    {
        TBits probe = FBits;
        while (!probe.AtEnd()) {
            const int n = static_cast<int>(std::min<std::uint64_t>(probe.Left(), 24));
            if (probe.Peek(n) != 0)
                return false;
            probe.Skip(n);
        }
        return true;
    }

    // An EOL (at least eleven zeros, then a one) starts `offset` bits ahead.
    bool EolAt(int offset) const
    {
        TBits probe = FBits;
        probe.Skip(offset);
        return ZerosThenOne(probe);
    }

    static bool ZerosThenOne(TBits& bits)
    {
        std::uint64_t zeros = 0;
        while (!bits.AtEnd() && bits.Peek(1) == 0) {
            bits.Skip(1);
            ++zeros;
        }
        if (bits.AtEnd() || zeros < 11)
            return false;
        bits.Skip(1);
        return true;
    }

    bool SkipEol() { return ZerosThenOne(FBits); }

    // Moves past the next EOL wherever it is; false when there is none.
    static bool FindNextEol(TBits& bits)
    {
        std::uint64_t zeros = 0;
        while (!bits.AtEnd()) {
            const bool one = bits.Peek(1) != 0;
            bits.Skip(1);
            if (!one)
                ++zeros;
            else if (zeros >= 11)
                return true;
            else
                zeros = 0;
        }
        return false;
    }

    // The width of a picture that does not say: the commonest length of the
    // first few one-dimensionally coded lines that decode cleanly (in
    // two-dimensional data the lines coded against the line above cannot
    // tell; a damaged line can tell wrong).
    int DetectWidth()
    {
        const TBits start = FBits;
        std::vector<std::int64_t> widths;
        while (widths.size() < 8) {
            bool oneD = true;
            if (FTwoD) {
                oneD = FBits.Peek(1) != 0;
                FBits.Skip(1);
            }
            if (oneD) {
                std::int64_t width = 0;
                try {
                    for (bool black = false;; black = !black) {
                        if (FBits.AtEnd() || FBits.Peek(11) == 0)
                            break; // no code starts with eleven zeros: the EOL
                        width += ReadRun(black);
                        if (width > MaxLineWidth)
                            throw TFailed{};
                    }
                    if (width > 0)
                        widths.push_back(width);
                } catch (const TFailed&) {
                }
            }
            if (!FindNextEol(FBits))
                break;
        }
        FBits = start;
        std::int64_t best = 0;
        std::size_t bestCount = 0;
        for (const std::int64_t w : widths) {
            const auto n = static_cast<std::size_t>(std::count(widths.begin(), widths.end(), w));
            if (n > bestCount) {
                best = w;
                bestCount = n;
            }
        }
        if (best <= 0)
            throw TFailed{};
        return static_cast<int>(best);
    }

    // One run of a colour: make-up codes, then a terminating code.
    std::int64_t ReadRun(bool black)
    {
        const TTable& table = black ? Tables().Black : Tables().White;
        std::int64_t run = 0;
        for (;;) {
            if (FBits.AtEnd())
                throw TFailed{};
            const TEntry e = table[FBits.Peek(PeekBits)];
            if (e.Run < 0 || e.Length > FBits.Left())
                throw TFailed{};
            FBits.Skip(e.Length);
            run += e.Run;
            if (run > MaxLineWidth)
                throw TFailed{};
            if (e.Run < 64)
                return run;
        }
    }

    // Appends a changing element; two at the same place cancel.
    static void AddChange(std::vector<std::int64_t>& changes, std::int64_t pos)
    {
        if (!changes.empty() && changes.back() == pos)
            changes.pop_back();
        else
            changes.push_back(pos);
    }

    // A line cut short (by an EOL or damage) is white from where its last
    // complete run ends.
    static void EndWhite(std::vector<std::int64_t>& changes, std::int64_t a0, bool black)
    {
        if (black)
            AddChange(changes, std::max<std::int64_t>(a0, 0));
    }

    // Decodes a line coded as runs. On damage the runs decoded so far stay
    // (a run past the right edge is cut there) and TFailed is raised.
    void DecodeOneD(std::vector<std::int64_t>& changes)
    {
        std::int64_t a0 = 0;
        bool black = false;
        while (a0 < FWidth) {
            if (FBits.Peek(11) == 0) {
                EndWhite(changes, a0, black); // an EOL before the end
                return;
            }
            std::int64_t run;
            try {
                run = ReadRun(black);
            } catch (const TFailed&) {
                EndWhite(changes, a0, black);
                throw;
            }
            a0 += run;
            if (a0 > FWidth)
                throw TFailed{};
            if (a0 < FWidth)
                AddChange(changes, a0);
            black = !black;
        }
        // Some encoders end a line with a run of length zero.
        for (;;) {
            const TEntry e = (black ? Tables().Black : Tables().White)[FBits.Peek(PeekBits)];
            if (e.Run != 0 || e.Length > FBits.Left())
                break;
            FBits.Skip(e.Length);
            black = !black;
        }
    }

    // Decodes a line coded against the line above; on damage as DecodeOneD.
    void DecodeTwoD(const std::vector<std::int64_t>& reference, std::vector<std::int64_t>& changes)
    {
        std::int64_t a0 = -1;
        bool black = false;
        try {
            DecodeModes(reference, changes, a0, black);
        } catch (const TFailed&) {
            EndWhite(changes, a0, black);
            throw;
        }
    }

    void DecodeModes(const std::vector<std::int64_t>& reference, std::vector<std::int64_t>& changes,
                     std::int64_t& a0, bool& black)
    {
        const std::int64_t width = FWidth;
        std::size_t refIndex = 0;
        while (a0 < width) {
            // b1: the first changing element of the reference line right of
            // a0 that turns to the colour opposite a0's; b2 the next one.
            // After a vertical mode to the left, earlier elements may lie right
            // of a0 again (at most three): step back to them first.
            while (refIndex > 0 && reference[refIndex - 1] > a0)
                --refIndex;
            while (refIndex < reference.size() &&
                   (reference[refIndex] <= a0 || ((refIndex & 1) != 0) != black))
                ++refIndex;
            const std::int64_t b1 = refIndex < reference.size() ? reference[refIndex] : width;
            const std::int64_t b2 = refIndex + 1 < reference.size() ? reference[refIndex + 1] : width;

            if (FBits.AtEnd())
                throw TFailed{};
            if (FBits.Peek(11) == 0) {
                EndWhite(changes, a0, black); // an EOL before the end
                return;
            }
            const std::uint32_t bits = FBits.Peek(7);
            if (bits & 0x40) { // 1: V0
                FBits.Skip(1);
                Vertical(changes, a0, black, b1);
            } else if ((bits >> 4) == 0x3) { // 011: VR1
                FBits.Skip(3);
                Vertical(changes, a0, black, b1 + 1);
            } else if ((bits >> 4) == 0x2) { // 010: VL1
                FBits.Skip(3);
                Vertical(changes, a0, black, b1 - 1);
            } else if ((bits >> 4) == 0x1) { // 001: horizontal
                FBits.Skip(3);
                const std::int64_t start = std::max<std::int64_t>(a0, 0);
                const std::int64_t a1 = start + ReadRun(black);
                const std::int64_t a2 = a1 + ReadRun(!black);
                if (a2 > width)
                    throw TFailed{};
                if (a1 < width)
                    AddChange(changes, a1);
                if (a2 < width)
                    AddChange(changes, a2);
                a0 = a2;
            } else if ((bits >> 3) == 0x1) { // 0001: pass
                FBits.Skip(4);
                a0 = b2;
            } else if ((bits >> 1) == 0x3) { // 000011: VR2
                FBits.Skip(6);
                Vertical(changes, a0, black, b1 + 2);
            } else if ((bits >> 1) == 0x2) { // 000010: VL2
                FBits.Skip(6);
                Vertical(changes, a0, black, b1 - 2);
            } else if (bits == 0x3) { // 0000011: VR3
                FBits.Skip(7);
                Vertical(changes, a0, black, b1 + 3);
            } else if (bits == 0x2) { // 0000010: VL3
                FBits.Skip(7);
                Vertical(changes, a0, black, b1 - 3);
            } else {
                throw TFailed{}; // extensions and EOLs inside a line
            }
        }
    }

    void Vertical(std::vector<std::int64_t>& changes, std::int64_t& a0, bool& black, std::int64_t a1)
    {
        if (a1 < 0 || a1 > FWidth || a1 < a0)
            throw TFailed{};
        if (a1 < FWidth)
            AddChange(changes, a1);
        a0 = a1;
        black = !black;
    }

    TBits FBits;
    bool FTwoD;
    int FWidth;
    int FRows;
};

// Sets the bits of pixels [from, to) of a 1-bit line.
void FillBlack(uchar* line, std::int64_t from, std::int64_t to)
{
    while (from < to && (from & 7) != 0) {
        line[from >> 3] |= static_cast<uchar>(0x80 >> (from & 7));
        ++from;
    }
    if (to - from >= 8) {
        std::memset(line + (from >> 3), 0xFF, static_cast<std::size_t>((to - from) >> 3));
        from += (to - from) & ~std::int64_t(7);
    }
    for (; from < to; ++from)
        line[from >> 3] |= static_cast<uchar>(0x80 >> (from & 7));
}

} // namespace

QImage Decoders::DecodeFaxG3(QByteArrayView data, int width, int rows, const QString& format)
{
    const TByteReader r(data, format);
    if (width < 0 || rows < 0)
        r.Fail();
    // Try the usual bit order first, then the reverse; one-dimensional coding
    // first, then two-dimensional. A wrong guess fails on the first lines.
    for (const bool msbFirst : {true, false}) {
        for (const bool twoD : {false, true}) {
            int foundWidth = 0;
            int lines = 0;
            try {
                TG3Decoder check(data, msbFirst, twoD, width, rows);
                lines = check.Run([](int, const std::vector<std::int64_t>&) {});
                foundWidth = check.Width();
            } catch (const TFailed&) {
                continue;
            }
            QImage image = AllocatePicture(format, foundWidth, lines, QImage::Format_Mono);
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            image.fill(0);
            // The same settings as the check, so the lines come out the same.
            TG3Decoder decoder(data, msbFirst, twoD, width, rows);
            const std::int64_t imageWidth = image.width();
            try {
                decoder.Run([&image, imageWidth, lines](int y, const std::vector<std::int64_t>& changes) {
                    if (y >= lines)
                        throw TFailed{};
                    uchar* line = image.scanLine(y);
                    for (std::size_t i = 0; i < changes.size(); i += 2) {
                        const std::int64_t from = std::min(changes[i], imageWidth);
                        const std::int64_t to = i + 1 < changes.size() ? std::min(changes[i + 1], imageWidth)
                                                                        : imageWidth;
                        FillBlack(line, from, to);
                    }
                });
            } catch (const TFailed&) {
                r.Fail(); // cannot differ from the first pass
            }
            return image;
        }
    }
    r.Fail();
}
