// Autodesk Animator pictures (.cel, .pic).
//
// Two forms share the extensions:
//  - Animator 1 CEL/PIC: a 32-byte header (magic 0x9119, width, height, x and
//    y offset, 8 bits per pixel, no compression, data size), a 768-byte palette
//    of 6-bit components, then one byte per pixel, top row first.
//  - Animator Pro CEL: a FLIC animation (magic 0xAF11 or 0xAF12) holding one
//    frame. The picture is the first frame, built on a black screen from its
//    colour chunks and its full-frame, byte-run and delta chunks.
// The offsets (Animator 1 header, Animator Pro cel placement in the prefix
// chunk) only place a cel on the animator's screen; the picture is the cel's
// own pixels.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <QList>
#include <array>
#include <cstring>

namespace {

const QString FormatName = QStringLiteral("Autodesk");

constexpr quint16 Animator1Magic = 0x9119;
constexpr quint16 FliMagic = 0xAF11;
constexpr quint16 FlcMagic = 0xAF12;
constexpr quint16 FrameChunk = 0xF1FA;

// Frames up to this many pixels are decoded whatever their data; larger ones
// only when their pixel chunks can plausibly cover them.
constexpr std::uint64_t LargeFrame = std::uint64_t(16) << 20;

enum TFlicChunk : quint16 {
    Color256 = 4,  // palette, 8-bit components
    DeltaFlc = 7,  // word-oriented delta (SS2)
    Color64 = 11,  // palette, 6-bit components
    DeltaFli = 12, // byte-oriented delta (LC)
    Black = 13,    // whole frame colour 0
    ByteRun = 15,  // byte run-length compression (BRUN)
    Copy = 16,     // uncompressed pixels
};

QRgb From6Bit(quint8 r, quint8 g, quint8 b)
{
    auto scale = [](quint8 v) { return (std::min<int>(v, 63) * 255 + 31) / 63; };
    return qRgb(scale(r), scale(g), scale(b));
}

QList<QRgb> GreyRamp()
{
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(i, i, i);
    return table;
}

std::unique_ptr<TGraphic> ReadAnimator1(TByteReader& r)
{
    r.Seek(0);
    r.U16LE(); // magic
    const int width = r.U16LE();
    const int height = r.U16LE();
    r.Skip(4); // x and y offset: where the cel sits on the screen
    const quint8 bitsPerPixel = r.U8();
    const quint8 compression = r.U8();
    r.U32LE(); // data size, informational: the pixels are width x height bytes
    r.Skip(16);
    if (bitsPerPixel != 8 || compression != 0)
        r.Fail();
    CheckPictureSize(FormatName, width, height, 1);

    QList<QRgb> palette(256);
    const QByteArrayView colours = r.Bytes(768);
    for (int i = 0; i < 256; ++i)
        palette[i] = From6Bit(quint8(colours[3 * i]), quint8(colours[3 * i + 1]), quint8(colours[3 * i + 2]));

    // The pixels must be present in full before the picture is allocated.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (!r.Has(pixels))
        r.Fail();
    QImage image = AllocatePicture(FormatName, width, height, QImage::Format_Indexed8);
    image.setColorTable(palette);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), r.Bytes(std::uint64_t(width)).data(), std::size_t(width));
    return std::make_unique<TRasterGraphic>(std::move(image));
}

// The first frame of a FLIC, decoded onto a black screen.
class TFlicFrame {
public:
    TFlicFrame(int width, int height)
        : FWidth(width), FHeight(height), FPalette(GreyRamp())
    {
        FImage = AllocatePicture(FormatName, width, height, QImage::Format_Indexed8);
        FImage.fill(0);
    }

    void ApplyChunk(quint16 type, TByteReader data)
    {
        switch (type) {
        case Color256:
            ReadPalette(data, false);
            break;
        case Color64:
            ReadPalette(data, true);
            break;
        case Black:
            FImage.fill(0);
            break;
        case Copy:
            ReadCopy(data);
            break;
        case ByteRun:
            ReadByteRun(data);
            break;
        case DeltaFli:
            ReadDeltaFli(data);
            break;
        case DeltaFlc:
            ReadDeltaFlc(data);
            break;
        default:
            break; // postage stamp and unknown chunks carry nothing for the picture
        }
    }

    QImage Finish()
    {
        FImage.setColorTable(FPalette);
        return std::move(FImage);
    }

private:
    void ReadPalette(TByteReader& r, bool sixBit)
    {
        const int packets = r.U16LE();
        int index = 0;
        for (int p = 0; p < packets; ++p) {
            index += r.U8();
            int count = r.U8();
            if (count == 0)
                count = 256;
            if (index + count > 256)
                r.Fail();
            const QByteArrayView rgb = r.Bytes(std::uint64_t(count) * 3);
            for (int i = 0; i < count; ++i) {
                const quint8 red = quint8(rgb[3 * i]), green = quint8(rgb[3 * i + 1]), blue = quint8(rgb[3 * i + 2]);
                FPalette[index + i] = sixBit ? From6Bit(red, green, blue) : qRgb(red, green, blue);
            }
            index += count;
        }
    }

    void ReadCopy(TByteReader& r)
    {
        if (!r.Has(std::uint64_t(FWidth) * std::uint64_t(FHeight)))
            r.Fail();
        for (int y = 0; y < FHeight; ++y)
            std::memcpy(FImage.scanLine(y), r.Bytes(std::uint64_t(FWidth)).data(), std::size_t(FWidth));
    }

    // Each line: a packet count (unreliable on wide frames, so unused), then
    // packets until the line is full: a positive count repeats the next byte,
    // a negative count copies that many bytes.
    void ReadByteRun(TByteReader& r)
    {
        for (int y = 0; y < FHeight; ++y) {
            uchar* line = FImage.scanLine(y);
            r.U8();
            int x = 0;
            while (x < FWidth) {
                const int count = static_cast<qint8>(r.U8());
                if (count >= 0) {
                    if (count > FWidth - x)
                        r.Fail();
                    std::memset(line + x, r.U8(), std::size_t(count));
                    x += count;
                } else {
                    if (-count > FWidth - x)
                        r.Fail();
                    std::memcpy(line + x, r.Bytes(std::uint64_t(-count)).data(), std::size_t(-count));
                    x -= count;
                }
            }
        }
    }

    // FLI delta: lines to skip, lines changed; per line packets of a column
    // skip and a count (positive: literal bytes, negative: one byte repeated).
    void ReadDeltaFli(TByteReader& r)
    {
        int y = r.U16LE();
        const int lines = r.U16LE();
        for (int n = 0; n < lines; ++n, ++y) {
            if (y >= FHeight)
                r.Fail();
            uchar* line = FImage.scanLine(y);
            const int packets = r.U8();
            int x = 0;
            for (int p = 0; p < packets; ++p) {
                x += r.U8();
                const int count = static_cast<qint8>(r.U8());
                const int length = count >= 0 ? count : -count;
                if (x > FWidth || length > FWidth - x)
                    r.Fail();
                if (count >= 0)
                    std::memcpy(line + x, r.Bytes(std::uint64_t(length)).data(), std::size_t(length));
                else
                    std::memset(line + x, r.U8(), std::size_t(length));
                x += length;
            }
        }
    }

    // FLC delta: a count of coded lines; each starts with words that skip
    // lines (top bits 11), set the last pixel of an odd-width line (top bits
    // 10) or give the packet count (top bits 00). Packets carry a column skip
    // and a count of pixel pairs (positive: literal, negative: one pair
    // repeated).
    void ReadDeltaFlc(TByteReader& r)
    {
        const int lines = r.U16LE();
        int y = 0;
        for (int n = 0; n < lines; ++n, ++y) {
            int packets = -1;
            int lastPixel = -1;
            while (packets < 0) {
                const quint16 word = r.U16LE();
                switch (word & 0xC000) {
                case 0xC000:
                    y += 0x10000 - word; // the word is minus the lines to skip
                    if (y >= FHeight)
                        r.Fail();
                    break;
                case 0x8000:
                    lastPixel = word & 0xFF;
                    break;
                case 0x0000:
                    packets = word;
                    break;
                default:
                    r.Fail();
                }
            }
            if (y >= FHeight)
                r.Fail();
            uchar* line = FImage.scanLine(y);
            int x = 0;
            for (int p = 0; p < packets; ++p) {
                x += r.U8();
                const int count = static_cast<qint8>(r.U8());
                const int length = 2 * (count >= 0 ? count : -count);
                if (x > FWidth || length > FWidth - x)
                    r.Fail();
                if (count >= 0) {
                    std::memcpy(line + x, r.Bytes(std::uint64_t(length)).data(), std::size_t(length));
                } else {
                    const quint8 a = r.U8(), b = r.U8();
                    for (int i = 0; i < length; i += 2) {
                        line[x + i] = a;
                        line[x + i + 1] = b;
                    }
                }
                x += length;
            }
            if (lastPixel >= 0)
                line[FWidth - 1] = uchar(lastPixel);
        }
    }

    int FWidth, FHeight;
    QList<QRgb> FPalette;
    QImage FImage;
};

std::unique_ptr<TGraphic> ReadFlic(TByteReader& r)
{
    r.Seek(4);
    const quint16 magic = r.U16LE();
    r.U16LE(); // frames
    const int width = r.U16LE();
    const int height = r.U16LE();
    const int depth = r.U16LE();
    if (depth != 8 && depth != 0) // early FLI writers leave the depth 0
        r.Fail();
    CheckPictureSize(FormatName, width, height, 1);

    // The frames start after the header (and an optional prefix chunk);
    // FLC files also record the first frame's offset.
    std::uint64_t pos = 128;
    if (magic == FlcMagic) {
        r.Seek(80);
        const std::uint32_t first = r.U32LE();
        if (first >= 128 && first < r.Size())
            pos = first;
    }
    while (true) {
        r.Seek(pos);
        const std::uint32_t size = r.U32LE();
        const quint16 type = r.U16LE();
        if (size < 6 || size > r.Size() - pos)
            r.Fail();
        if (type == FrameChunk) {
            if (size < 16)
                r.Fail();
            TByteReader frame = r.Sub(pos, size);
            frame.Seek(6);
            const int chunks = frame.U16LE();

            // The chunk list is walked once before the picture is allocated:
            // every chunk must lie inside the frame, and a large picture must
            // be within reach of the frame's pixel data at the best ratio of
            // each encoding (a black chunk alone does not fill one).
            QList<std::pair<std::uint64_t, std::uint32_t>> list;
            std::uint64_t reach = 0;
            frame.Seek(16);
            for (int c = 0; c < chunks; ++c) {
                const std::uint64_t at = frame.Pos();
                const std::uint32_t chunkSize = frame.U32LE();
                const quint16 chunkType = frame.U16LE();
                if (chunkSize < 6 || chunkSize > frame.Size() - at)
                    frame.Fail();
                const std::uint64_t payload = chunkSize - 6;
                switch (chunkType) {
                case Copy: reach += frame.Size() - at - 6; break;
                case ByteRun: reach += payload * 127 / 2; break;
                case DeltaFli: reach += payload * 128 / 3 + 1; break;
                case DeltaFlc: reach += payload * 64; break;
                default: break;
                }
                list.append({at, chunkSize});
                frame.Seek(at + chunkSize);
            }
            const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);
            if (area > LargeFrame && reach < area)
                frame.Fail();

            TFlicFrame picture(width, height);
            for (const auto& [at, chunkSize] : list) {
                frame.Seek(at + 4);
                const quint16 chunkType = frame.U16LE();
                // Animator Pro writes the size of an uncompressed chunk a
                // little short: its pixels are read up to the frame's end.
                const std::uint64_t length = chunkType == Copy ? frame.Size() - at - 6 : chunkSize - 6;
                picture.ApplyChunk(chunkType, frame.Sub(at + 6, length));
            }
            return std::make_unique<TRasterGraphic>(picture.Finish());
        }
        pos += size; // the prefix chunk (0xF100: settings, cel placement) or an unknown chunk
    }
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadAutodesk(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    if (r.Size() >= 32 && r.U16LE() == Animator1Magic)
        return ReadAnimator1(r);
    if (r.Size() >= 128) {
        r.Seek(4);
        const quint16 magic = r.U16LE();
        if (magic == FliMagic || magic == FlcMagic)
            return ReadFlic(r);
    }
    r.Fail();
}
