// The reader tests' byte writers and tiny writers of whole fixtures (bitmaps,
// GIFs, PNG chunks, TIFFs, CCITT Group 3 data, JPEGs and EPS files), each
// written byte by byte so a test can build exactly the variant (or the
// damage) it needs.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>
#include <zlib.h>

extern "C" {
#include <jpeglib.h>
}

namespace Fixture {

// --- bytes ---------------------------------------------------------------------

// The bytes given, each 0 to 255.
inline QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

// Appended: one byte; 16 and 32-bit values little-endian (Le) or big-endian
// (Be); a float's bits little-endian.
inline void Put8(QByteArray& b, int v)
{
    b.append(char(v));
}
inline void Le16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void Le32(QByteArray& b, qint64 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
inline void Be16(QByteArray& b, int v)
{
    b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}
inline void Be32(QByteArray& b, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
inline void LeFloat(QByteArray& b, float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    Le32(b, bits);
}

// Written over the bytes at `at`.
inline void SetLe16(QByteArray& b, qsizetype at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
inline void SetLe32(QByteArray& b, qsizetype at, quint32 v)
{
    SetLe16(b, at, int(v & 0xFFFF));
    SetLe16(b, at + 2, int(v >> 16));
}
inline void SetBe16(QByteArray& b, qsizetype at, int v)
{
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}
inline void SetBe32(QByteArray& b, qsizetype at, quint32 v)
{
    SetBe16(b, at, int(v >> 16));
    SetBe16(b, at + 2, int(v & 0xFFFF));
}

// --- bitmaps -----------------------------------------------------------------

// BITMAPINFOHEADER (40 bytes).
inline QByteArray InfoHeader(qint32 width, qint32 height, int bitCount, int compression = 0, int colorsUsed = 0,
                             int size = 40)
{
    QByteArray b;
    Le32(b, size);
    Le32(b, width);
    Le32(b, height);
    Le16(b, 1);
    Le16(b, bitCount);
    Le32(b, compression);
    Le32(b, 0); // image size
    Le32(b, 2835);
    Le32(b, 2835);
    Le32(b, colorsUsed);
    Le32(b, 0);
    while (b.size() < size)
        b.append('\0');
    return b;
}

// The OS/2 1.x core header (12 bytes).
inline QByteArray CoreHeader(int width, int height, int bitCount)
{
    QByteArray b;
    Le32(b, 12);
    Le16(b, width);
    Le16(b, height);
    Le16(b, 1);
    Le16(b, bitCount);
    return b;
}

// Colour table entries, blue-green-red(-reserved).
inline QByteArray Palette(const QList<QRgb>& colours, int entrySize = 4)
{
    QByteArray b;
    for (QRgb c : colours) {
        b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        if (entrySize == 4)
            b.append('\0');
    }
    return b;
}

// A file: header, info header (with masks), colour table, pixels.
inline QByteArray BmpFile(const QByteArray& info, const QByteArray& palette, const QByteArray& pixels)
{
    QByteArray b("BM");
    const qint64 offset = 14 + info.size() + palette.size();
    Le32(b, offset + pixels.size());
    Le32(b, 0);
    Le32(b, offset);
    return b + info + palette + pixels;
}

// Rows padded to four bytes.
inline QByteArray PadRows(const QList<QByteArray>& rows)
{
    QByteArray b;
    for (QByteArray r : rows) {
        while (r.size() % 4)
            r.append('\0');
        b += r;
    }
    return b;
}

// --- GIF ------------------------------------------------------------------------

// A GIF with one frame of colour indexes (frame.width() x frame.height(), row
// by row). The LZW data holds every pixel as its own code, with a clear code
// often enough that the code size never grows.
inline QByteArray Gif(QSize screen, QRect frame, const QList<QRgb>& palette, const QByteArray& indices,
                      int transparent = -1, bool interlaced = false, int tableBits = 8, int minCodeSize = 8)
{
    QByteArray b("GIF89a");
    Le16(b, screen.width());
    Le16(b, screen.height());
    b.append(char(0xF0 | (tableBits - 1))); // global table of 2^tableBits entries
    b.append('\0').append('\0');
    for (int i = 0; i < (1 << tableBits); ++i) {
        const QRgb c = i < palette.size() ? palette[i] : 0;
        b.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    if (transparent >= 0) {
        b.append("\x21\xF9\x04\x01\x00\x00", 6);
        b.append(char(transparent)).append('\0');
    }
    b.append(',');
    Le16(b, frame.x());
    Le16(b, frame.y());
    Le16(b, frame.width());
    Le16(b, frame.height());
    b.append(char(interlaced ? 0x40 : 0));
    b.append(char(minCodeSize));
    const int clear = 1 << minCodeSize;
    const int period = std::min(200, std::max(1, clear - 2)); // codes before the table would grow
    QByteArray codes;
    quint32 acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        bits += minCodeSize + 1;
        while (bits >= 8) {
            codes.append(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (qsizetype i = 0; i < indices.size(); ++i) {
        if (i % period == 0)
            put(clear);
        put(quint8(indices[i]));
    }
    put(clear + 1);
    if (bits > 0)
        codes.append(char(acc & 0xFF));
    for (qsizetype i = 0; i < codes.size(); i += 255) {
        const QByteArray block = codes.mid(i, 255);
        b.append(char(block.size()));
        b += block;
    }
    b.append('\0');
    b.append(';');
    return b;
}

// --- PNG ----------------------------------------------------------------------------

// One chunk: length, type, data, CRC.
inline QByteArray PngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray c;
    Be32(c, quint32(data.size()));
    const QByteArray body = type + data;
    c += body;
    Be32(c, quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return c;
}

// A PNG with the given header, the chunks given (before the image data), and
// one IDAT chunk of the given zlib data.
inline QByteArray PngFile(quint32 w, quint32 h, int depth, int colourType, const QByteArray& idat,
                          bool interlaced = false, const QByteArray& chunks = {})
{
    QByteArray ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr.append(char(depth)).append(char(colourType)).append('\0').append('\0').append(char(interlaced ? 1 : 0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + chunks + PngChunk("IDAT", idat) +
           PngChunk("IEND", {});
}

// --- TIFF -----------------------------------------------------------------------

// A little-endian TIFF of uncompressed strips (one, unless `extra` gives
// RowsPerStrip). Tags with more than one value (or any extra tag) are given
// in `extra` as tag -> (type, values).
struct TTiffTag {
    int Type; // 3 short, 4 long, 7 bytes (undefined)
    std::vector<quint32> Values;

    int ValueSize() const { return Type == 3 ? 2 : Type == 7 ? 1 : 4; }
    void Put(QByteArray& b, quint32 v) const
    {
        if (Type == 3)
            Le16(b, int(v));
        else if (Type == 7)
            b.append(char(v));
        else
            Le32(b, v);
    }
};

inline QByteArray Tiff(quint32 width, quint32 height, const std::vector<quint32>& bitsPerSample, int photometric,
                       const QByteArray& strip, std::map<int, TTiffTag> extra = {})
{
    std::map<int, TTiffTag> tags = std::move(extra);
    tags[256] = {4, {width}};
    tags[257] = {4, {height}};
    tags[258] = {3, bitsPerSample};
    if (!tags.count(259))
        tags[259] = {3, {1}};
    tags[262] = {3, {quint32(photometric)}};
    tags[277] = {3, {quint32(bitsPerSample.size())}};
    // The data in strips of RowsPerStrip rows (278) where `extra` gives it,
    // else in one.
    const quint32 perStrip = tags.count(278) ? std::max<quint32>(tags[278].Values.front(), 1) : std::max<quint32>(height, 1);
    const quint32 rowBytes = height ? quint32(strip.size()) / height : 0;
    std::vector<quint32> counts;
    quint32 counted = 0;
    for (quint32 row = 0; row < height || counts.empty(); row += perStrip) {
        counts.push_back(row + perStrip >= height ? quint32(strip.size()) - counted : perStrip * rowBytes);
        counted += counts.back();
    }
    tags[273] = {4, std::vector<quint32>(counts.size(), 0)}; // set below
    tags[278] = {4, {perStrip}};
    tags[279] = {4, counts};

    QByteArray b("II*\0", 4);
    const quint32 ifdOffset = 8;
    Le32(b, ifdOffset);
    const quint32 ifdSize = 2 + 12 * quint32(tags.size()) + 4;
    const quint32 dataOffset = ifdOffset + ifdSize;
    // Arrays first (each on a word boundary), then the strips.
    const auto arrayBytes = [](const TTiffTag& t) { return quint32(t.Values.size()) * quint32(t.ValueSize()); };
    quint32 arrays = 0;
    for (const auto& [tag, t] : tags)
        if (arrayBytes(t) > 4)
            arrays += (arrayBytes(t) + 1) & ~1u;
    quint32 at = dataOffset + arrays;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        tags[273].Values[i] = at;
        at += counts[i];
    }
    QByteArray data;
    QByteArray ifd;
    Le16(ifd, int(tags.size()));
    for (const auto& [tag, t] : tags) {
        Le16(ifd, tag);
        Le16(ifd, t.Type);
        Le32(ifd, qint64(t.Values.size()));
        QByteArray v;
        for (quint32 x : t.Values)
            t.Put(v, x);
        if (v.size() > 4) {
            Le32(ifd, dataOffset + quint32(data.size()));
            data += v;
            if (data.size() & 1)
                data.append('\0');
        } else {
            ifd += v.leftJustified(4, '\0');
        }
    }
    Le32(ifd, 0);
    return b + ifd + data + strip;
}

// --- CCITT Group 3 ------------------------------------------------------------------

// Bits written most significant first, or least significant first.
class TBitWriter {
public:
    void Put(const char* bits)
    {
        for (const char* p = bits; *p; ++p)
            PutBit(*p == '1');
    }
    void PutBit(bool bit)
    {
        FBits.push_back(bit);
    }
    QByteArray Bytes(bool msbFirst) const
    {
        QByteArray b((FBits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < FBits.size(); ++i)
            if (FBits[i])
                b[qsizetype(i / 8)] = char(quint8(b[qsizetype(i / 8)]) | (msbFirst ? 0x80 >> (i % 8) : 1 << (i % 8)));
        return b;
    }

private:
    std::vector<bool> FBits;
};

// T.4 terminating codes for runs 0-15 (enough for small test lines).
inline const char* WhiteCode(int run)
{
    static const char* codes[] = {"00110101", "000111", "0111",   "1000",   "1011",   "1100",  "1110",   "1111",
                                  "10011",    "10100",  "00111",  "01000",  "001000", "000011", "110100", "110101"};
    return codes[run];
}
inline const char* BlackCode(int run)
{
    static const char* codes[] = {"0000110111", "010",    "11",      "10",       "011",      "0011",
                                  "0010",       "00011",  "000101",  "000100",   "0000100",  "0000101",
                                  "0000111",    "00000100", "00000111", "000011000"};
    return codes[run];
}

// One-dimensional lines: each a list of runs, white first, all below 16.
inline QByteArray G3OneD(const QList<QList<int>>& lines, bool msbFirst, bool rtc = true)
{
    TBitWriter w;
    w.Put("000000000001");
    for (const auto& runs : lines) {
        for (int i = 0; i < runs.size(); ++i)
            w.Put(i % 2 ? BlackCode(runs[i]) : WhiteCode(runs[i]));
        w.Put("000000000001");
    }
    if (rtc)
        for (int i = 0; i < 5; ++i)
            w.Put("000000000001");
    return w.Bytes(msbFirst);
}

// --- JPEG ---------------------------------------------------------------------------

// A JPEG written by libjpeg at quality 100: the samples of each pixel in the
// input colour space, stored as `Stored`.
struct TJpegSpec {
    QSize Size{8, 8};
    J_COLOR_SPACE Input = JCS_RGB, Stored = JCS_YCbCr;
    int Components = 3;
    int Sampling = 1; // of the first component, across and down (2: chroma at half resolution)
    bool Adobe = false, Progressive = false, Optimized = false, Arithmetic = false;
    std::function<std::array<int, 4>(int x, int y)> Pixel;
};

inline QByteArray Jpeg(const TJpegSpec& spec)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(spec.Size.width());
    info.image_height = JDIMENSION(spec.Size.height());
    info.input_components = spec.Components;
    info.in_color_space = spec.Input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, spec.Stored);
    info.write_Adobe_marker = spec.Adobe ? TRUE : FALSE;
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = spec.Sampling;
    info.optimize_coding = spec.Optimized ? TRUE : FALSE;
    info.arith_code = spec.Arithmetic ? TRUE : FALSE;
    jpeg_set_quality(&info, 100, TRUE);
    if (spec.Progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t(spec.Size.width() * spec.Components));
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < spec.Size.width(); ++x)
            for (int i = 0; i < spec.Components; ++i)
                row[std::size_t(spec.Components * x + i)] =
                    static_cast<unsigned char>(spec.Pixel(x, int(info.next_scanline))[i]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// A 4-component JPEG, every line the same row of C, M, Y, K samples as
// stored: Adobe's form (inverted samples, with its marker) or plain CMYK.
inline QByteArray CmykJpeg(int width, int height, const QByteArray& row, bool adobe)
{
    TJpegSpec spec;
    spec.Size = QSize(width, height);
    spec.Input = spec.Stored = JCS_CMYK;
    spec.Components = 4;
    spec.Adobe = adobe;
    spec.Pixel = [row](int x, int) {
        std::array<int, 4> inks{};
        for (int i = 0; i < 4; ++i)
            inks[i] = quint8(row[4 * x + i]);
        return inks;
    };
    return Jpeg(spec);
}

// --- EPS ------------------------------------------------------------------------------

// A DOS EPS binary header, the PostScript, then the TIFF preview (or the
// preview first when previewFirst).
inline QByteArray Eps(const QByteArray& postScript, const QByteArray& preview, bool previewFirst = false)
{
    const quint32 header = 30;
    const quint32 psOffset = previewFirst ? header + quint32(preview.size()) : header;
    const quint32 tiffOffset = preview.isEmpty() ? 0 : previewFirst ? header : header + quint32(postScript.size());
    QByteArray b("\xC5\xD0\xD3\xC6", 4);
    Le32(b, psOffset);
    Le32(b, postScript.size());
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, tiffOffset);
    Le32(b, preview.size());
    Le16(b, 0xFFFF);
    return previewFirst ? b + preview + postScript : b + postScript + preview;
}

} // namespace Fixture
