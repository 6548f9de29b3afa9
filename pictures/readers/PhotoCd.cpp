// Kodak Photo CD Image Pacs (.pcd).
//
// An Image Pac holds one photograph at several resolutions in 2048-byte
// sectors. The header sector 1 starts "PCD_IPI"; its byte 0x602 (file offset
// 0xE02) carries the orientation in its low two bits, in quarter turns
// counter-clockwise. The three smallest resolutions are stored plainly:
//   Base/16  192 x 128 at sector 4
//   Base/4   384 x 256 at sector 23
//   Base     768 x 512 at sector 96
// each as, for every pair of rows, two rows of luma then one row each of the
// two chroma planes at half width (chroma is subsampled 2 x 2). The larger
// resolutions are Huffman-coded refinements of the Base and are not read. The
// reader takes the Base, or the largest smaller resolution present when a
// truncated Image Pac has lost it.
//
// Luma and chroma are Photo YCC; they become RGB with the published Photo CD
// transform:
//   L = 1.3584 Y,  C1 = 2.2179 (Cb - 156),  C2 = 1.8215 (Cr - 137)
//   R = L + C2,  G = L - 0.194 C1 - 0.509 C2,  B = L + C1
// clipped to 0..255. Chroma is interpolated linearly to full resolution, its
// samples sitting on the even luma rows and columns.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

const QString FormatName = QStringLiteral("PCD");

constexpr std::uint64_t SectorSize = 2048;
constexpr std::uint64_t OrientationOffset = 0xE02;

struct TResolution {
    int Width, Height;
    std::uint64_t Sector;
    std::uint64_t Bytes() const { return std::uint64_t(Width) * std::uint64_t(Height) * 3 / 2; }
};

// Largest first.
constexpr std::array<TResolution, 3> Resolutions = {{
    {768, 512, 96},
    {384, 256, 23},
    {192, 128, 4},
}};

// Fixed-point (16 fractional bits) terms of the transform, per 8-bit value.
struct TYccTables {
    std::array<int, 256> Luma, RedCr, GreenCb, GreenCr, BlueCb;
    TYccTables()
    {
        constexpr double One = 65536.0;
        for (int v = 0; v < 256; ++v) {
            const double c1 = 2.2179 * (v - 156);
            const double c2 = 1.8215 * (v - 137);
            Luma[v] = int(std::lround(1.3584 * v * One));
            RedCr[v] = int(std::lround(c2 * One));
            GreenCb[v] = int(std::lround(-0.194 * c1 * One));
            GreenCr[v] = int(std::lround(-0.509 * c2 * One));
            BlueCb[v] = int(std::lround(c1 * One));
        }
    }
};

int Clip(int fixedPoint)
{
    const int v = (fixedPoint + 32768) >> 16;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// One chroma plane (half width, half height) interpolated at full-resolution
// column x of a row whose chroma rows (above and below) are given with their
// weights (both 1 on an even row, halves on an odd row).
class TChromaRow {
public:
    TChromaRow(const uchar* above, const uchar* below, int halfWidth)
        : FAbove(above), FBelow(below), FHalf(halfWidth)
    {
    }
    // Twice the vertically interpolated sample at chroma column i.
    int Column2(int i) const { return int(FAbove[i]) + int(FBelow[i]); }
    // The sample at luma column x, rounded.
    int At(int x) const
    {
        const int i = x >> 1;
        if ((x & 1) == 0 || i + 1 >= FHalf)
            return (Column2(i) + 1) >> 1;
        return (Column2(i) + Column2(i + 1) + 2) >> 2;
    }

private:
    const uchar* FAbove;
    const uchar* FBelow;
    int FHalf;
};

QImage DecodeYcc(TByteReader r, const TResolution& res)
{
    static const TYccTables tables;
    const int w = res.Width, h = res.Height, half = w / 2;
    // Planes gathered from the interleaved layout: luma rows, then chroma rows.
    const std::size_t pairBytes = std::size_t(w) * 3; // two luma rows and two half chroma rows
    QByteArray luma(qsizetype(w) * h, Qt::Uninitialized);
    QByteArray cb(qsizetype(half) * (h / 2), Qt::Uninitialized);
    QByteArray cr(qsizetype(half) * (h / 2), Qt::Uninitialized);
    for (int pair = 0; pair < h / 2; ++pair) {
        const QByteArrayView block = r.Bytes(pairBytes);
        std::memcpy(luma.data() + std::size_t(2 * pair) * w, block.data(), std::size_t(2 * w));
        std::memcpy(cb.data() + std::size_t(pair) * half, block.data() + 2 * w, std::size_t(half));
        std::memcpy(cr.data() + std::size_t(pair) * half, block.data() + 2 * w + half, std::size_t(half));
    }

    QImage image = AllocatePicture(FormatName, w, h, QImage::Format_RGB32);
    const auto* cbPlane = reinterpret_cast<const uchar*>(cb.constData());
    const auto* crPlane = reinterpret_cast<const uchar*>(cr.constData());
    for (int y = 0; y < h; ++y) {
        const int above = y >> 1;
        const int below = ((y & 1) && above + 1 < h / 2) ? above + 1 : above;
        const TChromaRow cbRow(cbPlane + std::size_t(above) * half, cbPlane + std::size_t(below) * half, half);
        const TChromaRow crRow(crPlane + std::size_t(above) * half, crPlane + std::size_t(below) * half, half);
        const auto* l = reinterpret_cast<const uchar*>(luma.constData()) + std::size_t(y) * w;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int c1 = cbRow.At(x), c2 = crRow.At(x);
            const int lv = tables.Luma[l[x]];
            out[x] = qRgb(Clip(lv + tables.RedCr[c2]), Clip(lv + tables.GreenCb[c1] + tables.GreenCr[c2]),
                          Clip(lv + tables.BlueCb[c1]));
        }
    }
    return image;
}

// Turns the picture upright: orientation counts quarter turns the picture
// must be turned counter-clockwise.
QImage Orient(const QImage& image, int quarterTurns)
{
    if (quarterTurns == 0)
        return image;
    const int w = image.width(), h = image.height();
    const bool swap = quarterTurns != 2;
    QImage out = AllocatePicture(FormatName, swap ? h : w, swap ? w : h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int dx, dy;
            switch (quarterTurns) {
            case 1: dx = y; dy = w - 1 - x; break;          // counter-clockwise
            case 2: dx = w - 1 - x; dy = h - 1 - y; break;  // half turn
            default: dx = h - 1 - y; dy = x; break;         // clockwise
            }
            reinterpret_cast<QRgb*>(out.scanLine(dy))[dx] = in[x];
        }
    }
    return out;
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadPhotoCd(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    r.Seek(SectorSize);
    if (r.Bytes(7) != QByteArrayView("PCD_IPI"))
        r.Fail();
    r.Seek(OrientationOffset);
    const int orientation = r.U8() & 3;

    for (const TResolution& res : Resolutions) {
        const std::uint64_t start = res.Sector * SectorSize;
        if (start > r.Size() || res.Bytes() > r.Size() - start)
            continue;
        const QImage image = DecodeYcc(r.Sub(start, res.Bytes()), res);
        return std::make_unique<TRasterGraphic>(Orient(image, orientation));
    }
    r.Fail();
}
