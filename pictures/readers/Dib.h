// Device-independent bitmaps (DIBs): the one decoder for the bitmaps of
// bitmap files, icons and metafile records.
//
// A DIB is a header (the OS/2 1.x core header, an OS/2 2.x header, or one of
// Windows' BITMAPINFOHEADER to BITMAPV5HEADER), bit-field masks, a colour
// table and the pixels: 1, 2, 4 and 8-bit indexes; 16 and 32-bit RGB and bit
// fields with any masks; 24-bit RGB; 64-bit RGBA; RLE4, RLE8 and OS/2 RLE24
// with deltas; OS/2 Huffman 1D; embedded JPEG and PNG. Bottom-up and top-down.
//
// The readers differ only in where the parts lie (a file header's offsets,
// a metafile record's sections, a packed block) and in a few needs of their
// own, given as TOptions. The decoder is bounded: the picture limit is
// checked from the header, then whether the data can fill the picture, and
// only then is anything allocated.
#pragma once

#include "pictures/Graphic.h"

#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace Dib {

enum class TCompression : std::uint8_t { Rgb, Rle8, Rle4, BitFields, Jpeg, Png, Huffman1D, Rle24, Unknown };

// Which header sizes name which kind of header.
enum class THeaders : std::uint8_t {
    // A bitmap file (or icon) names its header's version by its size: 12 is
    // the OS/2 1.x core header; 40, 52, 56, 108 and 124 are Windows'
    // headers; any other size from 16 to 64 is an OS/2 2.x header (whose
    // compressions 3 and 4 are Huffman 1D and RLE24); other sizes are
    // versions no one wrote. Unknown compressions are refused.
    File,
    // GDI, which plays metafile records, reads 12 bytes as the core header
    // and anything of 40 bytes or more as a BITMAPINFOHEADER followed by
    // fields it does not use; it knows no OS/2 2.x header. Unknown
    // compressions are read (GDI draws nothing of them).
    Gdi,
};

struct THeader {
    std::uint32_t Size = 0; // of the header
    std::int64_t Width = 0;
    std::int64_t Height = 0; // rows, always positive
    bool TopDown = false;
    int BitCount = 0;
    TCompression Compression = TCompression::Rgb;
    std::uint32_t ImageSize = 0;
    std::uint32_t ColorsUsed = 0;
    // Red, green, blue and alpha: the bit fields, or the default layout of
    // 16-bit (5-5-5) and 32-bit (8-8-8) RGB, which has no alpha.
    std::uint32_t Masks[4] = {};
    int EntrySize = 4;             // bytes of a colour table entry: RGBQUAD, or RGBTRIPLE in a core header
    std::uint32_t TableOffset = 0; // from the header's start: after the header and masks that follow it
    QByteArrayView Profile;        // a V5 header's embedded colour profile

    // Pixels that index a colour table (1 to 8 bits, not JPEG or PNG).
    bool Indexed() const;
    // The entries the pixels can index: 2^BitCount, or 0.
    std::int64_t TableSize() const;
    // The colour table entries stored after the header, as GDI counts them
    // (ColorsUsed up to 256, else the table's size; a core header always
    // has the whole table).
    std::int64_t StoredColours() const;
    // Bytes of one uncompressed row, padded to four bytes.
    std::int64_t Stride() const { return (Width * BitCount + 31) / 32 * 4; }
};

// The header at the start of data (which runs on at least to the header's
// end; the masks after a 40-byte header are read from it too). nullopt for
// what is not a header of this rule, is damaged, or has a size, bit count
// or compression that do not go together. Never raises.
std::optional<THeader> ReadHeader(QByteArrayView data, THeaders rule);

// Reads up to count colour table entries of entrySize bytes (4 or 3: blue,
// green, red): as many as the data holds.
QList<QRgb> ReadColourTable(QByteArrayView data, int entrySize, std::int64_t count);

// How a decoded bitmap holds its alpha channel.
enum class TAlpha : std::uint8_t {
    Opaque,        // none: GDI draws a bitmap opaque whatever its masks (all but AlphaBlend)
    Masked,        // an alpha mask's, straight (bitmap files)
    FourthByte,    // also the fourth byte of 32-bit RGB, straight (icons)
    Premultiplied, // the fourth byte or alpha mask, the colours premultiplied by it (AlphaBlend)
};

// What the readers need beyond the common decoding.
struct TOptions {
    TAlpha Alpha = TAlpha::Masked;
    // Colours as 32-bit pixels, never a colour table: a metafile draws its
    // bitmaps at every replay, and Qt would expand a table each time.
    bool TrueColour = false;
    // With TrueColour, one-bit bitmaps still stay indexed (Indexed8): a
    // metafile's monochrome brushes and blits take the text and background
    // colours when they are drawn.
    bool KeepMonochrome = false;
    // Pixels an RLE stream skips stay transparent, as GDI leaves the
    // destination there; else they take the value 0 (colour 0, or black),
    // as in a cleared bitmap.
    bool TransparentSkips = false;
    // RLE data that ends early keeps what it drew, as GDI plays what a
    // record holds; else it is refused.
    bool LenientRle = false;
    // The scan lines the data holds (SetDIBitsToDevice passes a band of the
    // bitmap), the first rows in storage order; all when negative.
    std::int64_t ScanLines = -1;
    // Called before the pixels are allocated (after a JPEG or PNG is
    // decoded) with their size: a metafile's bitmaps share one budget.
    std::function<void(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel)> Charge;
};

// A DIB taken apart by its reader.
struct TBitmap {
    THeader Header;
    QList<QRgb> Colours;  // the colour table of an indexed bitmap; indexes past its end are black
    QByteArrayView Bits;  // the pixels, up to the end of the data
};

// Decodes the pixels at full resolution, or raises the format's error for
// damaged data and the too-large error past the picture limit. The result is
// Format_Mono (1 bit), Format_Indexed8 (2 to 8 bits, RLE4 and RLE8) or 32-bit
// RGB (RGB32, or ARGB32 with alpha); with TrueColour every bitmap is 32-bit
// (one-bit ones Indexed8 with KeepMonochrome), ARGB32 for RLE with
// transparent skips, ARGB32_Premultiplied with premultiplied alpha. Its
// origin is lossy for embedded JPEG data.
TDecodedImage Decode(const TBitmap& bitmap, const TOptions& options, const QString& format);

// One bit-field channel widened to eight bits: its lowest run of set bits,
// scaled to 0..255 and rounded (as the reference renderings of the picture
// corpus have it).
class TChannel {
public:
    TChannel() = default;
    explicit TChannel(std::uint32_t mask);
    bool Present() const { return FBits > 0; }
    int Value(std::uint32_t pixel) const
    {
        const std::uint32_t v = (pixel >> FShift) & FMask;
        return FBits <= 8 ? FWiden[v] : static_cast<int>((std::uint64_t(v) * 255 + FMask / 2) / FMask);
    }

private:
    int FShift = 0;
    int FBits = 0;
    std::uint32_t FMask = 0;
    std::uint8_t FWiden[256] = {}; // a channel of up to eight bits: each value widened
};

} // namespace Dib
