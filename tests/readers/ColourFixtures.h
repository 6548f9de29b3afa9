// Colour profiles for the reader tests, built here with LittleCMS, and the
// expected result of a conversion as LittleCMS's own command-line tools make
// it (Debian liblcms2-utils).
#pragma once

#include "FixtureWriters.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include <lcms2.h>

namespace ColourFixture {

inline QByteArray Save(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline cmsToneCurve* SrgbCurve()
{
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// An RGB profile of the given primaries (CIE xy, red green blue) on D65 with
// the given tone curve.
inline QByteArray RgbProfile(const double (&xy)[6], cmsToneCurve* curve)
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Save(profile);
}

// sRGB with its red and green primaries swapped: stored red is green.
inline QByteArray SwappedProfile()
{
    return RgbProfile({0.30, 0.60, 0.64, 0.33, 0.15, 0.06}, SrgbCurve());
}

// Adobe RGB (1998): its published primaries and gamma 563/256.
inline QByteArray AdobeRgbProfile()
{
    return RgbProfile({0.64, 0.33, 0.21, 0.71, 0.15, 0.06}, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

// Grey stored as linear light.
inline QByteArray LinearGreyProfile()
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return Save(profile);
}

// A printer-like CMYK profile (CMYK to Lab table): inks with 20 % dot gain on
// sRGB paper, so its colours differ clearly from the plain product of ink
// and black.
inline QByteArray CmykProfile()
{
    struct TSampler {
        cmsHTRANSFORM ToLab;
    };
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    TSampler sampler{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);

    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            auto* s = static_cast<TSampler*>(cargo);
            const auto ink = [&](int i) { return std::pow(in[i] / 65535.0, 0.8); };
            const double k = ink(3);
            const double rgb[3] = {(1 - ink(0)) * (1 - k), (1 - ink(1)) * (1 - k), (1 - ink(2)) * (1 - k)};
            cmsCIELab lab;
            cmsDoTransform(s->ToLab, rgb, &lab, 1);
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        &sampler, 0);
    cmsDeleteTransform(sampler.ToLab);
    // Identity curves around the table: the A, CLUT, B form a profile stores.
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    return Save(profile);
}

// The profile in APP2 "ICC_PROFILE" markers right after a JPEG's SOI, split
// over `pieces` markers (more where one cannot hold it).
inline QByteArray JpegMarker(int sequence, int count, const QByteArray& piece)
{
    const int length = 2 + 12 + 2 + int(piece.size());
    QByteArray m("\xFF\xE2", 2);
    m.append(char(length >> 8)).append(char(length & 0xFF));
    return m.append("ICC_PROFILE\0", 12).append(char(sequence)).append(char(count)) + piece;
}

inline QByteArray WithJpegProfile(const QByteArray& jpeg, const QByteArray& icc, int pieces = 1)
{
    if (icc.isEmpty())
        return jpeg;
    QByteArray markers;
    pieces = std::max<int>(pieces, int((icc.size() + 65518) / 65519)); // 65519 bytes fit in one marker
    const qsizetype step = (icc.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i)
        markers += JpegMarker(i + 1, pieces, icc.mid(i * step, step));
    return jpeg.left(2) + markers + jpeg.mid(2);
}

// 8-bit RGB samples through a profile to sRGB, as LittleCMS converts them.
inline QRgb LcmsToSrgb(const QByteArray& icc, QRgb colour, cmsUInt32Number intent)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, intent, 0);
    const quint8 in[3] = {quint8(qRed(colour)), quint8(qGreen(colour)), quint8(qBlue(colour))};
    quint8 out[3] = {};
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return qRgb(out[0], out[1], out[2]);
}

// Ink patches (C, M, Y, K, 0..255 = no ink..full ink), each a 16 x 16
// square, side by side; clean for JPEG's blocks and chroma subsampling.
struct TInks {
    int C, M, Y, K;
};
inline QList<TInks> Patches()
{
    return {{0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {0, 0, 128, 0},  {0, 0, 0, 128},
            {255, 255, 0, 0}, {64, 128, 192, 32}, {200, 30, 60, 90}, {0, 0, 0, 255}, {100, 100, 100, 100}};
}
constexpr int PatchSize = 16;

inline int PatchesWidth()
{
    return int(Patches().size()) * PatchSize;
}

// One row of the patches as C, M, Y, K bytes, inverted (255 = no ink) when
// asked.
inline QByteArray CmykRow(bool inverted)
{
    QByteArray row;
    for (const TInks& p : Patches())
        for (int x = 0; x < PatchSize; ++x)
            for (int v : {p.C, p.M, p.Y, p.K})
                row.append(char(inverted ? 255 - v : v));
    return row;
}

// The patches as an uncompressed CMYK TIFF carrying the profile (tag 34675).
inline QByteArray CmykTiff(const QByteArray& icc)
{
    QByteArray strip;
    for (int y = 0; y < PatchSize; ++y)
        strip += CmykRow(false);
    std::vector<quint32> bytes(icc.begin(), icc.end());
    for (quint32& b : bytes)
        b &= 0xFF;
    return Fixture::Tiff(quint32(PatchesWidth()), PatchSize, {8, 8, 8, 8}, 5, strip, {{34675, {7, bytes}}});
}

// A file converted to sRGB by LittleCMS's own tool (tificc or jpgicc, default
// rendering intent, the embedded profile as the source), read back; a null
// image and a skip when the tool is not installed.
inline QImage ToolConversion(const QString& tool, const QByteArray& file, const QString& extension)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return {};
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.") + extension);
    const QString out = dir.filePath(QStringLiteral("out.") + extension);
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
        return {};
    f.close();
    QStringList args{in, out};
    if (tool == QLatin1String("jpgicc"))
        args.prepend(QStringLiteral("-q100"));
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QImageReader reader(out);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

} // namespace ColourFixture
