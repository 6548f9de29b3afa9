// Colour profiles: the one place where a picture's embedded ICC profile turns
// its pixels into sRGB, so that the screen, the preview and the printer all
// get the same colours. The readers only find the profile in their format
// and hand its bytes here, with LittleCMS doing the conversion.
//
// A missing, damaged or unusable profile (too large, for other pixels than
// the picture holds, a device link) is no error: the picture stays as it was
// decoded, byte for byte. LittleCMS parses the untrusted profile under a
// context of its own whose error messages go nowhere.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <memory>

namespace ColourProfile {

// The largest embedded profile used (real profiles, even CMYK ones with
// large tables, stay well below).
inline constexpr qsizetype MaxProfileBytes = qsizetype(8) << 20;

// PNG's cHRM: the white point and the primaries as CIE xy.
struct TChromaticities {
    double WhiteX = 0, WhiteY = 0;
    double RedX = 0, RedY = 0;
    double GreenX = 0, GreenY = 0;
    double BlueX = 0, BlueY = 0;
};

// An RGB profile for PNG's gAMA and cHRM together (fileGamma as gAMA gives
// it: stored = linear ^ fileGamma); empty when they describe no usable
// colour space.
QByteArray FromChromaticities(const TChromaticities& chromaticities, double fileGamma);

// Converts a decoded picture in place, row by row, from the colour space its
// embedded profile describes to sRGB: with an RGB profile 24 and 32-bit RGB
// with or without alpha, 64-bit RGBA and colour tables; with a grey profile
// 8-bit grey, and colour tables and 32-bit pictures whose colours are all
// grey. Perceptual rendering where the profile has a table for it,
// relative colorimetric otherwise. Returns whether the picture was converted;
// when not, it is untouched.
bool ConvertToSrgb(QImage& image, QByteArrayView icc);

// Whether an embedded profile describes sRGB: it is usable, and converting
// through it as ConvertToSrgb converts moves no sample by more than 1/255
// (an RGB profile tried on a grid of 4,096 colours, a grey one on every grey
// level). False for a missing, damaged or unusable profile, and for CMYK.
bool IsSrgb(QByteArrayView icc);

// CMYK samples through an embedded CMYK profile to sRGB.
class TCmykToSrgb {
public:
    // inverted: Adobe's samples, 255 for no ink.
    TCmykToSrgb(QByteArrayView icc, bool inverted);
    ~TCmykToSrgb();
    TCmykToSrgb(const TCmykToSrgb&) = delete;
    TCmykToSrgb& operator=(const TCmykToSrgb&) = delete;

    // Whether the profile is usable; when not, the caller keeps its own
    // conversion.
    explicit operator bool() const { return FTransform != nullptr; }

    // Turns count pixels of four bytes (C, M, Y, K in memory) into opaque
    // QRgb values in the same memory.
    void ConvertInPlace(uchar* pixels, int count) const;

private:
    void* FTransform = nullptr; // cmsHTRANSFORM
    void* FContext = nullptr;   // cmsContext
};

} // namespace ColourProfile
