// Windows icons and cursors (ico): the directory's largest, deepest image,
// stored as a DIB with its AND mask or as a PNG.
//
// Written here rather than taken from Qt's ICO reader, which shows the first
// image rather than the best one, ignores the mask of 24-bit images and
// refuses PNG images whose directory entry is not exact.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"
#include "pictures/readers/Decoders.h"

#include <cstring>

namespace {

const QString FormatName = QStringLiteral("ICO");

struct TCandidate {
    QByteArrayView Data; // the image's bytes
    bool Png = false;
    std::int64_t Area = 0;
    int Depth = 0;
};

// What the image itself says about its size and depth (the directory entry
// is often wrong); false when it is neither a PNG nor a DIB.
bool Describe(TCandidate& c)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.Data.data());
    const qsizetype n = c.Data.size();
    auto be32 = [p](int i) {
        return (std::uint32_t(p[i]) << 24) | (std::uint32_t(p[i + 1]) << 16) | (std::uint32_t(p[i + 2]) << 8) | p[i + 3];
    };
    auto le32 = [p](int i) {
        return std::uint32_t(p[i]) | (std::uint32_t(p[i + 1]) << 8) | (std::uint32_t(p[i + 2]) << 16) |
               (std::uint32_t(p[i + 3]) << 24);
    };
    if (n >= 26 && std::memcmp(p, signature, 8) == 0) {
        c.Png = true;
        // (PNG sizes stop at 2^31 - 1; anything larger is refused later.)
        c.Area = std::min<std::int64_t>(be32(16), INT32_MAX) * std::min<std::int64_t>(be32(20), INT32_MAX);
        static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
        const int colourType = p[25];
        c.Depth = p[24] * (colourType <= 6 ? channels[colourType] : 0);
        return true;
    }
    if (n >= 16) {
        const std::uint32_t size = le32(0);
        if (size == 12) {
            c.Area = std::int64_t(p[4] | (p[5] << 8)) * ((p[6] | (p[7] << 8)) / 2);
            c.Depth = p[10] | (p[11] << 8);
            return true;
        }
        const std::int64_t w = static_cast<std::int32_t>(le32(4));
        const std::int64_t h = static_cast<std::int32_t>(le32(8));
        c.Area = w > 0 && h > 0 ? w * (h / 2) : 0;
        c.Depth = p[14] | (p[15] << 8);
        return size >= 16;
    }
    return false;
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadIcon(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    // ICONDIR: reserved 0, type 1 (icon) or 2 (cursor), image count.
    if (r.U16LE() != 0)
        r.Fail();
    const int type = r.U16LE();
    if (type != 1 && type != 2)
        r.Fail();
    const int count = r.U16LE();
    if (count == 0)
        r.Fail();

    TCandidate best;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        // ICONDIRENTRY: width, height, colours, reserved, planes or hotspot x,
        // bit count or hotspot y, byte count, offset.
        r.Skip(8);
        const std::uint32_t bytes = r.U32LE();
        const std::uint32_t offset = r.U32LE();
        if (offset > ctx.Data.size() || bytes > ctx.Data.size() - offset)
            continue; // an entry pointing outside the file is skipped
        TCandidate c;
        c.Data = ctx.Data.sliced(offset, bytes);
        if (!Describe(c))
            continue;
        if (!found || c.Area > best.Area || (c.Area == best.Area && c.Depth > best.Depth)) {
            best = c;
            found = true;
        }
    }
    if (!found)
        r.Fail();

    if (best.Png)
        return std::make_unique<TRasterGraphic>(Decoders::DecodePng(best.Data, FormatName));
    Decoders::TDibSource source;
    source.Data = best.Data;
    source.Icon = true;
    return std::make_unique<TRasterGraphic>(Decoders::DecodeDib(source, FormatName));
}
