// Photoshop documents (psd, pdd; large documents of version 2 as well): the
// merged image every Photoshop file carries after its layers, in any colour
// mode (bitmap, grey, indexed, RGB, CMYK, multichannel, duotone, Lab) at 1, 8,
// 16 or 32 bits per sample, stored raw or PackBits-compressed.
//
// File layout, all big-endian: a 26-byte header; colour mode data (the
// palette of an indexed picture); image resources; layer and mask
// information (skipped except for the sign of the layer count); then the
// merged image, one whole plane per channel.
//
// The merged image is converted to 8 bits per sample:
//  - bitmap: 1 = black, kept as a 1-bit picture;
//  - grey and duotone as grey (a duotone's inks are not reproduced);
//  - indexed through its palette, with the transparent index of resource
//    0x0417 where present;
//  - CMYK from inverted ink values (255 = no ink) through the embedded
//    colour profile, or without a usable one by the plain product
//    R = (255 - C)(255 - K) / 255;
//  - Lab (D50) through XYZ to sRGB;
//  - multichannel: the first three channels as RGB, or the first as grey;
//  - 32-bit samples are linear light (Photoshop's 32-bit mode) and are
//    encoded to sRGB; alpha stays linear.
//
// Transparency: the first channel after the colour channels is the merged
// picture's transparency when the layer count is negative (the documented
// marker), or when the document names no alpha channels, so the extra channel
// cannot be a saved selection (some editors write a transparent merged image
// without the marker). A named alpha channel in a document without the
// marker is a saved selection and the picture stays opaque.
//
// An embedded colour profile (image resource 0x040F) converts RGB, grey and
// indexed pictures to sRGB as well; 32-bit documents, whose samples are
// taken as linear light in sRGB's primaries, and Lab are not converted.
//
// Photoshop stores a transparent merged image composited over white; the
// white is taken back out when every stored sample allows it (other writers
// store the colour as is, and their pictures are kept as stored).
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const QString FormatName = QStringLiteral("PSD");

enum TColourMode : int {
    ModeBitmap = 0,
    ModeGrey = 1,
    ModeIndexed = 2,
    ModeRgb = 3,
    ModeCmyk = 4,
    ModeMultichannel = 7,
    ModeDuotone = 8,
    ModeLab = 9,
};

enum TCompression : int { CompressionRaw = 0, CompressionRle = 1 };

struct TDocument {
    bool Large = false; // version 2: wider length fields
    int Channels = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    int Depth = 0;
    int Mode = 0;
    QByteArrayView ModeData;
    int PaletteSize = 256;      // resource 0x0416
    int TransparentIndex = -1;  // resource 0x0417
    bool NamedAlphaChannels = false; // resources 0x03EE / 0x0415
    bool NegativeLayerCount = false;
    QByteArrayView Profile; // resource 0x040F
};

// ---------------------------------------------------------------------------
// Sections before the image data

// The image resources: the palette size and transparent index of an indexed
// picture, and whether alpha channels carry names. The resources are optional
// metadata: a damaged block ends the walk without failing the picture.
void ReadResources(TByteReader r, TDocument& doc)
{
    while (r.Remaining() >= 12) {
        r.Skip(4); // signature, "8BIM" and a few others
        const int id = r.U16BE();
        const int nameLength = r.U8();
        const int namePadded = nameLength + ((nameLength + 1) & 1); // padded to even with the length byte
        if (!r.Has(std::uint64_t(namePadded) + 4))
            return;
        r.Skip(namePadded);
        const std::uint32_t size = r.U32BE();
        if (!r.Has(std::uint64_t(size) + (size & 1)))
            return;
        TByteReader data = r.Sub(r.Pos(), size);
        r.Skip(size + (size & 1));
        switch (id) {
        case 0x0416: // number of palette entries in use
            if (size >= 2) {
                const int count = data.U16BE();
                if (count >= 1 && count <= 256)
                    doc.PaletteSize = count;
            }
            break;
        case 0x0417: // transparent palette index
            if (size >= 2)
                doc.TransparentIndex = data.U16BE();
            break;
        case 0x040F: // ICC profile
            doc.Profile = data.Bytes(size);
            break;
        case 0x03EE: // Pascal names of the alpha channels
        case 0x0415: // Unicode names of the alpha channels
            if (size > 0)
                doc.NamedAlphaChannels = true;
            break;
        default:
            break;
        }
    }
}

// True for the tagged blocks whose length field is 8 bytes in a large
// document.
bool HasLongLength(std::uint32_t key)
{
    static constexpr std::array<const char*, 13> keys = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                                         "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* k : keys)
        if (key == ((std::uint32_t(std::uint8_t(k[0])) << 24) | (std::uint32_t(std::uint8_t(k[1])) << 16) |
                    (std::uint32_t(std::uint8_t(k[2])) << 8) | std::uint32_t(std::uint8_t(k[3]))))
            return true;
    return false;
}

// The layer and mask information: only the sign of the layer count, which
// marks the first alpha channel as the merged picture's transparency. 16- and
// 32-bit documents keep their layer information in an "Lr16" / "Lr32" tagged
// block instead. Damaged information counts as no marker.
void ReadLayerCount(TByteReader r, TDocument& doc)
{
    const int lengthBytes = doc.Large ? 8 : 4;
    if (!r.Has(lengthBytes))
        return;
    const std::uint64_t infoLength = doc.Large ? r.U64BE() : r.U32BE();
    if (infoLength >= 2) {
        if (r.Has(2))
            doc.NegativeLayerCount = r.I16BE() < 0;
        return;
    }
    if (!r.Has(infoLength + 4))
        return;
    r.Skip(infoLength);
    const std::uint32_t maskLength = r.U32BE(); // global layer mask
    if (!r.Has(maskLength))
        return;
    r.Skip(maskLength);
    while (r.Remaining() >= 12) {
        const std::uint32_t signature = r.U32BE();
        if (signature != 0x3842494D && signature != 0x38423634) // "8BIM", "8B64"
            return;
        const std::uint32_t key = r.U32BE();
        const bool longLength = doc.Large && HasLongLength(key);
        if (!r.Has(longLength ? 8 : 4))
            return;
        const std::uint64_t length = longLength ? r.U64BE() : r.U32BE();
        if (!r.Has(length))
            return;
        if ((key == 0x4C723136 || key == 0x4C723332 || key == 0x4C617972) && length >= 2) { // Lr16 Lr32 Layr
            doc.NegativeLayerCount = r.Sub(r.Pos(), length).I16BE() < 0;
            return;
        }
        r.Skip(length);
        if (!r.AtEnd() && (length & 1)) // blocks are padded to even
            r.Skip(1);
    }
}

// ---------------------------------------------------------------------------
// Samples

// Linear light (0..65535) to 8-bit sRGB.
const std::vector<std::uint8_t>& LinearToSrgb()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(65536);
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
        }
        return t;
    }();
    return table;
}

// A float sample (big-endian bits) clamped to 0..1 as 0..65535.
inline int FloatSample16(const std::uint8_t* p)
{
    const float f = FloatBE(p);
    if (!(f > 0.0f)) // also NaN
        return 0;
    if (f >= 1.0f)
        return 65535;
    return static_cast<int>(f * 65535.0f + 0.5f);
}

// One channel's row in the file's depth (8, 16 or 32) as 8-bit samples.
// Returns src itself for 8-bit data.
const std::uint8_t* RowTo8(const std::uint8_t* src, std::uint8_t* dst, int width, int depth, bool linearLight)
{
    switch (depth) {
    case 16:
        for (int x = 0; x < width; ++x) {
            const unsigned v = (unsigned(src[2 * x]) << 8) | src[2 * x + 1];
            dst[x] = static_cast<std::uint8_t>((v * 255 + 32895) >> 16);
        }
        return dst;
    case 32:
        if (linearLight) {
            const auto& srgb = LinearToSrgb();
            for (int x = 0; x < width; ++x)
                dst[x] = srgb[FloatSample16(src + 4 * x)];
        } else {
            for (int x = 0; x < width; ++x)
                dst[x] = static_cast<std::uint8_t>((FloatSample16(src + 4 * x) * 255 + 32895) >> 16);
        }
        return dst;
    default:
        return src;
    }
}

inline std::uint8_t Mul255(int a, int b)
{
    const int t = a * b + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// One channel's row in the file's depth (8, 16 or 32) as samples 0..1.
void RowToFloat(const std::uint8_t* src, float* dst, int width, int depth)
{
    switch (depth) {
    case 8:
        for (int x = 0; x < width; ++x)
            dst[x] = src[x] * (1.0f / 255.0f);
        break;
    case 16:
        for (int x = 0; x < width; ++x)
            dst[x] = float((unsigned(src[2 * x]) << 8) | src[2 * x + 1]) * (1.0f / 65535.0f);
        break;
    default:
        for (int x = 0; x < width; ++x)
            dst[x] = float(FloatSample16(src + 4 * x)) * (1.0f / 65535.0f);
        break;
    }
}

// Samples 0..1 as 8 bits, encoded to sRGB from linear light if asked.
void FloatRowTo8(const float* src, std::uint8_t* dst, int width, bool linearLight)
{
    const auto& srgb = LinearToSrgb();
    for (int x = 0; x < width; ++x) {
        const float v = std::clamp(src[x], 0.0f, 1.0f);
        dst[x] = linearLight ? srgb[static_cast<int>(v * 65535.0f + 0.5f)] : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }
}

// A transparent merged image is usually stored composited over a matte
// (white, or no ink): stored = colour * alpha + matte * (1 - alpha). True
// when no sample of the row lies below what that leaves, matte * (1 - alpha),
// allowing for the rounding of 8-bit samples.
bool FitsMatte(const float* stored, const float* alpha, int width, float matte)
{
    constexpr float rounding = 1.5f / 255.0f;
    for (int x = 0; x < width; ++x)
        if (stored[x] + rounding < matte * (1.0f - alpha[x]))
            return false;
    return true;
}

// Takes the matte back out: colour = (stored - matte * (1 - alpha)) / alpha.
void RemoveMatte(float* row, const float* alpha, int width, float matte)
{
    for (int x = 0; x < width; ++x) {
        const float a = alpha[x];
        row[x] = a > 0.0f ? (row[x] - matte * (1.0f - a)) / a : matte;
    }
}

// CIE L*a*b* (D50) to sRGB.
QRgb LabToRgb(int l8, int a8, int b8)
{
    const double L = l8 * (100.0 / 255.0);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + (a8 - 128) / 500.0;
    const double fz = fy - (b8 - 128) / 200.0;
    const auto inverse = [](double t) {
        constexpr double delta = 6.0 / 29.0;
        return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
    };
    const double X = 0.96422 * inverse(fx);
    const double Y = 1.00000 * inverse(fy);
    const double Z = 0.82521 * inverse(fz);
    // XYZ (D50) to linear sRGB, Bradford-adapted to D65.
    const double r = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    const double g = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    const double b = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
    const auto& srgb = LinearToSrgb();
    const auto encode = [&](double v) { return srgb[static_cast<int>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5)]; };
    return qRgb(encode(r), encode(g), encode(b));
}

// ---------------------------------------------------------------------------
// The merged image

// Where each row of each channel the picture needs starts in the file.
class TChannelRows {
public:
    TChannelRows(const TDocument& doc, const TByteReader& r, int compression, int needed)
        : FDoc(doc), FReader(r), FCompression(compression), FRowBytes((doc.Width * doc.Depth + 7) / 8)
    {
        FData = r.Data();
        if (compression == CompressionRaw) {
            // Every plane the picture needs is present in full.
            const std::uint64_t planeBytes = std::uint64_t(FRowBytes) * std::uint64_t(doc.Height);
            if (std::uint64_t(needed) * planeBytes > r.Remaining())
                r.Fail();
            for (int c = 0; c < needed; ++c)
                FCursor.push_back(r.Pos() + c * planeBytes);
            return;
        }
        // PackBits: a table of the compressed size of every row of every
        // channel, then the rows. Each size is checked against the data, and
        // against the fewest bytes that can expand to a row (2 per 128),
        // which bounds the picture by the file's size before allocation.
        const int countBytes = doc.Large ? 4 : 2;
        const std::uint64_t entries = std::uint64_t(doc.Channels) * std::uint64_t(doc.Height);
        if (!r.Has(entries * countBytes))
            r.Fail();
        FCounts = r.Data() + r.Pos();
        FCountBytes = countBytes;
        const std::uint64_t dataStart = r.Pos() + entries * countBytes;
        const std::uint64_t available = r.Size() - dataStart;
        const std::uint64_t fewest = 2 * ((std::uint64_t(FRowBytes) + 127) / 128);
        std::uint64_t offset = 0;
        for (int c = 0; c < needed; ++c) {
            FCursor.push_back(dataStart + offset);
            for (std::int64_t y = 0; y < doc.Height; ++y) {
                const std::uint64_t count = Count(std::uint64_t(c) * doc.Height + y);
                if (count < fewest || count > available - offset)
                    r.Fail();
                offset += count;
            }
        }
        FBuffers.resize(needed);
        for (auto& b : FBuffers)
            b.resize(FRowBytes);
    }

    std::int64_t RowBytes() const { return FRowBytes; }

    // The next row of channel c in the file's depth; rows are taken in order.
    const std::uint8_t* Next(int c, std::int64_t y)
    {
        const std::uint8_t* src = FData + FCursor[c];
        if (FCompression == CompressionRaw) {
            FCursor[c] += FRowBytes;
            return src;
        }
        const std::uint64_t count = Count(std::uint64_t(c) * FDoc.Height + y);
        FCursor[c] += count;
        if (!Decoders::UnpackRuns(src, count, FBuffers[c].data(), FRowBytes, Decoders::TRunCoding::PackBits))
            FReader.Fail();
        return FBuffers[c].data();
    }

private:
    std::uint64_t Count(std::uint64_t index) const
    {
        const std::uint8_t* p = FCounts + index * FCountBytes;
        if (FCountBytes == 2)
            return (std::uint64_t(p[0]) << 8) | p[1];
        return (std::uint64_t(p[0]) << 24) | (std::uint64_t(p[1]) << 16) | (std::uint64_t(p[2]) << 8) | p[3];
    }

    const TDocument& FDoc;
    const TByteReader& FReader;
    int FCompression;
    std::int64_t FRowBytes;
    const std::uint8_t* FData = nullptr;
    const std::uint8_t* FCounts = nullptr;
    int FCountBytes = 2;
    std::vector<std::uint64_t> FCursor;
    std::vector<std::vector<std::uint8_t>> FBuffers;
};

// How the merged image is stored, and the picture it makes.
struct TMerged {
    int Compression = CompressionRaw;
    int ColourChannels = 1;
    bool Alpha = false; // the channel after the colour channels is transparency
    QImage::Format Format = QImage::Format_RGB32;

    int Needed() const { return ColourChannels + (Alpha ? 1 : 0); }
};

int ColourChannelsOf(const TDocument& doc)
{
    switch (doc.Mode) {
    case ModeRgb:
    case ModeLab:
        return 3;
    case ModeCmyk:
        return 4;
    case ModeMultichannel:
        return doc.Channels >= 3 ? 3 : 1;
    default:
        return 1;
    }
}

// The merged image's compression, and what the document's channels make.
TMerged ReadMergedHeader(const TDocument& doc, TByteReader& r)
{
    TMerged m;
    m.Compression = r.U16BE();
    if (m.Compression != CompressionRaw && m.Compression != CompressionRle)
        r.Fail(); // ZIP is used for layers only
    m.ColourChannels = ColourChannelsOf(doc);
    if (doc.Channels < m.ColourChannels)
        r.Fail();
    m.Alpha = doc.Mode != ModeBitmap && doc.Mode != ModeMultichannel && doc.Channels > m.ColourChannels &&
              (doc.NegativeLayerCount || !doc.NamedAlphaChannels);
    if (doc.Mode == ModeBitmap)
        m.Format = QImage::Format_Mono;
    else if (m.Alpha)
        m.Format = QImage::Format_ARGB32;
    else if (doc.Mode == ModeIndexed)
        m.Format = QImage::Format_Indexed8;
    else if (m.ColourChannels == 1)
        m.Format = QImage::Format_Grayscale8;
    return m;
}

// An indexed picture's palette, with its transparent index; empty for the
// other modes.
QList<QRgb> IndexedPalette(const TDocument& doc)
{
    QList<QRgb> palette;
    if (doc.Mode != ModeIndexed)
        return palette;
    const auto* md = reinterpret_cast<const std::uint8_t*>(doc.ModeData.data());
    palette.resize(256, qRgb(0, 0, 0));
    for (int i = 0; i < doc.PaletteSize; ++i)
        palette[i] = qRgb(md[i], md[256 + i], md[512 + i]);
    if (doc.TransparentIndex >= 0 && doc.TransparentIndex < doc.PaletteSize)
        palette[doc.TransparentIndex] &= 0x00FFFFFF;
    return palette;
}

// The matte of each colour channel: white, no ink for CMYK (its values are
// inverted), neutral a* b* for Lab.
std::array<float, 4> Mattes(const TDocument& doc)
{
    if (doc.Mode == ModeLab)
        return {1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    return {1.0f, 1.0f, 1.0f, 1.0f};
}

// Whether every stored sample of a transparent picture can be a composite
// over its matte (Photoshop's files): then the matte is taken out. The
// colour of files written without it (stored as is, with any colour under
// full transparency) is kept.
bool StoredOverMatte(const TDocument& doc, const TByteReader& r, const TMerged& m)
{
    const int width = static_cast<int>(doc.Width);
    const int alpha = m.ColourChannels;
    const std::array<float, 4> matte = Mattes(doc);
    std::vector<std::vector<float>> samples(m.Needed(), std::vector<float>(std::size_t(width)));
    TChannelRows check(doc, r, m.Compression, m.Needed());
    for (std::int64_t y = 0; y < doc.Height; ++y) {
        RowToFloat(check.Next(alpha, y), samples[alpha].data(), width, doc.Depth);
        for (int c = 0; c < m.ColourChannels; ++c) {
            RowToFloat(check.Next(c, y), samples[c].data(), width, doc.Depth);
            if (!FitsMatte(samples[c].data(), samples[alpha].data(), width, matte[c]))
                return false;
        }
    }
    return true;
}

// The merged image's rows, every channel needed as 8-bit samples: 32-bit
// colour encoded to sRGB from linear light, and the matte taken out of
// colour stored over one.
class TSampleRows {
public:
    TSampleRows(const TDocument& doc, const TMerged& merged, bool matted, TChannelRows& rows)
        : FDoc(doc), FMerged(merged), FMatted(matted), FMatte(Mattes(doc)), FRows(rows),
          FConverted(merged.Needed(), std::vector<std::uint8_t>(doc.Depth > 8 || matted ? doc.Width : 0))
    {
        if (matted)
            FSamples.assign(merged.Needed(), std::vector<float>(std::size_t(doc.Width)));
    }

    // Row y of each channel, rows taken in order; the alpha is read first.
    const std::array<const std::uint8_t*, 5>& Next(int y)
    {
        const int width = static_cast<int>(FDoc.Width);
        const int alpha = FMerged.ColourChannels;
        for (int c = FMerged.Needed() - 1; c >= 0; --c) {
            const std::uint8_t* row = FRows.Next(c, y);
            if (FMatted && c < alpha) {
                float* colour = FSamples[c].data();
                RowToFloat(row, colour, width, FDoc.Depth);
                RemoveMatte(colour, FSamples[alpha].data(), width, FMatte[c]);
                FloatRowTo8(colour, FConverted[c].data(), width, LinearLight(c));
                FChannels[c] = FConverted[c].data();
                continue;
            }
            if (FMatted) // the alpha, for taking the matte out
                RowToFloat(row, FSamples[c].data(), width, FDoc.Depth);
            FChannels[c] = RowTo8(row, FConverted[c].data(), width, FDoc.Depth, LinearLight(c));
        }
        return FChannels;
    }

private:
    bool LinearLight(int c) const
    {
        return FDoc.Depth == 32 && c < FMerged.ColourChannels && FDoc.Mode != ModeIndexed && FDoc.Mode != ModeLab;
    }

    const TDocument& FDoc;
    const TMerged& FMerged;
    const bool FMatted;
    const std::array<float, 4> FMatte;
    TChannelRows& FRows;
    std::vector<std::vector<std::uint8_t>> FConverted;
    std::vector<std::vector<float>> FSamples; // with FMatted
    std::array<const std::uint8_t*, 5> FChannels{};
};

// CMYK samples (inverted inks) into a row of pixels, through the profile
// when it is usable, else by the plain product of ink and black.
void ComposeCmyk(const std::array<const std::uint8_t*, 5>& ch, const std::uint8_t* a,
                 const ColourProfile::TCmykToSrgb& profile, QRgb* out, int width)
{
    const std::uint8_t *cc = ch[0], *mm = ch[1], *yy = ch[2], *kk = ch[3];
    if (profile) {
        auto* inks = reinterpret_cast<std::uint8_t*>(out);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t pixel[4] = {cc[x], mm[x], yy[x], kk[x]};
            std::memcpy(inks + 4 * x, pixel, 4);
        }
        profile.ConvertInPlace(inks, width);
        if (a)
            for (int x = 0; x < width; ++x)
                out[x] = (out[x] & 0x00FFFFFF) | (QRgb(a[x]) << 24);
        return;
    }
    for (int x = 0; x < width; ++x)
        out[x] = (QRgb(a ? a[x] : 255) << 24) | (QRgb(Mul255(cc[x], kk[x])) << 16) |
                 (QRgb(Mul255(mm[x], kk[x])) << 8) | Mul255(yy[x], kk[x]);
}

// One row of 8-bit channels into the picture's scan line, by colour mode.
void ComposeRow(const TDocument& doc, const TMerged& m, const QList<QRgb>& palette,
                const ColourProfile::TCmykToSrgb& cmykProfile, const std::array<const std::uint8_t*, 5>& ch,
                std::int64_t rowBytes, uchar* line)
{
    const int width = static_cast<int>(doc.Width);
    if (m.Format == QImage::Format_Mono) {
        std::memcpy(line, ch[0], static_cast<std::size_t>(rowBytes));
        return;
    }
    if (m.Format == QImage::Format_Grayscale8 || m.Format == QImage::Format_Indexed8) {
        std::memcpy(line, ch[0], static_cast<std::size_t>(width));
        return;
    }
    auto* out = reinterpret_cast<QRgb*>(line);
    const std::uint8_t* a = m.Alpha ? ch[m.ColourChannels] : nullptr;
    switch (doc.Mode) {
    case ModeRgb:
    case ModeMultichannel:
        if (m.ColourChannels == 3) {
            const std::uint8_t *rr = ch[0], *gg = ch[1], *bb = ch[2];
            if (a)
                for (int x = 0; x < width; ++x)
                    out[x] = (QRgb(a[x]) << 24) | (QRgb(rr[x]) << 16) | (QRgb(gg[x]) << 8) | bb[x];
            else
                for (int x = 0; x < width; ++x)
                    out[x] = 0xFF000000u | (QRgb(rr[x]) << 16) | (QRgb(gg[x]) << 8) | bb[x];
            break;
        }
        [[fallthrough]];
    case ModeGrey:
    case ModeDuotone:
        for (int x = 0; x < width; ++x)
            out[x] = (QRgb(a ? a[x] : 255) << 24) | (QRgb(ch[0][x]) * 0x010101u);
        break;
    case ModeIndexed:
        for (int x = 0; x < width; ++x)
            out[x] = (palette[ch[0][x]] & 0x00FFFFFF) | (QRgb(a[x]) << 24);
        break;
    case ModeCmyk:
        ComposeCmyk(ch, a, cmykProfile, out, width);
        break;
    case ModeLab:
        for (int x = 0; x < width; ++x)
            out[x] = (LabToRgb(ch[0][x], ch[1][x], ch[2][x]) & 0x00FFFFFF) | (QRgb(a ? a[x] : 255) << 24);
        break;
    default:
        break;
    }
}

// Decodes the rows, top to bottom, into the picture.
void DecodeRows(const TDocument& doc, const TMerged& merged, bool matted, const QList<QRgb>& palette,
                TChannelRows& rows, QImage& image, const TProgressFn& progress)
{
    TSampleRows samples(doc, merged, matted, rows);
    const ColourProfile::TCmykToSrgb cmykProfile(
        doc.Mode == ModeCmyk && doc.Depth != 32 ? doc.Profile : QByteArrayView(), true);
    TProgress shown(progress, image);
    for (int y = 0; y < doc.Height; ++y) {
        shown.Done(y); // the rows above
        ComposeRow(doc, merged, palette, cmykProfile, samples.Next(y), rows.RowBytes(), image.scanLine(y));
    }
    shown.Done(int(doc.Height));
}

QImage ReadMergedImage(const TDocument& doc, TByteReader& r, const TProgressFn& progress)
{
    const TMerged merged = ReadMergedHeader(doc, r);
    TChannelRows rows(doc, r, merged.Compression, merged.Needed());

    QImage image = AllocatePicture(FormatName, doc.Width, doc.Height, merged.Format);
    const QList<QRgb> palette = IndexedPalette(doc);
    if (merged.Format == QImage::Format_Mono)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    else if (merged.Format == QImage::Format_Indexed8)
        image.setColorTable(palette);

    const bool matted = merged.Alpha && doc.Mode != ModeIndexed && StoredOverMatte(doc, r, merged);
    DecodeRows(doc, merged, matted, palette, rows, image, progress);
    return image;
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadPhotoshop(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    if (r.Size() < 26 || r.U32BE() != 0x38425053) // "8BPS"
        r.Fail();
    TDocument doc;
    const int version = r.U16BE();
    if (version != 1 && version != 2)
        r.Fail();
    doc.Large = version == 2;
    r.Skip(6);
    doc.Channels = r.U16BE();
    doc.Height = r.U32BE();
    doc.Width = r.U32BE();
    doc.Depth = r.U16BE();
    doc.Mode = r.U16BE();
    if (doc.Channels < 1 || doc.Channels > 56)
        r.Fail();
    switch (doc.Mode) {
    case ModeBitmap:
        if (doc.Depth != 1)
            r.Fail();
        break;
    case ModeIndexed:
        if (doc.Depth != 8)
            r.Fail();
        break;
    case ModeGrey:
    case ModeRgb:
    case ModeCmyk:
    case ModeMultichannel:
    case ModeDuotone:
    case ModeLab:
        if (doc.Depth != 8 && doc.Depth != 16 && doc.Depth != 32)
            r.Fail();
        break;
    default:
        r.Fail();
    }
    CheckPictureSize(FormatName, doc.Width, doc.Height, doc.Mode == ModeBitmap ? 1 : 4);

    const std::uint32_t modeDataLength = r.U32BE();
    doc.ModeData = r.Bytes(modeDataLength);
    if (doc.Mode == ModeIndexed && modeDataLength < 768)
        r.Fail();

    const std::uint32_t resourcesLength = r.U32BE();
    ReadResources(r.Sub(r.Pos(), resourcesLength), doc);
    r.Skip(resourcesLength);

    const std::uint64_t layersLength = doc.Large ? r.U64BE() : r.U32BE();
    ReadLayerCount(r.Sub(r.Pos(), layersLength), doc);
    r.Skip(layersLength);

    QImage image = ReadMergedImage(doc, r, ctx.Progress);
    if (doc.Depth != 32 && (doc.Mode == ModeRgb || doc.Mode == ModeGrey || doc.Mode == ModeIndexed))
        ColourProfile::ConvertToSrgb(image, doc.Profile);
    return std::make_unique<TRasterGraphic>(std::move(image));
}
