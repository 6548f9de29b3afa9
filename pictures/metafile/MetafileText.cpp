/*
 * Turns the text of a run into Unicode clusters, each with its advance and rise. DecodeText takes
 * one of four routes: UTF-16 units, bytes through the Symbol table, bytes of other symbol fonts as
 * Latin-1, or bytes through the code page of the character set. The face name is tested before the
 * character set, so a Symbol font uses its table whatever set it states. Spacing arrays are
 * indexed by code unit or byte, not by character, so a cluster made of two units takes the
 * advances of both.
 */
#include "MetafileText.h"

#include "MetafileScript.h"

#include <QStringDecoder>

namespace Metafile {

namespace {

// The Symbol font's characters 0x20-0xFF as Unicode (0: nothing drawn).
constexpr char16_t SymbolTable[224] = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D,
    0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C,
    0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D,
    0x22A5, 0x005F,
    // 0x60
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC,
    0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D,
    0x223C, 0x0000,
    // 0x80-0x9F: unused
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0,
    0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286,
    0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1,
    0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8,
    0x23A9, 0x23AA,
    // 0xF0
    0x0000, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC,
    0x23AD, 0x0000,
};

// The code page of a GDI character set; null for those read as Latin-1.
const char* CodecOf(std::uint8_t charset)
{
    // The names go to QStringDecoder, which need not know each of them; DecodeText checks the
    // decoder and reads the bytes as Latin-1 when it is not valid.
    switch (charset) {
    case 0: case 1: return "windows-1252";
    case 77: return "macintosh";
    case 128: return "Shift_JIS";
    case 129: return "windows-949";
    case 130: return "windows-949"; // Johab: read as the Korean code page
    case 134: return "GBK";
    case 136: return "Big5";
    case 161: return "windows-1253";
    case 162: return "windows-1254";
    case 163: return "windows-1258";
    case 177: return "windows-1255";
    case 178: return "windows-1256";
    case 186: return "windows-1257";
    case 204: return "windows-1251";
    case 222: return "windows-874";
    case 238: return "windows-1250";
    case 255: return "IBM437";
    default: return "windows-1252";
    }
}

// Lead bytes of the double-byte code pages.
bool IsLeadByte(std::uint8_t charset, std::uint8_t b)
{
    // The sets listed here must match the double-byte code pages in CodecOf, or pairs would be
    // decoded in halves. Shift_JIS leaves a gap at 0xA0-0xDF because its half-width katakana there
    // are single bytes.
    switch (charset) {
    case 128: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 129: case 130: case 134: case 136: return b >= 0x81 && b <= 0xFE;
    default: return false;
    }
}

} // namespace

bool IsSymbolFont(const TFontDef& font)
{
    // The Symbol face has its own encoding whatever character set was asked.
    return font.Face.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
}

char16_t SymbolToUnicode(std::uint8_t code)
{
    // The test keeps the index from going below zero, and a byte cannot pass the last entry, 0xFF
    // - 0x20 = 223. Code 0x61 reads entry 65, the Greek alpha 0x03B1.
    return code >= 0x20 ? SymbolTable[code - 0x20] : 0;
}

std::vector<TCluster> DecodeText(const TTextRun& run, const TFontDef& font, bool& hasAdvances)
{
    std::vector<TCluster> out;
    const bool symbol = IsSymbolFont(font);
    // Units past the end of the array count as 0, so a short or empty array is never read out of
    // range.
    auto advance = [&](std::size_t unit) -> double {
        return unit < run.Dx.size() ? run.Dx[unit] : 0.0;
    };
    auto rise = [&](std::size_t unit) -> double {
        return unit < run.Dy.size() ? run.Dy[unit] : 0.0;
    };
    if (run.Wide) {
        const QString& s = run.Utf16;
        // A spacing array shorter than the text does not count as given, although the clusters
        // still carry the entries it has. Surplus entries are ignored.
        hasAdvances = !run.Dx.empty() && run.Dx.size() >= static_cast<std::size_t>(s.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            TCluster c;
            const QChar ch = s[i];
            c.Advance = advance(static_cast<std::size_t>(i));
            c.Rise = rise(static_cast<std::size_t>(i));
            // A pair with advances 10 and 4 becomes one cluster of advance 14, and the extra step
            // of i passes over its low half. A surrogate without its partner is kept as a single
            // unit further down.
            if (ch.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                c.Text = s.mid(i, 2);
                c.Advance += advance(static_cast<std::size_t>(i + 1));
                ++i;
            } else if (symbol && ((ch.unicode() >= 0xF020 && ch.unicode() <= 0xF0FF) || ch.unicode() < 0x100)) {
                // The mask folds both ranges onto the byte code: 0xF061 and 0x0061 both look up
                // 0x61. A code with no character gives an empty text, but its cluster stays so
                // that its advance is not lost.
                const char16_t mapped = SymbolToUnicode(static_cast<std::uint8_t>(ch.unicode() & 0xFF));
                c.Text = mapped ? QString(QChar(mapped)) : QString();
            } else if (font.CharSet == SYMBOL_CHARSET && ch.unicode() >= 0xF020 && ch.unicode() <= 0xF0FF) {
                // Other symbol fonts address their glyphs through the
                // private-use range; their Latin-1 position is the best guess.
                c.Text = QString(QChar(ch.unicode() & 0xFF));
            } else {
                c.Text = QString(ch);
            }
            out.push_back(std::move(c));
        }
        return out;
    }
    const QByteArray& b = run.Bytes;
    hasAdvances = !run.Dx.empty() && run.Dx.size() >= static_cast<std::size_t>(b.size());
    if (symbol) {
        for (qsizetype i = 0; i < b.size(); ++i) {
            const char16_t mapped = SymbolToUnicode(static_cast<std::uint8_t>(b[i]));
            out.push_back({mapped ? QString(QChar(mapped)) : QString(), advance(static_cast<std::size_t>(i)),
                           rise(static_cast<std::size_t>(i))});
        }
        return out;
    }
    if (font.CharSet == SYMBOL_CHARSET) {
        // Each byte becomes the code point of the same value, with no code page involved, as the
        // wide branch does for the private-use range.
        for (qsizetype i = 0; i < b.size(); ++i)
            out.push_back({QString(QChar(static_cast<std::uint8_t>(b[i]))), advance(static_cast<std::size_t>(i)),
                           rise(static_cast<std::size_t>(i))});
        return out;
    }
    QStringDecoder decoder(CodecOf(font.CharSet));
    for (qsizetype i = 0; i < b.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(b[i]);
        qsizetype length = 1;
        // A lead byte that ends the string has no partner and stays a single byte, which keeps the
        // decoder from reading past the end.
        if (IsLeadByte(font.CharSet, byte) && i + 1 < b.size())
            length = 2;
        TCluster c;
        c.Advance = advance(static_cast<std::size_t>(i));
        c.Rise = rise(static_cast<std::size_t>(i));
        if (length == 2) {
            c.Advance += advance(static_cast<std::size_t>(i + 1));
            c.Rise += rise(static_cast<std::size_t>(i + 1));
        }
        if (decoder.isValid()) {
            c.Text = decoder.decode(QByteArrayView(b.constData() + i, length));
            // Each cluster is decoded on its own. Without the reset, an incomplete sequence left
            // in the decoder would be joined to the bytes of the next cluster.
            decoder.resetState();
        } else {
            c.Text = QString::fromLatin1(b.constData() + i, length);
        }
        // The loop adds one itself, so only the trail byte of a pair is skipped here.
        i += length - 1;
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace Metafile
