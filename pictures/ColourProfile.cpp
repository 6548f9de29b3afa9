#include "pictures/ColourProfile.h"

#include <QList>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include <lcms2.h>
#include <lcms2_plugin.h>

namespace ColourProfile {

namespace {

// ---------------------------------------------------------------------------
// LittleCMS under a context of its own: quiet, and with a memory budget, so a
// hostile profile cannot make it allocate without bound.

constexpr std::size_t MemoryBudget = std::size_t(256) << 20;
constexpr std::size_t Header = 16; // each block's size, kept in front of it

struct TBudget {
    std::size_t Used = 0;
};

TBudget* BudgetOf(cmsContext context)
{
    return static_cast<TBudget*>(cmsGetContextUserData(context));
}

void* BudgetMalloc(cmsContext context, cmsUInt32Number size)
{
    TBudget* budget = BudgetOf(context);
    if (!budget || size > MemoryBudget - budget->Used)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(Header + size));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget->Used += size;
    return block + Header;
}

void BudgetFree(cmsContext context, void* pointer)
{
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - Header;
    cmsUInt32Number size;
    std::memcpy(&size, block, sizeof size);
    if (TBudget* budget = BudgetOf(context))
        budget->Used -= size;
    std::free(block);
}

void* BudgetRealloc(cmsContext context, void* pointer, cmsUInt32Number size)
{
    void* fresh = BudgetMalloc(context, size);
    if (!fresh || !pointer)
        return fresh;
    cmsUInt32Number old;
    std::memcpy(&old, static_cast<unsigned char*>(pointer) - Header, sizeof old);
    std::memcpy(fresh, pointer, std::min(old, size));
    BudgetFree(context, pointer);
    return fresh;
}

void QuietErrors(cmsContext, cmsUInt32Number, const char*) {}

struct TContextDeleter {
    void operator()(std::remove_pointer_t<cmsContext>* context) const
    {
        TBudget* budget = BudgetOf(context);
        cmsDeleteContext(context);
        delete budget;
    }
};
struct TProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TTransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TContext = std::unique_ptr<std::remove_pointer_t<cmsContext>, TContextDeleter>;
using TProfile = std::unique_ptr<void, TProfileDeleter>;
using TTransform = std::unique_ptr<void, TTransformDeleter>;

TContext NewContext()
{
    static cmsPluginMemHandler memory = [] {
        cmsPluginMemHandler m{};
        m.base.Magic = cmsPluginMagicNumber;
        m.base.ExpectedVersion = LCMS_VERSION;
        m.base.Type = cmsPluginMemHandlerSig;
        m.MallocPtr = BudgetMalloc;
        m.FreePtr = BudgetFree;
        m.ReallocPtr = BudgetRealloc;
        return m;
    }();
    auto* budget = new TBudget;
    cmsContext context = cmsCreateContext(&memory, budget);
    if (!context) {
        delete budget;
        return {};
    }
    cmsSetLogErrorHandlerTHR(context, QuietErrors);
    return TContext(context);
}

// What a profile's header says it is for, read from its bytes: LittleCMS
// hands these out as enumerations, which cannot hold every value a damaged
// file gives.
bool Describes(QByteArrayView icc, cmsUInt32Number space)
{
    const auto field = [&icc](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(icc.data()) + at;
        return (cmsUInt32Number(p[0]) << 24) | (cmsUInt32Number(p[1]) << 16) | (cmsUInt32Number(p[2]) << 8) | p[3];
    };
    const cmsUInt32Number kind = field(12), pixels = field(16), pcs = field(20);
    return (kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
            kind == cmsSigColorSpaceClass) &&
           pixels == space && (pcs == cmsSigXYZData || pcs == cmsSigLabData);
}

// The embedded profile, when it is one that can describe pixels of the given
// colour space as a source (no device link, abstract or named-colour
// profile).
TProfile OpenSource(cmsContext context, QByteArrayView icc, cmsColorSpaceSignature space)
{
    if (icc.size() < 132 || icc.size() > MaxProfileBytes || !Describes(icc, space))
        return {};
    return TProfile(cmsOpenProfileFromMemTHR(context, icc.data(), cmsUInt32Number(icc.size())));
}

// sRGB, or grey with sRGB's tone curve.
TProfile OpenSrgb(cmsContext context, bool grey)
{
    if (!grey)
        return TProfile(cmsCreate_sRGBProfileTHR(context));
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgb);
    if (!curve)
        return {};
    TProfile profile(cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return profile;
}

// A transform from the embedded profile to sRGB, perceptual where the
// profile has a table for that intent, relative colorimetric otherwise.
TTransform NewTransform(cmsContext context, QByteArrayView icc, cmsColorSpaceSignature space,
                        cmsUInt32Number inFormat, cmsUInt32Number outFormat)
{
    const TProfile source = OpenSource(context, icc, space);
    if (!source)
        return {};
    const TProfile srgb = OpenSrgb(context, space == cmsSigGrayData && T_COLORSPACE(outFormat) == PT_GRAY);
    if (!srgb)
        return {};
    const cmsUInt32Number intent = cmsIsCLUT(source.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)
                                       ? INTENT_PERCEPTUAL
                                       : INTENT_RELATIVE_COLORIMETRIC;
    return TTransform(cmsCreateTransformTHR(context, source.get(), inFormat, srgb.get(), outFormat, intent, 0));
}

// ---------------------------------------------------------------------------
// Pixel layouts of QImage, as LittleCMS names them.

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number Rgb32 = TYPE_BGRA_8;
constexpr cmsUInt32Number Rgb32Premultiplied = TYPE_BGRA_8_PREMUL;
#else
constexpr cmsUInt32Number Rgb32 = TYPE_ARGB_8;
constexpr cmsUInt32Number Rgb32Premultiplied = TYPE_ARGB_8_PREMUL;
#endif

// The layout of a picture's rows for an RGB profile; 0 for formats held
// otherwise.
cmsUInt32Number RgbLayout(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return Rgb32;
    case QImage::Format_ARGB32_Premultiplied: return Rgb32Premultiplied;
    case QImage::Format_RGB888: return TYPE_RGB_8;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64: return TYPE_RGBA_16;
    case QImage::Format_RGBA64_Premultiplied: return TYPE_RGBA_16_PREMUL;
    default: return 0;
    }
}

// Every row through the transform, in place (the layouts in and out are the
// same, and LittleCMS reads each pixel before it writes it).
void ConvertRows(QImage& image, void* transform)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        cmsDoTransform(transform, row, row, cmsUInt32Number(image.width()));
    }
}

// A grey profile: what each of the 256 grey levels becomes in sRGB.
bool GreyTable(cmsContext context, QByteArrayView icc, std::array<uchar, 256>& table)
{
    const TTransform transform = NewTransform(context, icc, cmsSigGrayData, TYPE_GRAY_8, TYPE_GRAY_8);
    if (!transform)
        return false;
    std::array<uchar, 256> levels;
    for (int i = 0; i < 256; ++i)
        levels[i] = uchar(i);
    cmsDoTransform(transform.get(), levels.data(), table.data(), 256);
    return true;
}

QRgb MapGrey(QRgb colour, const std::array<uchar, 256>& table)
{
    return qRgba(table[qRed(colour)], table[qGreen(colour)], table[qBlue(colour)], qAlpha(colour));
}

bool AllGrey(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(pixels[x]) != qGreen(pixels[x]) || qGreen(pixels[x]) != qBlue(pixels[x]))
                return false;
    }
    return true;
}

// A picture with a grey profile: grey levels through the table, and an RGB
// picture or colour table whose colours are all grey (a grey document with
// alpha) likewise, channel by channel.
bool ConvertGrey(QImage& image, cmsContext context, QByteArrayView icc)
{
    const QImage::Format format = image.format();
    const bool table = format == QImage::Format_Indexed8 || format == QImage::Format_Mono;
    const bool rgb32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    if (format != QImage::Format_Grayscale8 && !table && !rgb32)
        return false;
    QList<QRgb> colours = image.colorTable();
    for (QRgb c : colours)
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
            return false;
    if (rgb32 && !AllGrey(image))
        return false;
    std::array<uchar, 256> levels;
    if (!GreyTable(context, icc, levels))
        return false;
    if (table) {
        for (QRgb& c : colours)
            c = MapGrey(c, levels);
        image.setColorTable(colours);
        return true;
    }
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        if (rgb32) {
            auto* pixels = reinterpret_cast<QRgb*>(row);
            for (int x = 0; x < image.width(); ++x)
                pixels[x] = MapGrey(pixels[x], levels);
        } else {
            for (int x = 0; x < image.width(); ++x)
                row[x] = levels[row[x]];
        }
    }
    return true;
}

// A picture with an RGB profile: its pixels, or its colour table.
bool ConvertRgb(QImage& image, cmsContext context, QByteArrayView icc)
{
    const QImage::Format format = image.format();
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
        const TTransform transform = NewTransform(context, icc, cmsSigRgbData, Rgb32, Rgb32);
        if (!transform)
            return false;
        QList<QRgb> colours = image.colorTable();
        cmsDoTransform(transform.get(), colours.data(), colours.data(), cmsUInt32Number(colours.size()));
        image.setColorTable(colours);
        return true;
    }
    const cmsUInt32Number layout = RgbLayout(format);
    if (layout == 0)
        return false;
    const TTransform transform = NewTransform(context, icc, cmsSigRgbData, layout, layout);
    if (!transform)
        return false;
    ConvertRows(image, transform.get());
    return true;
}

// No sample of count moved by more than 1 (of 255).
bool Unmoved(const uchar* before, const uchar* after, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (std::abs(int(before[i]) - int(after[i])) > 1)
            return false;
    return true;
}

// An RGB profile tried on every combination of 0, 17, 34 ... 255 per
// channel, converted in place as a picture's rows are.
bool RgbIsSrgb(cmsContext context, QByteArrayView icc)
{
    const TTransform transform = NewTransform(context, icc, cmsSigRgbData, Rgb32, Rgb32);
    if (!transform)
        return false;
    std::vector<QRgb> grid;
    grid.reserve(16 * 16 * 16);
    for (int r = 0; r <= 255; r += 17)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 17)
                grid.push_back(qRgb(r, g, b));
    std::vector<QRgb> converted = grid;
    cmsDoTransform(transform.get(), converted.data(), converted.data(), cmsUInt32Number(converted.size()));
    return Unmoved(reinterpret_cast<const uchar*>(grid.data()), reinterpret_cast<const uchar*>(converted.data()),
                   grid.size() * sizeof(QRgb));
}

// A grey profile tried on every grey level.
bool GreyIsSrgb(cmsContext context, QByteArrayView icc)
{
    std::array<uchar, 256> table;
    if (!GreyTable(context, icc, table))
        return false;
    std::array<uchar, 256> levels;
    for (int i = 0; i < 256; ++i)
        levels[i] = uchar(i);
    return Unmoved(levels.data(), table.data(), levels.size());
}

} // namespace

QByteArray FromChromaticities(const TChromaticities& c, double fileGamma)
{
    if (!(fileGamma > 0.01 && fileGamma < 10))
        return {};
    const TContext context = NewContext();
    if (!context)
        return {};
    const cmsCIExyY white{c.WhiteX, c.WhiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{c.RedX, c.RedY, 1.0}, {c.GreenX, c.GreenY, 1.0}, {c.BlueX, c.BlueY, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(context.get(), 1.0 / fileGamma);
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const TProfile profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0 ||
        size > cmsUInt32Number(MaxProfileBytes))
        return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        return {};
    return bytes;
}

bool ConvertToSrgb(QImage& image, QByteArrayView icc)
{
    if (icc.isEmpty() || image.isNull())
        return false;
    const TContext context = NewContext();
    if (!context)
        return false;
    return ConvertRgb(image, context.get(), icc) || ConvertGrey(image, context.get(), icc);
}

bool IsSrgb(QByteArrayView icc)
{
    if (icc.isEmpty())
        return false;
    const TContext context = NewContext();
    if (!context)
        return false;
    return RgbIsSrgb(context.get(), icc) || GreyIsSrgb(context.get(), icc);
}

TCmykToSrgb::TCmykToSrgb(QByteArrayView icc, bool inverted)
{
    TContext context = NewContext();
    if (!context)
        return;
    TTransform transform =
        NewTransform(context.get(), icc, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, Rgb32);
    if (!transform)
        return;
    FTransform = transform.release();
    FContext = context.release();
}

TCmykToSrgb::~TCmykToSrgb()
{
    if (FTransform)
        cmsDeleteTransform(FTransform);
    if (FContext)
        TContextDeleter()(static_cast<cmsContext>(FContext));
}

void TCmykToSrgb::ConvertInPlace(uchar* pixels, int count) const
{
    if (!FTransform || count <= 0)
        return;
    cmsDoTransform(FTransform, pixels, pixels, cmsUInt32Number(count));
    // The fourth byte of each pixel still holds K: the picture is opaque.
    auto* out = reinterpret_cast<QRgb*>(pixels);
    for (int x = 0; x < count; ++x)
        out[x] |= 0xFF000000u;
}

} // namespace ColourProfile
