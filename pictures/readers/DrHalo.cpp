// Dr. Halo pictures (.cut).
//
// A CUT file is a 6-byte header (width, height, a reserved word) followed by
// one record per row: a byte count, then run-length packets up to a zero
// byte. A packet's low seven bits are a count; with the high bit set the next
// byte is repeated count times, else count literal bytes follow. Pixels are
// 8-bit palette indexes.
//
// The colours live in a separate Dr. Halo palette file: the .pal of the same
// name in the same folder. It has a 40-byte header ("AH", version, size, file
// type, subtype, board and graphics mode, the largest index and the largest
// red, green and blue values, "Dr. Halo") followed by 16-bit red, green and
// blue triples, in 512-byte blocks that no triple straddles. A missing or
// damaged palette file is not an error: the picture then shows its indexes on
// a grey ramp from black at index 0 to white at the largest index it uses.
//
// Decoded here: neither Qt nor a library the program uses reads these files.
#include "pictures/ByteReader.h"
#include "pictures/Readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <cstring>
#include <optional>

namespace {

const QString FormatName = QStringLiteral("Dr. Halo");

constexpr int PaletteHeaderSize = 40;
constexpr int PaletteBlockSize = 512;
constexpr int PaletteEntrySize = 6;
// Room for 256 entries: 78 in the first block after the header, 85 in each
// further block.
constexpr qint64 PaletteFileLimit = 4 * PaletteBlockSize;

// The palette file beside the picture: same folder, same base name, extension
// .pal in any letter case.
QString FindPaletteFile(const QString& pictureFile)
{
    if (pictureFile.isEmpty())
        return QString();
    const QFileInfo info(pictureFile);
    const QDir folder = info.absoluteDir();
    const QString wanted = info.completeBaseName() + QStringLiteral(".pal");
    for (const QString& candidate : {wanted, info.completeBaseName() + QStringLiteral(".PAL")}) {
        if (QFileInfo(folder.filePath(candidate)).isFile())
            return folder.filePath(candidate);
    }
    // A case-sensitive file system: look through the folder for any casing.
    const QStringList names = folder.entryList({QStringLiteral("*")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder.filePath(name);
    return QString();
}

// The palette of a Dr. Halo palette file, or nothing when it is damaged.
std::optional<QList<QRgb>> ReadPaletteFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(PaletteFileLimit);
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < PaletteHeaderSize || d[0] != 'A' || d[1] != 'H')
        return std::nullopt;
    auto word = [d](qsizetype at) { return int(d[at] | (d[at + 1] << 8)); };
    const int maxIndex = word(12);
    const int maxima[3] = {word(14), word(16), word(18)};
    if (maxima[0] == 0 || maxima[1] == 0 || maxima[2] == 0)
        return std::nullopt;
    const int count = std::min(maxIndex + 1, 256);

    QList<QRgb> table(256, qRgb(0, 0, 0));
    qsizetype at = PaletteHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (at % PaletteBlockSize > PaletteBlockSize - PaletteEntrySize)
            at += PaletteBlockSize - at % PaletteBlockSize;
        if (at + PaletteEntrySize > size)
            return std::nullopt;
        int rgb[3];
        for (int c = 0; c < 3; ++c) {
            const int v = std::min(word(at + 2 * c), maxima[c]);
            rgb[c] = (v * 255 + maxima[c] / 2) / maxima[c];
        }
        table[i] = qRgb(rgb[0], rgb[1], rgb[2]);
        at += PaletteEntrySize;
    }
    return table;
}

// Black at index 0 to white at the largest index used.
QList<QRgb> GreyRamp(int largestIndex)
{
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const int v = largestIndex > 0 ? std::min(255, (i * 255 + largestIndex / 2) / largestIndex) : 0;
        table[i] = qRgb(v, v, v);
    }
    return table;
}

// Decodes one row's packets into line; the row must fill the width.
void DecodeRow(TByteReader row, uchar* line, int width)
{
    int x = 0;
    while (x < width) {
        const quint8 code = row.U8();
        const int count = code & 0x7F;
        if (count == 0)
            break; // end of row
        if (count > width - x)
            row.Fail();
        if (code & 0x80)
            std::memset(line + x, row.U8(), std::size_t(count));
        else
            std::memcpy(line + x, row.Bytes(std::uint64_t(count)).data(), std::size_t(count));
        x += count;
    }
    if (x < width)
        row.Fail();
}

} // namespace

std::unique_ptr<TGraphic> Readers::ReadDrHalo(const TReadContext& ctx)
{
    TByteReader r(ctx.Data, FormatName);
    const int width = r.U16LE();
    const int height = r.U16LE();
    r.U16LE(); // reserved
    CheckPictureSize(FormatName, width, height, 1);

    // Every row record must be present before the picture is allocated, and
    // hold at least the packets that can fill a row (a run covers at most 127
    // pixels in 2 bytes).
    const std::uint64_t leastRowBytes = 2 * ((std::uint64_t(width) + 126) / 127);
    QList<std::pair<std::uint64_t, std::uint32_t>> rows;
    rows.reserve(height);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t bytes = r.U16LE();
        if (bytes < leastRowBytes || !r.Has(bytes))
            r.Fail();
        rows.append({r.Pos(), bytes});
        r.Skip(bytes);
    }

    QImage image = AllocatePicture(FormatName, width, height, QImage::Format_Indexed8);
    int largestIndex = 0;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        DecodeRow(r.Sub(rows[y].first, rows[y].second), line, width);
        largestIndex = std::max<int>(largestIndex, *std::max_element(line, line + width));
    }

    const QString paletteFile = FindPaletteFile(ctx.FileName);
    std::optional<QList<QRgb>> palette;
    if (!paletteFile.isEmpty())
        palette = ReadPaletteFile(paletteFile);
    image.setColorTable(palette ? *palette : GreyRamp(largestIndex));
    return std::make_unique<TRasterGraphic>(std::move(image));
}
