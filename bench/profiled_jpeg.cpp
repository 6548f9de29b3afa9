// profiled_jpeg: copies a JPEG with an Adobe RGB (1998) profile embedded
// (APP2 "ICC_PROFILE" markers right after SOI), the pixels untouched, so the
// benchmarks can time loading the same photograph with a colour profile.
//
//   profiled_jpeg IN.jpg OUT.jpg
#include <QByteArray>
#include <QFile>
#include <cstdio>

#include <lcms2.h>

namespace {

// Adobe RGB (1998): its published primaries on D65 and gamma 563/256.
QByteArray AdobeRgb()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: profiled_jpeg IN.jpg OUT.jpg\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray jpeg = in.readAll();
    const QByteArray icc = AdobeRgb();
    if (!jpeg.startsWith("\xFF\xD8") || icc.size() > 65519)
        return 1;
    QByteArray marker("\xFF\xE2", 2);
    const int length = 2 + 14 + int(icc.size());
    marker.append(char(length >> 8)).append(char(length & 0xFF)).append("ICC_PROFILE\0\x01\x01", 14).append(icc);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(jpeg.left(2) + marker + jpeg.mid(2)) < 0)
        return 1;
    return 0;
}
