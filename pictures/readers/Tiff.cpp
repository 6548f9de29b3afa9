// TIFF (tif, tiff, fax): the first page, through libtiff directly, and raw
// CCITT Group 3 fax data without a TIFF wrapper (see Fax.cpp).
//
// libtiff rather than Qt's TIFF plugin (which also sits on libtiff): the
// plugin refuses tiled 16-bit files and gets the extra sample of some 4-sample
// files wrong, and through libtiff directly its memory use can be capped and
// its messages kept off the console.
//
// Bilevel, grey and palette strips of up to 8 bits are read line by line into
// a 1-bit, grey or indexed picture; everything else (16-bit samples, CMYK,
// YCbCr, old and new JPEG, tiles, planar data, alpha) goes through libtiff's
// RGBA decoder straight into the final 32-bit picture.
//
// An ICC profile (tag 34675) converts the picture to sRGB. 8-bit CMYK with a
// usable CMYK profile is taken from libtiff's decoder as raw ink values and
// converted through the profile; without one, libtiff's own product of ink
// and black stands.
//
// Pixels from JPEG data (new or old-style JPEG compression) are lossy; those
// of every other compression count as lossless.
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace {

const QString FormatName = QStringLiteral("TIFF");

struct TMemoryFile {
    const std::uint8_t* Data;
    std::uint64_t Size;
    std::uint64_t Pos = 0;
    bool Failed = false; // libtiff reported an error
};

extern "C" {

static tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* f = static_cast<TMemoryFile*>(handle);
    if (size <= 0 || f->Pos >= f->Size)
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->Size - f->Pos);
    std::memcpy(buffer, f->Data + f->Pos, n);
    f->Pos += n;
    return static_cast<tmsize_t>(n);
}

static tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

static toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* f = static_cast<TMemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f->Pos;
    else if (whence == SEEK_END)
        base = f->Size;
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    f->Pos = base + offset; // past the end reads nothing
    return f->Pos;
}

static int CloseProc(thandle_t)
{
    return 0;
}

static toff_t SizeProc(thandle_t handle)
{
    return static_cast<TMemoryFile*>(handle)->Size;
}

// The data is already in memory: libtiff reads it in place, as it would a
// read-only mapped file. (Copied through ReadProc instead, an uncompressed
// tile whose size is not a multiple of 1024 bytes, such as the 16 x 16 RGB
// tile of a small picture, is refused by libtiff's RGBA reader, which finds
// its read buffer rounded up.)
static int MapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* f = static_cast<TMemoryFile*>(handle);
    *base = const_cast<std::uint8_t*>(f->Data);
    *size = f->Size;
    return 1;
}

static void UnmapProc(thandle_t, void*, toff_t) {}

static int OnTiffError(TIFF*, void* user, const char*, const char*, va_list)
{
    static_cast<TMemoryFile*>(user)->Failed = true;
    return 1; // handled: nothing on the console
}

static int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // extern "C"

struct TTiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffPtr = std::unique_ptr<TIFF, TTiffCloser>;

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The most the data of a strip or tile can expand by under a compression
// (0: no known bound).
double MaxRatio(int compression, std::uint64_t rowBytes)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;          // two bytes for 128
    case COMPRESSION_LZW: return 4096;             // a 12-bit code for up to 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;         // zlib's best
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return 1024;           // two bits for a block of 64 samples
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 8.0 * static_cast<double>(std::max<std::uint64_t>(rowBytes, 1)); // a bit a row
    default: return 0;
    }
}

// Whether the strips or tiles can hold the picture at all: a small hostile
// file must not get a huge picture allocated.
bool Plausible(TIFF* tif, std::uint64_t fileSize, std::uint64_t height)
{
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t line = TIFFScanlineSize64(tif);
    if (count == 0 || line == 0)
        return false;
    const double ratio = MaxRatio(compression, line);
    if (ratio == 0)
        return true;
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < count && stored < fileSize; ++i)
        stored += std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize);
    stored = std::min(stored, fileSize);
    const double decoded = tiled ? static_cast<double>(TIFFTileSize64(tif)) * count
                                 : static_cast<double>(line) * static_cast<double>(height) *
                                       (planar == PLANARCONFIG_SEPARATE ? spp : 1);
    return decoded <= static_cast<double>(stored) * ratio + 1024.0 * count;
}

// Whether the picture's data is JPEG data.
bool JpegCompressed(TIFF* tif)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    return compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
}

// Bilevel, grey or palette strips of 1 to 8 bits, one sample, top row first:
// these are read line by line into a compact picture.
bool Compact(TIFF* tif)
{
    std::uint16_t bps = 1, spp = 1, photometric = 0, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    return (grey || photometric == PHOTOMETRIC_PALETTE) && spp == 1 && !TIFFIsTiled(tif) &&
           orientation == ORIENTATION_TOPLEFT && (bps == 1 || bps == 2 || bps == 4 || bps == 8);
}

void ReadCompact(TIFF* tif, TMemoryFile& file, std::int64_t w, std::int64_t h, QImage& image, const TByteReader& r,
                 const TProgressFn& progress)
{
    std::uint16_t bps = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const int levels = 1 << bps;
    QList<QRgb> table;
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            r.Fail();
        // Old writers stored 8-bit values; 16-bit ones have larger entries.
        bool sixteen = false;
        for (int i = 0; i < levels; ++i)
            sixteen = sixteen || red[i] > 255 || green[i] > 255 || blue[i] > 255;
        const int shift = sixteen ? 8 : 0;
        for (int i = 0; i < levels; ++i)
            table.append(qRgb(red[i] >> shift, green[i] >> shift, blue[i] >> shift));
    } else if (bps == 1) {
        table = photometric == PHOTOMETRIC_MINISWHITE ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                                     : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)};
    }

    const QImage::Format pixelFormat = bps == 1                             ? QImage::Format_Mono
                                       : photometric == PHOTOMETRIC_PALETTE ? QImage::Format_Indexed8
                                                                            : QImage::Format_Grayscale8;
    image = AllocatePicture(r.Format(), w, h, pixelFormat);
    if (!table.isEmpty())
        image.setColorTable(table);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const std::int64_t needed = (w * bps + 7) / 8;
    if (lineSize < needed)
        r.Fail();
    TProgress shown(progress, image);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    const int maxValue = levels - 1;
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || file.Failed)
            r.Fail();
        uchar* dst = image.scanLine(static_cast<int>(y));
        if (bps == 1) {
            std::memcpy(dst, line.data(), static_cast<std::size_t>(needed));
            shown.Done(int(y) + 1);
            continue;
        }
        for (std::int64_t x = 0; x < w; ++x) {
            int v;
            if (bps == 8)
                v = line[static_cast<std::size_t>(x)];
            else {
                const std::int64_t bit = x * bps;
                v = (line[static_cast<std::size_t>(bit >> 3)] >> (8 - bps - (bit & 7))) & maxValue;
            }
            if (pixelFormat == QImage::Format_Grayscale8) {
                v = v * 255 / maxValue;
                if (invert)
                    v = 255 - v;
            }
            dst[x] = static_cast<uchar>(v);
        }
        shown.Done(int(y) + 1);
    }
}

// Stands in for libtiff's CMYK routine: keeps each pixel's four ink values
// (C, M, Y, K in memory order) for the colour profile to convert.
extern "C" {
static void PutRawCmyk(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                       std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* pp)
{
    const int samples = img->samplesperpixel;
    for (; h > 0; --h) {
        for (std::uint32_t x = 0; x < w; ++x, pp += samples)
            std::memcpy(cp++, pp, 4);
        cp += toskew;
        pp += std::ptrdiff_t(fromskew) * samples;
    }
}
} // extern "C"

// The CMYK profile conversion when the file holds 8-bit CMYK that libtiff
// hands over pixel by pixel, with a usable CMYK profile.
bool TakeRawCmyk(TIFF* tif, TIFFRGBAImage& rgba, const ColourProfile::TCmykToSrgb& managed)
{
    std::uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    if (!managed || rgba.photometric != PHOTOMETRIC_SEPARATED || inkSet != INKSET_CMYK || rgba.bitspersample != 8 ||
        rgba.samplesperpixel < 4 || rgba.alpha != 0 || !rgba.isContig)
        return false;
    rgba.put.contig = PutRawCmyk;
    return true;
}

// libtiff's RGBA decoder for one picture, ended however the reading ends.
struct TRgbaDecoder {
    TIFFRGBAImage Image{};
    ~TRgbaDecoder() { TIFFRGBAImageEnd(&Image); }
};

// Whether libtiff's decoder, turning the picture upright, fills it from the
// bottom row up.
bool FillsBottomUp(const TIFFRGBAImage& rgba)
{
    switch (rgba.orientation) {
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_LEFTBOT:
    case ORIENTATION_RIGHTBOT:
        return true;
    default:
        return false;
    }
}

// The rows one call of the decoder takes: whole strips or tiles (none is
// decoded twice), about as many as the picture reports progress for.
std::uint32_t RowsPerCall(TIFF* tif, std::uint32_t height)
{
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    const std::uint64_t step = std::clamp<std::uint32_t>(unit, 1, height);
    const std::uint64_t wanted = (std::uint64_t(height) + TProgress::Reports - 1) / TProgress::Reports;
    return std::uint32_t(std::min<std::uint64_t>((wanted + step - 1) / step * step, height));
}

// Rows [top, top + count) as libtiff wrote them made Qt's: its A, B, G, R
// (high byte down) become A, R, G, B, or raw inks go through the CMYK
// profile (rawCmyk).
void ToQtPixels(QImage& image, int top, int count, bool alpha, const ColourProfile::TCmykToSrgb* rawCmyk)
{
    for (int y = top; y < top + count; ++y) {
        if (rawCmyk) {
            rawCmyk->ConvertInPlace(image.scanLine(y), image.width());
            continue;
        }
        auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t v = p[x];
            const std::uint32_t a = alpha ? (v >> 24) : 0xFF;
            p[x] = (a << 24) | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
        }
    }
}

// Anything libtiff's RGBA decoder handles, straight into a 32-bit picture,
// strip by strip (or tile row by tile row).
QImage ReadRgba(TIFF* tif, TMemoryFile& file, std::int64_t w, std::int64_t h, const TByteReader& r,
                QByteArrayView profile, const TProgressFn& progress)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        r.Fail();
    TRgbaDecoder decoder;
    TIFFRGBAImage& rgba = decoder.Image;
    if (!TIFFRGBAImageBegin(&rgba, tif, 1, message) || file.Failed)
        r.Fail();
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const ColourProfile::TCmykToSrgb managed(profile, false);
    const bool rawCmyk = TakeRawCmyk(tif, rgba, managed);
    const bool alpha = rgba.alpha != 0;
    // libtiff takes a fourth sample of unspecified meaning for premultiplied
    // alpha and leaves it as it is; such files carry straight alpha.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const bool straight = rgba.alpha == EXTRASAMPLE_UNASSALPHA ? false
                          : alpha && (extraCount == 0 || !extraTypes || extraTypes[0] == EXTRASAMPLE_UNSPECIFIED);
    // libtiff writes 32-bit pixels with alpha premultiplied (unless
    // straight, above).
    QImage image = AllocatePicture(r.Format(), w, h,
                                   !alpha     ? QImage::Format_RGB32
                                   : straight ? QImage::Format_ARGB32
                                              : QImage::Format_ARGB32_Premultiplied);
    // 32-bit lines are exactly w pixels long, so libtiff can fill them. The
    // file's rows [done, done + n) land upright at the top or, turned, at the
    // bottom of what is left.
    const bool bottomUp = FillsBottomUp(rgba);
    TProgress shown(progress, image, bottomUp ? TProgress::TOrder::BottomUp : TProgress::TOrder::TopDown);
    const std::uint32_t height = static_cast<std::uint32_t>(h), perCall = RowsPerCall(tif, height);
    for (std::uint32_t done = 0; done < height;) {
        const std::uint32_t n = std::min(perCall, height - done);
        const int top = static_cast<int>(bottomUp ? height - done - n : done);
        rgba.row_offset = static_cast<int>(done);
        if (!TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(image.scanLine(top)),
                              static_cast<std::uint32_t>(w), n) ||
            file.Failed)
            r.Fail();
        ToQtPixels(image, top, static_cast<int>(n), alpha, rawCmyk ? &managed : nullptr);
        done += n;
        shown.Done(static_cast<int>(done));
    }
    return image;
}

} // namespace

TDecodedImage Decoders::DecodeTiff(QByteArrayView data, const QString& format, const TProgressFn& progress)
{
    const TByteReader r(data, format);
    const bool tiffHeader = data.size() >= 4 && ((data.startsWith("II") && data[2] == 42 && data[3] == 0) ||
                                                 (data.startsWith("MM") && data[2] == 0 && data[3] == 42) ||
                                                 (data.startsWith("II") && data[2] == 43 && data[3] == 0) ||
                                                 (data.startsWith("MM") && data[2] == 0 && data[3] == 43));
    if (!tiffHeader)
        return {DecodeFaxG3(data, 0, 0, format), {}};

    TMemoryFile file{reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint64_t>(data.size())};
    std::unique_ptr<TIFFOpenOptions, TOptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxPictureBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, &file);
    TTiffPtr tif(TIFFClientOpenExt("picture", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                   UnmapProc, options.get()));
    if (!tif || file.Failed)
        r.Fail();

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        r.Fail();
    const std::int64_t w = width, h = height;
    const bool compact = Compact(tif.get());
    CheckPictureSize(format, w, h, compact ? 1 : 4);
    if (!Plausible(tif.get(), file.Size, height))
        r.Fail();

    // The embedded colour profile, if any (a view into libtiff's copy).
    std::uint32_t profileSize = 0;
    const void* profileData = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileSize, &profileData) || !profileData)
        profileSize = 0;
    const QByteArrayView profile(static_cast<const char*>(profileData), qsizetype(profileSize));

    QImage image;
    if (compact)
        ReadCompact(tif.get(), file, w, h, image, r, progress);
    else
        image = ReadRgba(tif.get(), file, w, h, r, profile, progress);
    ColourProfile::ConvertToSrgb(image, profile); // a CMYK profile leaves RGB pixels alone
    return {std::move(image), {JpegCompressed(tif.get()), {}}};
}

std::unique_ptr<TGraphic> Readers::ReadTiff(const TReadContext& ctx)
{
    return std::make_unique<TRasterGraphic>(Decoders::DecodeTiff(ctx.Data, FormatName, ctx.Progress));
}
