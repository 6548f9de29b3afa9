// profiled_jpeg: copies a JPEG with an Adobe RGB (1998) profile embedded
// (an APP2 "ICC_PROFILE" marker right after SOI), the pixels untouched, so
// the benchmarks can time loading the same photograph with a colour profile.
// The profile and the marker are made as the reader tests make theirs.
//
//   profiled_jpeg IN.jpg OUT.jpg
#include "tests/readers/ColourFixtures.h"

#include <QFile>
#include <cstdio>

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
    if (!jpeg.startsWith("\xFF\xD8"))
        return 1;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(ColourFixture::WithJpegProfile(jpeg, ColourFixture::AdobeRgbProfile())) < 0)
        return 1;
    return 0;
}
