// Paint Shop Pro pictures (.psp), file format versions 3 and later.
//
// After a 32-byte signature and the version (major, minor), the file is a
// sequence of blocks: "~BK\0", a block id, then the block's length (version 3
// gives an initial chunk length before it). Blocks nest: a layer bank holds
// layer blocks, a layer block holds channel blocks. From version 4 on, every
// block's data starts with a chunk whose first word is the chunk's length, so
// fields added by later versions are skipped safely.
//
// The picture is taken from
//  - the composite image bank (version 4 on), when it holds the merged
//    picture at full size in a lossless form, else
//  - the raster layers, bottom first, each drawn at its place with its
//    opacity when visible (normal blending; other blend modes, adjustment,
//    vector, group and mask layers are not applied), else
//  - a JPEG composite at full size (lossy pixels, unlike the others).
// Bitmaps are 1, 4 or 8-bit palette indexes, 8-bit grey or 24-bit RGB in
// separate channels; a transparency-mask channel gives the alpha. Channels
// are uncompressed, run-length coded or zlib-compressed ("LZ77"), inflated
// into a buffer of exactly the size the channel can need.
//
// A colour profile block (from version 10 of the program on) converts the
// picture to sRGB.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/Readers.h"

#include <QImageReader>
#include <QBuffer>
#include <QList>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <optional>
#include <zlib.h>

namespace {

const QString FormatName = QStringLiteral("PSP");

constexpr std::size_t SignatureSize = 32;
constexpr char Signature[] = "Paint Shop Pro Image File\n\x1a"; // padded with zeros to 32 bytes
constexpr std::size_t SignatureCheck = sizeof(Signature) - 1;

enum TBlockId : quint16 {
    ImageAttributesBlock = 0,
    ColorPaletteBlock = 2,
    LayerBankBlock = 3,
    LayerBlock = 4,
    ChannelBlock = 5,
    CompositeImageBlock = 9, // version 3: the thumbnail
    CompositeBankBlock = 16,
    CompositeAttributesBlock = 17,
    JpegBlock = 18,
    GroupExtensionBlock = 25,
    ColourProfileBlock = 32,
};

enum TCompression : quint16 { NoCompression = 0, Rle = 1, Lz77 = 2, Jpeg = 3 };

enum TBitmapType : quint16 { ImageBitmap = 0, TransparencyMask = 1, CompositeBitmap = 8, CompositeTransparencyMask = 9 };

enum TChannelType : quint16 { SingleChannel = 0, RedChannel = 1, GreenChannel = 2, BlueChannel = 3 };

// Layer types: version 3 knows normal (0) and floating selection (1); later
// versions raster (1) and floating raster selection (2) among others.
constexpr quint8 Version3Normal = 0, Version3Floating = 1, RasterLayer = 1, FloatingRasterLayer = 2, GroupLayer = 5;

// Pictures up to this many pixels are allocated whatever their data; larger
// ones only when the file could hold them at zlib's best ratio.
constexpr std::uint64_t LargePicture = std::uint64_t(16) << 20;
constexpr std::uint64_t BestDeflateRatio = 1032;

struct TBlock {
    quint16 Id = 0;
    std::uint32_t InitialLength = 0; // version 3 only
    std::uint64_t Start = 0;         // first byte after the header
    std::uint64_t End = 0;
};

struct TChannel {
    quint16 BitmapType = 0;
    quint16 ChannelType = 0;
    std::uint64_t Data = 0;
    std::uint32_t Length = 0;
};

// How a bitmap's channels are coded.
struct TBitmapFormat {
    int Depth = 24; // 1, 4, 8 (palette or grey) or 24
    int Compression = NoCompression;
    bool Grey = false;
    QList<QRgb> Palette;
};

struct TLayerInfo {
    bool Raster = false;
    bool Visible = false;
    double Opacity = 1;
    std::uint32_t Children = 0; // of a group layer
    qint64 Left = 0, Top = 0, Width = 0, Height = 0; // on the canvas
    QList<TChannel> Channels;
};

struct TComposite {
    qint64 Width = 0, Height = 0;
    int Depth = 24;
    int Compression = NoCompression;
    TBlock Block;
};

// A channel decoded: rows of Stride bytes.
struct TDecoded {
    QByteArray Bytes;
    qsizetype Stride = 0;
};

class TPspReader {
public:
    explicit TPspReader(const TReadContext& ctx) : FReader(ctx.Data, FormatName), FProgress(ctx.Progress) {}

    std::unique_ptr<TGraphic> Read();

private:
    bool IsBlockAt(std::uint64_t pos, std::uint64_t end) const
    {
        return pos <= end && end - pos >= 4 && std::memcmp(FReader.Data() + pos, "~BK\0", 4) == 0;
    }
    TBlock ReadBlock(std::uint64_t pos, std::uint64_t end);
    // A chunk that starts with its own length, inside block: its end.
    std::uint64_t ChunkEnd(std::uint64_t start, const TBlock& block, std::uint32_t least);

    void ReadAttributes(const TBlock& block);
    QList<QRgb> ReadPalette(const TBlock& block);
    QList<TChannel> ReadChannels(std::uint64_t pos, const TBlock& parent, QList<QRgb>* palette);
    TLayerInfo ReadLayerInfo(const TBlock& block);
    QList<TLayerInfo> ReadLayers(const QList<TBlock>& banks);
    void ReadCompositeBank(const TBlock& block);
    QByteArrayView ReadProfile(const TBlock& block);
    std::unique_ptr<TGraphic> Picture(QImage image, TPixelOrigin origin = {}) const;

    TDecoded DecodeChannel(const TChannel& channel, int compression, int bits, qint64 width, qint64 height);
    QImage BuildBitmap(const QList<TChannel>& channels, const TBitmapFormat& format, qint64 width, qint64 height,
                       const QRect& keep, quint16 imageType, quint16 maskType, const TProgressFn& progress);
    QImage ComposeLayers(const QList<TLayerInfo>& layers);

    TByteReader FReader;
    const TProgressFn& FProgress;
    int FMajor = 0;
    qint64 FWidth = 0, FHeight = 0;
    TBitmapFormat FFormat;
    std::optional<TComposite> FLossless, FJpegComposite;
    QByteArrayView FProfile;
};

TBlock TPspReader::ReadBlock(std::uint64_t pos, std::uint64_t end)
{
    if (!IsBlockAt(pos, end))
        FReader.Fail();
    TByteReader h = FReader.Sub(pos, end - pos);
    h.Skip(4);
    TBlock block;
    block.Id = h.U16LE();
    if (FMajor < 4)
        block.InitialLength = h.U32LE();
    const std::uint32_t length = h.U32LE();
    block.Start = pos + h.Pos();
    if (length > end - block.Start || block.InitialLength > length)
        FReader.Fail();
    block.End = block.Start + length;
    return block;
}

std::uint64_t TPspReader::ChunkEnd(std::uint64_t start, const TBlock& block, std::uint32_t least)
{
    TByteReader c = FReader.Sub(start, block.End - start);
    const std::uint32_t length = c.U32LE();
    if (length < least || length > block.End - start)
        FReader.Fail();
    return start + length;
}

void TPspReader::ReadAttributes(const TBlock& block)
{
    std::uint64_t start = block.Start;
    std::uint64_t end;
    if (FMajor < 4) {
        end = block.Start + block.InitialLength;
        if (block.InitialLength < 38)
            FReader.Fail();
    } else {
        end = ChunkEnd(block.Start, block, 32);
        start += 4;
    }
    TByteReader a = FReader.Sub(start, end - start);
    FWidth = a.U32LE();
    FHeight = a.U32LE();
    a.Skip(8 + 1); // resolution, metric
    FFormat.Compression = a.U16LE();
    FFormat.Depth = a.U16LE();
    a.Skip(2 + 4); // plane count, colour count
    FFormat.Grey = a.U8() != 0;
    if (FFormat.Compression > Lz77)
        FReader.Fail();
    if (FFormat.Depth != 1 && FFormat.Depth != 4 && FFormat.Depth != 8 && FFormat.Depth != 24)
        FReader.Fail();
    if (FFormat.Depth != 8)
        FFormat.Grey = false; // grey pictures are 8-bit; below that the flag has no meaning
    CheckPictureSize(FormatName, FWidth, FHeight);
}

QList<QRgb> TPspReader::ReadPalette(const TBlock& block)
{
    std::uint64_t start = block.Start;
    std::uint32_t count;
    if (FMajor < 4) {
        count = FReader.Sub(start, block.End - start).U32LE();
        start += 4;
    } else {
        const std::uint64_t end = ChunkEnd(block.Start, block, 8);
        count = FReader.Sub(block.Start + 4, 4).U32LE();
        start = end;
    }
    if (count > 256 || std::uint64_t(count) * 4 > block.End - start)
        FReader.Fail();
    TByteReader p = FReader.Sub(start, std::uint64_t(count) * 4);
    QList<QRgb> palette;
    palette.resize(qsizetype(count));
    for (auto& entry : palette) {
        const quint8 b = p.U8(), g = p.U8(), r = p.U8();
        p.U8();
        entry = qRgb(r, g, b);
    }
    return palette;
}

// The channel blocks from pos to the end of parent; a palette block among
// them (in a composite image) is read into palette when given.
QList<TChannel> TPspReader::ReadChannels(std::uint64_t pos, const TBlock& parent, QList<QRgb>* palette)
{
    QList<TChannel> channels;
    while (IsBlockAt(pos, parent.End)) {
        const TBlock block = ReadBlock(pos, parent.End);
        pos = block.End;
        if (block.Id == ColorPaletteBlock && palette) {
            *palette = ReadPalette(block);
            continue;
        }
        if (block.Id != ChannelBlock)
            continue;
        std::uint64_t info = block.Start;
        std::uint64_t data;
        if (FMajor < 4) {
            if (block.InitialLength < 12)
                FReader.Fail();
            data = block.Start + block.InitialLength;
        } else {
            data = ChunkEnd(block.Start, block, 16);
            info += 4;
        }
        TByteReader c = FReader.Sub(info, data - info);
        TChannel channel;
        channel.Length = c.U32LE();
        c.U32LE(); // uncompressed length: not reliable (some writers give the whole bitmap's)
        channel.BitmapType = c.U16LE();
        channel.ChannelType = c.U16LE();
        if (channel.Length > block.End - data)
            FReader.Fail();
        channel.Data = data;
        channels.append(channel);
    }
    return channels;
}

TLayerInfo TPspReader::ReadLayerInfo(const TBlock& block)
{
    std::uint64_t info, after;
    if (FMajor < 4) {
        // A fixed 256-byte name, then the fields below.
        if (block.InitialLength < 292)
            FReader.Fail();
        info = block.Start + 256;
        after = block.Start + block.InitialLength;
    } else {
        after = ChunkEnd(block.Start, block, 6);
        const quint16 nameLength = FReader.Sub(block.Start + 4, 2).U16LE();
        info = block.Start + 6 + nameLength;
        if (info > after || after - info < 36)
            FReader.Fail();
    }
    TByteReader f = FReader.Sub(info, 36);
    const quint8 type = f.U8();
    const qint64 imageLeft = f.I32LE(), imageTop = f.I32LE();
    f.Skip(8); // image right, bottom
    const qint64 savedLeft = f.I32LE(), savedTop = f.I32LE();
    const qint64 savedRight = f.I32LE(), savedBottom = f.I32LE();
    TLayerInfo layer;
    layer.Opacity = f.U8() / 255.0;
    f.U8(); // blend mode
    layer.Visible = (f.U8() & 1) != 0;
    layer.Raster = FMajor < 4 ? (type == Version3Normal || type == Version3Floating)
                             : (type == RasterLayer || type == FloatingRasterLayer);

    if (FMajor >= 4 && type == GroupLayer && IsBlockAt(after, block.End)) {
        // The group's extension block counts the layers that follow in it.
        const TBlock extension = ReadBlock(after, block.End);
        if (extension.Id == GroupExtensionBlock) {
            ChunkEnd(extension.Start, extension, 8);
            layer.Children = FReader.Sub(extension.Start + 4, 4).U32LE();
        }
    }
    if (!layer.Raster)
        return layer;

    layer.Width = savedRight - savedLeft;
    layer.Height = savedBottom - savedTop;
    if (layer.Width < 0 || layer.Height < 0)
        FReader.Fail();
    // The saved rectangle is given within the layer's own rectangle.
    layer.Left = imageLeft + savedLeft;
    layer.Top = imageTop + savedTop;
    if (layer.Width == 0 || layer.Height == 0) {
        layer.Visible = false; // nothing stored
        return layer;
    }
    CheckPictureSize(FormatName, layer.Width, layer.Height, 1);

    std::uint64_t channels = after;
    if (FMajor >= 4) {
        // Later versions put an extension block before the bitmap chunk.
        if (IsBlockAt(channels, block.End))
            channels = ReadBlock(channels, block.End).End;
        channels = ChunkEnd(channels, block, 8);
    }
    layer.Channels = ReadChannels(channels, block, nullptr);
    return layer;
}

// The layers of the layer banks, bottom first. A group layer is followed by
// its members (a member group with its own members counting as one); its
// visibility and opacity apply to them.
QList<TLayerInfo> TPspReader::ReadLayers(const QList<TBlock>& banks)
{
    struct TGroup {
        std::uint32_t Remaining;
        bool Visible;
        double Opacity;
    };
    QList<TGroup> groups;
    QList<TLayerInfo> layers;
    for (const TBlock& bank : banks) {
        std::uint64_t at = bank.Start;
        while (IsBlockAt(at, bank.End)) {
            const TBlock block = ReadBlock(at, bank.End);
            at = block.End;
            if (block.Id != LayerBlock)
                continue;
            TLayerInfo layer = ReadLayerInfo(block);
            if (!groups.isEmpty()) {
                layer.Visible = layer.Visible && groups.back().Visible;
                layer.Opacity *= groups.back().Opacity;
                --groups.back().Remaining;
            }
            if (layer.Children > 0)
                groups.append({layer.Children, layer.Visible, layer.Opacity});
            while (!groups.isEmpty() && groups.back().Remaining == 0)
                groups.removeLast();
            if (layer.Raster)
                layers.append(std::move(layer));
        }
    }
    return layers;
}

void TPspReader::ReadCompositeBank(const TBlock& bank)
{
    std::uint64_t pos = ChunkEnd(bank.Start, bank, 8);
    QList<TComposite> attributes;
    qsizetype images = 0;
    while (IsBlockAt(pos, bank.End)) {
        const TBlock block = ReadBlock(pos, bank.End);
        pos = block.End;
        if (block.Id == CompositeAttributesBlock) {
            ChunkEnd(block.Start, block, 24);
            TByteReader a = FReader.Sub(block.Start + 4, 20);
            TComposite c;
            c.Width = a.I32LE();
            c.Height = a.I32LE();
            c.Depth = a.U16LE();
            c.Compression = a.U16LE();
            a.Skip(2 + 4); // plane count, colour count
            const quint16 type = a.U16LE();
            if (type != 0) // a thumbnail
                c.Width = 0;
            attributes.append(c);
        } else if (block.Id == CompositeImageBlock || block.Id == JpegBlock) {
            // Image blocks follow the attribute blocks in the same order.
            if (images >= attributes.size())
                continue;
            TComposite c = attributes[images++];
            c.Block = block;
            if (c.Width != FWidth || c.Height != FHeight)
                continue;
            if (block.Id == JpegBlock && c.Compression == Jpeg)
                FJpegComposite = c;
            else if (block.Id == CompositeImageBlock && c.Compression <= Lz77 &&
                     (c.Depth == 1 || c.Depth == 4 || c.Depth == 8 || c.Depth == 24))
                FLossless = c;
        }
    }
}

// The colour profile block: a chunk of its length, a description (length and
// text) and the profile's size, then the profile itself. A damaged block is
// no profile.
QByteArrayView TPspReader::ReadProfile(const TBlock& block)
{
    TByteReader data = FReader.Sub(block.Start, block.End - block.Start);
    if (!data.Has(4))
        return {};
    const std::uint32_t length = data.U32LE();
    if (length < 10 || length > data.Size())
        return {};
    TByteReader chunk = data.Sub(4, length - 4);
    const quint16 description = chunk.U16LE();
    if (!chunk.Has(std::uint64_t(description) + 4))
        return {};
    chunk.Skip(description);
    const std::uint32_t size = chunk.U32LE();
    std::optional<TByteReader> profile = data.Probe(length, size);
    return profile ? profile->Bytes(size) : QByteArrayView();
}

// The finished picture in sRGB.
std::unique_ptr<TGraphic> TPspReader::Picture(QImage image, TPixelOrigin origin) const
{
    ColourProfile::ConvertToSrgb(image, FProfile);
    return std::make_unique<TRasterGraphic>(std::move(image), std::move(origin));
}

// Inflates a zlib stream into out, at most capacity bytes: the number
// produced.
qsizetype Inflate(QByteArrayView in, uchar* out, qsizetype capacity)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = out;
    z.avail_out = uInt(capacity);
    const int rc = inflate(&z, Z_FINISH);
    const qsizetype produced = capacity - qsizetype(z.avail_out);
    inflateEnd(&z);
    // A stream cut short or longer than the channel yields what it gave; the
    // caller checks that this is enough.
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK)
        return -1;
    return produced;
}

// Run-length packets: a count byte above 128 repeats the next byte (count -
// 128) times, else count literal bytes follow.
qsizetype DecodeRle(QByteArrayView in, uchar* out, qsizetype capacity)
{
    const auto* p = reinterpret_cast<const uchar*>(in.data());
    const qsizetype n = in.size();
    qsizetype i = 0, o = 0;
    while (i < n && o < capacity) {
        const int code = p[i++];
        if (code > 128) {
            if (i >= n)
                break;
            const qsizetype count = std::min<qsizetype>(code - 128, capacity - o);
            std::memset(out + o, p[i++], std::size_t(count));
            o += count;
        } else {
            const qsizetype count = std::min<qsizetype>({code, capacity - o, n - i});
            std::memcpy(out + o, p + i, std::size_t(count));
            o += count;
            i += code;
        }
    }
    return o;
}

TDecoded TPspReader::DecodeChannel(const TChannel& channel, int compression, int bits, qint64 width, qint64 height)
{
    CheckPictureSize(FormatName, width, height, 1);
    // Rows of 8-bit channels are packed. Rows of 1 and 4-bit channels end on
    // a 4-byte boundary, though some writers pack them too: the decoded
    // length tells which.
    const qsizetype packed = qsizetype((width * bits + 7) / 8);
    const qsizetype padded = bits < 8 ? (packed + 3) & ~qsizetype(3) : packed;
    const qsizetype needed = qsizetype(height) * packed;
    const qsizetype capacity = qsizetype(height) * padded;
    const QByteArrayView in(reinterpret_cast<const char*>(FReader.Data() + channel.Data), channel.Length);

    // The data must be able to fill the channel before the buffer is made.
    const std::uint64_t reach = compression == NoCompression ? std::uint64_t(in.size())
                                : compression == Rle         ? std::uint64_t(in.size()) * 127 / 2 + 127 // 127 bytes from a 2-byte run
                                                             : std::uint64_t(in.size()) * BestDeflateRatio + 64;
    if (reach < std::uint64_t(needed))
        FReader.Fail();

    TDecoded d;
    qsizetype produced;
    if (compression == NoCompression) {
        produced = std::min<qsizetype>(in.size(), capacity);
        d.Bytes = QByteArray(in.data(), produced);
    } else {
        d.Bytes = QByteArray(capacity, Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(d.Bytes.data());
        produced = compression == Rle ? DecodeRle(in, out, capacity) : Inflate(in, out, capacity);
    }
    if (produced < needed)
        FReader.Fail();
    d.Stride = produced >= capacity ? padded : packed;
    return d;
}

// The bitmap of a layer or composite, keeping only the keep rectangle (in the
// bitmap's coordinates). Built channel by channel, each a pass over the
// whole bitmap that progress hears of.
QImage TPspReader::BuildBitmap(const QList<TChannel>& channels, const TBitmapFormat& format, qint64 width,
                               qint64 height, const QRect& keep, quint16 imageType, quint16 maskType,
                               const TProgressFn& progress)
{
    const TChannel* colour[4] = {};
    const TChannel* mask = nullptr;
    for (const TChannel& c : channels) {
        if (c.BitmapType == imageType && c.ChannelType <= BlueChannel && !colour[c.ChannelType])
            colour[c.ChannelType] = &c;
        else if (c.BitmapType == maskType && !mask)
            mask = &c;
    }
    const bool rgb = format.Depth == 24;
    if (rgb ? !(colour[RedChannel] && colour[GreenChannel] && colour[BlueChannel]) : !colour[SingleChannel])
        FReader.Fail();
    if (!rgb && !format.Grey && format.Palette.isEmpty())
        FReader.Fail();

    QImage image = AllocatePicture(FormatName, keep.width(), keep.height(), QImage::Format_ARGB32);
    image.fill(0xFF000000);
    TProgress shown(progress, image, TProgress::TOrder::Passes, (rgb ? 3 : 1) + (mask ? 1 : 0));
    int passes = 0;

    auto each = [&](const TDecoded& d, auto&& write) {
        for (int y = 0; y < keep.height(); ++y) {
            const auto* row = reinterpret_cast<const uchar*>(d.Bytes.constData()) + (keep.top() + y) * d.Stride;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < keep.width(); ++x)
                write(out[x], row, keep.left() + x);
        }
    };
    if (rgb) {
        for (int c = RedChannel; c <= BlueChannel; ++c) {
            const int shift = 8 * (BlueChannel - c); // red 16, green 8, blue 0
            const TDecoded d = DecodeChannel(*colour[c], format.Compression, 8, width, height);
            each(d, [shift](QRgb& px, const uchar* row, int x) {
                px = (px & ~(QRgb(0xFF) << shift)) | (QRgb(row[x]) << shift);
            });
            shown.Done(++passes);
        }
    } else {
        const int bits = format.Depth;
        const TDecoded d = DecodeChannel(*colour[SingleChannel], format.Compression, bits, width, height);
        const QList<QRgb>& palette = format.Palette;
        const bool grey = format.Grey;
        each(d, [bits, &palette, grey](QRgb& px, const uchar* row, int x) {
            int index;
            if (bits == 8)
                index = row[x];
            else if (bits == 4)
                index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else
                index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (grey)
                px = qRgb(index, index, index);
            else
                px = index < palette.size() ? palette[index] : qRgb(0, 0, 0);
        });
        shown.Done(++passes);
    }
    if (mask) {
        const TDecoded d = DecodeChannel(*mask, format.Compression, 8, width, height);
        each(d, [](QRgb& px, const uchar* row, int x) { px = (px & 0x00FFFFFF) | (QRgb(row[x]) << 24); });
        shown.Done(++passes);
    }
    return image;
}

QImage TPspReader::ComposeLayers(const QList<TLayerInfo>& layers)
{
    QImage canvas = AllocatePicture(FormatName, FWidth, FHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Each layer drawn is a pass over the canvas.
    TProgress shown(FProgress, canvas, TProgress::TOrder::Passes, int(layers.size()));
    int passes = 0;
    for (const TLayerInfo& layer : layers) {
        shown.Done(passes++); // the layers below
        if (!layer.Visible || layer.Opacity <= 0)
            continue;
        // The part of the layer on the canvas (64-bit: the file's rectangles
        // may lie anywhere).
        const qint64 left = std::max<qint64>(layer.Left, 0), top = std::max<qint64>(layer.Top, 0);
        const qint64 right = std::min<qint64>(layer.Left + layer.Width, FWidth);
        const qint64 bottom = std::min<qint64>(layer.Top + layer.Height, FHeight);
        if (left >= right || top >= bottom)
            continue;
        const QRect keep(int(left - layer.Left), int(top - layer.Top), int(right - left), int(bottom - top));
        const QImage bitmap =
            BuildBitmap(layer.Channels, FFormat, layer.Width, layer.Height, keep, ImageBitmap, TransparencyMask, {});
        painter.setOpacity(layer.Opacity);
        painter.drawImage(QPoint(int(left), int(top)), bitmap);
    }
    painter.end();
    shown.Done(passes);
    return canvas;
}

// The picture in the format it needs: opaque or with alpha (converted in
// place, so a large picture is not held twice).
QImage Finished(QImage image)
{
    bool opaque = true;
    for (int y = 0; y < image.height() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
    }
    image.convertTo(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    return image;
}

std::unique_ptr<TGraphic> TPspReader::Read()
{
    if (FReader.Size() < SignatureSize + 4 || std::memcmp(FReader.Data(), Signature, SignatureCheck) != 0)
        FReader.Fail();
    FReader.Seek(SignatureSize);
    FMajor = FReader.U16LE();
    FReader.U16LE(); // minor version
    if (FMajor < 3)
        FReader.Fail();

    // The main blocks; anything after the last one is ignored.
    std::optional<TBlock> attributes, palette, composites;
    QList<TBlock> banks;
    std::uint64_t pos = FReader.Pos();
    const TBlock file{0, 0, 0, FReader.Size()};
    while (IsBlockAt(pos, file.End)) {
        const TBlock block = ReadBlock(pos, file.End);
        pos = block.End;
        switch (block.Id) {
        case ImageAttributesBlock:
            if (attributes)
                FReader.Fail();
            attributes = block;
            break;
        case ColorPaletteBlock:
            palette = block;
            break;
        case LayerBankBlock:
            banks.append(block);
            break;
        case CompositeBankBlock:
            if (FMajor >= 4)
                composites = block;
            break;
        case ColourProfileBlock:
            if (FMajor >= 4)
                FProfile = ReadProfile(block);
            break;
        default:
            break;
        }
    }
    if (!attributes)
        FReader.Fail();
    ReadAttributes(*attributes);
    if (palette)
        FFormat.Palette = ReadPalette(*palette);

    // A large picture must be within reach of the whole file's data.
    const std::uint64_t area = std::uint64_t(FWidth) * std::uint64_t(FHeight);
    if (area > LargePicture && area / BestDeflateRatio > FReader.Size())
        FReader.Fail();

    if (composites)
        ReadCompositeBank(*composites);
    if (FLossless) {
        TBitmapFormat format = FFormat;
        format.Depth = FLossless->Depth;
        format.Compression = FLossless->Compression;
        format.Grey = FFormat.Grey && format.Depth == 8;
        const TBlock& block = FLossless->Block;
        QList<QRgb> own;
        const QList<TChannel> channels = ReadChannels(ChunkEnd(block.Start, block, 8), block, &own);
        if (!own.isEmpty()) {
            format.Palette = own;
            format.Grey = false;
        }
        return Picture(Finished(BuildBitmap(channels, format, FWidth, FHeight, QRect(0, 0, int(FWidth), int(FHeight)),
                                            CompositeBitmap, CompositeTransparencyMask, FProgress)));
    }

    const QList<TLayerInfo> layers = ReadLayers(banks);
    if (layers.isEmpty() && FJpegComposite) {
        const TBlock& block = FJpegComposite->Block;
        const std::uint64_t data = ChunkEnd(block.Start, block, 14);
        const std::uint32_t length = FReader.Sub(block.Start + 4, 4).U32LE();
        if (length > block.End - data)
            FReader.Fail();
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(FReader.Data() + data), qsizetype(length));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "jpeg");
        if (reader.size() != QSize(int(FWidth), int(FHeight)))
            FReader.Fail();
        QImage image = reader.read();
        if (image.isNull())
            FReader.Fail();
        return Picture(image.convertToFormat(QImage::Format_RGB32), TPixelOrigin{true, {}});
    }
    if (layers.isEmpty())
        FReader.Fail(); // nothing this reader can show
    return Picture(Finished(ComposeLayers(layers)));
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadPaintShopPro(const TReadContext& ctx)
{
    return TPspReader(ctx).Read();
}
