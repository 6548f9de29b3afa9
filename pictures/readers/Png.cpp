// Portable network graphics (png): every bit depth, colour tables, alpha and
// tRNS transparency, Adam7 interlacing, through libpng.
//
// Before libpng sees the data, the chunk layout is checked here: the
// header's size goes through the picture limit, the file must run up to its
// IEND chunk (a cut-off file would otherwise show as far as it goes), and the
// compressed data must be able to fill the picture at zlib's best ratio, so a
// small hostile file cannot make us allocate a huge picture.
//
// libpng directly rather than through Qt's PNG reader, which hands the
// picture over only once it is complete: here the rows are decoded straight
// into the picture, so the slot can show them as they come. The pixels are
// held as Qt's reader holds them (the same formats, colour tables and libpng
// transformations), so a picture looks as it did through Qt.
//
// 16-bit pictures are held at 8 bits per sample where Qt converts in place
// (opaque colour and grey); 16-bit pictures with alpha stay at 16 bits, which
// Qt draws directly, rather than holding a second copy while converting.
//
// Colour: an iCCP profile converts the picture to sRGB; without one, an sRGB
// chunk means the pixels are sRGB already, and gAMA together with cHRM
// describe the colour space the pixels are converted from. gAMA alone is not
// applied (most writers set it without meaning it). A gAMA that libpng takes
// for sRGB's (0.43182 to 0.47727: 1/2.2 within 5 %) with a cHRM of sRGB's
// white point and primaries (each within 0.01) means sRGB too, and the
// pixels stay as stored: many writers mark sRGB so, and converted as a pure
// power curve their dark tones would come out darker than any viewer shows
// them.
#include "pictures/ByteReader.h"
#include "pictures/ColourProfile.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <QSysInfo>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <png.h>
#include <zlib.h>

namespace {

const QString FormatName = QStringLiteral("PNG");

// zlib's deflate never packs more than 1032 bytes into one.
constexpr std::int64_t MaxDeflateRatio = 1032;

// The chunks that tell the pixels' colour space.
struct TPngColour {
    QByteArrayView CompressedProfile; // iCCP's zlib data
    bool Srgb = false;
    std::uint32_t Gamma = 0; // gAMA, times 100000
    bool HasChromaticities = false;
    ColourProfile::TChromaticities Chromaticities;
};

struct TPngLayout {
    std::int64_t Width = 0, Height = 0;
    int BitDepth = 0, ColourType = 0;
    std::int64_t CompressedBytes = 0;
    TPngColour Colour;
};

// Colour chunks are metadata: a damaged one is left out, never an error.
void ReadColourChunk(QByteArrayView type, TByteReader chunk, TPngColour& colour)
{
    if (type == "iCCP") {
        // A name of 1 to 79 bytes, its terminating zero, the compression
        // method (0, zlib), the compressed profile.
        const QByteArrayView data = chunk.Bytes(chunk.Size());
        const qsizetype end = data.indexOf('\0');
        if (end >= 1 && end <= 79 && end + 2 < data.size() && data[end + 1] == 0)
            colour.CompressedProfile = data.sliced(end + 2);
    } else if (type == "sRGB") {
        colour.Srgb = true;
    } else if (type == "gAMA" && chunk.Size() == 4) {
        colour.Gamma = chunk.U32BE();
    } else if (type == "cHRM" && chunk.Size() == 32) {
        double v[8];
        for (double& x : v)
            x = chunk.U32BE() / 100000.0;
        colour.Chromaticities = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        colour.HasChromaticities = true;
    }
}

TPngLayout CheckLayout(QByteArrayView data, const QString& format)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    TByteReader r(data, format);
    if (std::memcmp(r.Bytes(8).data(), signature, 8) != 0)
        r.Fail();
    TPngLayout layout;
    bool first = true;
    for (;;) {
        const std::uint32_t length = r.U32BE();
        const QByteArrayView type = r.Bytes(4);
        if (length > 0x7FFFFFFFu)
            r.Fail();
        TByteReader chunk = r.Sub(r.Pos(), length);
        r.Skip(length);
        r.Skip(4); // CRC, checked by libpng
        if (first) {
            if (type != "IHDR" || length != 13)
                r.Fail();
            layout.Width = chunk.U32BE();
            layout.Height = chunk.U32BE();
            layout.BitDepth = chunk.U8();
            layout.ColourType = chunk.U8();
            const int d = layout.BitDepth;
            bool valid = false;
            switch (layout.ColourType) {
            case 0: valid = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
            case 3: valid = d == 1 || d == 2 || d == 4 || d == 8; break;
            case 2:
            case 4:
            case 6: valid = d == 8 || d == 16; break;
            }
            if (!valid || layout.Width <= 0 || layout.Height <= 0 || layout.Width > 0x7FFFFFFF ||
                layout.Height > 0x7FFFFFFF)
                r.Fail();
            first = false;
        } else if (type == "IDAT") {
            layout.CompressedBytes += length;
        } else if (type == "IEND") {
            return layout;
        } else {
            ReadColourChunk(type, chunk, layout.Colour);
        }
    }
}

// iCCP's profile, inflated to at most the largest profile used; empty when
// damaged or larger.
QByteArray InflateProfile(QByteArrayView compressed)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    QByteArray profile;
    int rc = Z_OK;
    while (rc == Z_OK && profile.size() < ColourProfile::MaxProfileBytes) {
        const qsizetype done = profile.size();
        profile.resize(std::min(ColourProfile::MaxProfileBytes, std::max<qsizetype>(4096, 2 * done)));
        z.next_out = reinterpret_cast<Bytef*>(profile.data() + done);
        z.avail_out = uInt(profile.size() - done);
        rc = inflate(&z, Z_NO_FLUSH);
        profile.truncate(profile.size() - qsizetype(z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? profile : QByteArray();
}

// Whether gAMA is sRGB's as libpng 1.6 tells (its gamma times 2.2 within
// 0.05 of 1), in gAMA's units.
bool SrgbGamma(std::uint32_t gamma)
{
    const std::uint64_t times22 = std::uint64_t(gamma) * 22; // gamma x 2.2, times 1,000,000
    return times22 >= 950000 && times22 <= 1050000;
}

// Whether cHRM's white point and primaries are each within 0.01 of sRGB's.
bool SrgbChromaticities(const ColourProfile::TChromaticities& c)
{
    static constexpr ColourProfile::TChromaticities Srgb{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    // In cHRM's units, 100,000 to 1, where its values are whole numbers.
    const auto near = [](double value, double srgb) {
        return std::abs(std::llround(value * 100000) - std::llround(srgb * 100000)) <= 1000;
    };
    return near(c.WhiteX, Srgb.WhiteX) && near(c.WhiteY, Srgb.WhiteY) && near(c.RedX, Srgb.RedX) &&
           near(c.RedY, Srgb.RedY) && near(c.GreenX, Srgb.GreenX) && near(c.GreenY, Srgb.GreenY) &&
           near(c.BlueX, Srgb.BlueX) && near(c.BlueY, Srgb.BlueY);
}

// The profile the pixels are in: iCCP's, or one built from gAMA and cHRM;
// empty for sRGB pixels (also gAMA and cHRM that say sRGB) and for none
// said.
QByteArray SourceProfile(const TPngColour& colour)
{
    if (!colour.CompressedProfile.isEmpty())
        return InflateProfile(colour.CompressedProfile);
    if (colour.Srgb || colour.Gamma == 0 || !colour.HasChromaticities)
        return {};
    if (SrgbGamma(colour.Gamma) && SrgbChromaticities(colour.Chromaticities))
        return {};
    return ColourProfile::FromChromaticities(colour.Chromaticities, colour.Gamma / 100000.0);
}

int SamplesPerPixel(int colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// libpng's state. The steps below each set their own jump point and hold no
// C++ objects, so an error jumping out of libpng unwinds nothing.
struct TPngSession {
    const png_byte* Data;
    std::size_t Size;
    std::size_t Pos = 0;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_infop EndInfo = nullptr;

    ~TPngSession() { png_destroy_read_struct(&Png, &Info, &EndInfo); }
};

extern "C" {

[[noreturn]] static void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void OnPngWarning(png_structp, png_const_charp) {}

static void ReadPngData(png_structp png, png_bytep out, png_size_t length)
{
    auto* s = static_cast<TPngSession*>(png_get_io_ptr(png));
    if (length > s->Size - s->Pos)
        png_error(png, "Read Error");
    std::memcpy(out, s->Data + s->Pos, length);
    s->Pos += length;
}

} // extern "C"

// How the picture holds the pixels, as Qt's own PNG reader holds them.
struct TPngPixels {
    QImage::Format Format = QImage::Format_Invalid;
    int Passes = 1;            // 7 for an interlaced file
    bool CheckIndexes = false; // palette indexes past the table become 0
    int TableSize = 0;         // colour table entries, when there is a table
    QRgb Table[256] = {};
    bool Set[256] = {};        // the entries given a colour

    void SetColour(int i, QRgb colour)
    {
        Table[i] = colour;
        Set[i] = true;
    }
};

bool ReadInfo(TPngSession& s)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    png_set_read_fn(s.Png, &s, ReadPngData);
    png_read_info(s.Png, s.Info);
    return true;
}

// Grey pictures: 1-bit, 8 and 16-bit grey, or few-bit grey as colour indexes.
void SetUpGrey(TPngSession& s, int bitDepth, TPngPixels& p)
{
    png_bytep transAlpha = nullptr;
    png_color_16p transColour = nullptr;
    int transCount = 0;
    const bool trns = png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) != 0;
    if (bitDepth == 1 && png_get_channels(s.Png, s.Info) == 1) {
        png_set_invert_mono(s.Png);
        png_read_update_info(s.Png, s.Info);
        p.Format = QImage::Format_Mono;
        p.TableSize = 2;
        p.SetColour(1, qRgb(0, 0, 0));
        p.SetColour(0, qRgb(255, 255, 255));
        if (png_get_tRNS(s.Png, s.Info, &transAlpha, &transCount, &transColour) && transColour) {
            if (transColour->gray == 0)
                p.SetColour(1, qRgba(0, 0, 0, 0));
            else if (transColour->gray == 1)
                p.SetColour(0, qRgba(255, 255, 255, 0));
        }
    } else if (bitDepth == 16 && png_get_channels(s.Png, s.Info) == 1 && !trns) {
        p.Format = QImage::Format_Grayscale16;
        png_read_update_info(s.Png, s.Info);
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
            png_set_swap(s.Png);
    } else if (bitDepth == 16) {
        if (trns)
            png_set_expand(s.Png);
        else
            png_set_filler(s.Png, 0xFFFF, PNG_FILLER_AFTER);
        png_set_gray_to_rgb(s.Png);
        p.Format = trns ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
        png_read_update_info(s.Png, s.Info);
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
            png_set_swap(s.Png);
    } else if (bitDepth == 8 && !trns) {
        png_set_expand(s.Png);
        p.Format = QImage::Format_Grayscale8;
        png_read_update_info(s.Png, s.Info);
    } else {
        if (bitDepth < 8)
            png_set_packing(s.Png);
        const int levels = bitDepth < 8 ? 1 << bitDepth : 256;
        png_read_update_info(s.Png, s.Info);
        p.Format = QImage::Format_Indexed8;
        p.TableSize = levels;
        for (int i = 0; i < levels; ++i) {
            const int c = i * 255 / (levels - 1);
            p.SetColour(i, qRgba(c, c, c, 0xFF));
        }
        if (png_get_tRNS(s.Png, s.Info, &transAlpha, &transCount, &transColour) && transColour &&
            transColour->gray < levels)
            p.SetColour(transColour->gray, 0);
    }
}

// Palette pictures: 1-bit ones as 1-bit pictures, the others as 8-bit
// indexes, with the tRNS alpha of the first entries.
void SetUpPalette(TPngSession& s, int bitDepth, TPngPixels& p)
{
    if (bitDepth != 1)
        png_set_packing(s.Png);
    png_read_update_info(s.Png, s.Info);
    const bool mono = png_get_bit_depth(s.Png, s.Info) == 1;
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(s.Png, s.Info, &palette, &entries);
    p.Format = mono ? QImage::Format_Mono : QImage::Format_Indexed8;
    p.CheckIndexes = !mono;
    p.TableSize = mono ? 2 : entries;
    png_bytep transAlpha = nullptr;
    png_color_16p transColour = nullptr;
    int transCount = 0;
    int i = 0;
    if (png_get_tRNS(s.Png, s.Info, &transAlpha, &transCount, &transColour) && transAlpha)
        for (; i < transCount; ++i)
            p.SetColour(i, qRgba(palette[i].red, palette[i].green, palette[i].blue, transAlpha[i]));
    for (; i < entries; ++i)
        p.SetColour(i, qRgba(palette[i].red, palette[i].green, palette[i].blue, 0xFF));
    if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_bgr(s.Png);
}

// Colour and grey with alpha: 16-bit samples as 64-bit pixels, 8-bit ones
// as 32-bit pixels.
void SetUpColour(TPngSession& s, int bitDepth, int colourType, TPngPixels& p)
{
    const bool trns = png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || trns;
    if (bitDepth == 16) {
        p.Format = alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
        if (!alpha)
            png_set_filler(s.Png, 0xFFFF, PNG_FILLER_AFTER);
        else if (trns)
            png_set_expand(s.Png); // the transparent colour as alpha (Qt leaves the pixels 6 bytes wide)
        if (!(colourType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(s.Png);
        png_read_update_info(s.Png, s.Info);
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
            png_set_swap(s.Png);
        return;
    }
    png_set_expand(s.Png);
    if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.Png);
    p.Format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (!alpha)
        png_set_filler(s.Png, 0xFF,
                       QSysInfo::ByteOrder == QSysInfo::BigEndian ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
    if (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        png_set_swap_alpha(s.Png);
    else
        png_set_bgr(s.Png);
    png_read_update_info(s.Png, s.Info);
}

// libpng's transformations into the picture's pixels.
bool SetUp(TPngSession& s, TPngPixels& p)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    const int bitDepth = png_get_bit_depth(s.Png, s.Info);
    const int colourType = png_get_color_type(s.Png, s.Info);
    p.Passes = png_set_interlace_handling(s.Png);
    if (colourType == PNG_COLOR_TYPE_GRAY)
        SetUpGrey(s, bitDepth, p);
    else if (colourType == PNG_COLOR_TYPE_PALETTE)
        SetUpPalette(s, bitDepth, p);
    else
        SetUpColour(s, bitDepth, colourType, p);
    return true;
}

// Decodes every pass of every row into the picture's lines; rowDone(y) is
// told of each row as its last pass completes it.
bool ReadRows(TPngSession& s, uchar* bits, qsizetype stride, int height, int passes,
              const std::function<void(int)>& rowDone)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            png_read_row(s.Png, bits + qsizetype(y) * stride, nullptr);
            if (pass == passes - 1)
                rowDone(y);
        }
    png_read_end(s.Png, s.EndInfo);
    return true;
}

} // namespace

QImage Decoders::DecodePng(QByteArrayView data, const QString& format, const TProgressFn& progress)
{
    const TByteReader file(data, format);
    const TPngLayout layout = CheckLayout(data, format);
    const std::int64_t w = layout.Width, h = layout.Height;
    // The size check first (a huge header is "too large", not "invalid").
    CheckPictureSize(format, w, h, 1);

    TPngSession s{file.Data(), file.Size()};
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!s.Png || !(s.Info = png_create_info_struct(s.Png)) || !(s.EndInfo = png_create_info_struct(s.Png)))
        throw std::bad_alloc();
    // A little more memory for files written with a too small window.
    png_set_option(s.Png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    TPngPixels pixels;
    if (!ReadInfo(s) || png_get_image_width(s.Png, s.Info) != w || png_get_image_height(s.Png, s.Info) != h ||
        !SetUp(s, pixels))
        file.Fail();
    // Again with the size of the pixels held.
    CheckPictureSize(format, w, h, std::max(1, QImage::toPixelFormat(pixels.Format).bitsPerPixel() / 8));
    // The compressed data must be able to fill the picture.
    const std::int64_t rowBytes = (w * layout.BitDepth * SamplesPerPixel(layout.ColourType) + 7) / 8;
    if (h * (rowBytes + 1) / MaxDeflateRatio > layout.CompressedBytes + 64)
        file.Fail();

    QImage image = AllocatePicture(format, w, h, pixels.Format);
    if (pixels.TableSize > 0) {
        image.setColorCount(pixels.TableSize);
        for (int i = 0; i < pixels.TableSize; ++i)
            if (pixels.Set[i])
                image.setColor(i, pixels.Table[i]);
    }
    TProgress shown(progress, image);
    const int width = image.width(), colours = image.colorCount();
    const auto rowDone = [&](int y) {
        if (pixels.CheckIndexes) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                if (line[x] >= colours)
                    line[x] = 0;
        }
        shown.Done(y + 1);
    };
    if (!ReadRows(s, image.bits(), image.bytesPerLine(), image.height(), pixels.Passes, rowDone))
        file.Fail();
    switch (image.format()) {
    case QImage::Format_RGBX64: image.convertTo(QImage::Format_RGB32); break;
    case QImage::Format_Grayscale16: image.convertTo(QImage::Format_Grayscale8); break;
    default: break;
    }
    ColourProfile::ConvertToSrgb(image, SourceProfile(layout.Colour));
    return image;
}

std::unique_ptr<TGraphic> Readers::ReadPng(const TReadContext& ctx)
{
    return std::make_unique<TRasterGraphic>(Decoders::DecodePng(ctx.Data, FormatName, ctx.Progress));
}
