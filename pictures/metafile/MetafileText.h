// Text of metafile records as Unicode: 8-bit strings in the code page of the
// font's character set, the own encodings of the symbol fonts (Symbol,
// Wingdings, Wingdings 2 and 3, MT Extra) mapped onto the Unicode characters
// they show, and the spacing array regrouped to follow the characters (a
// double-byte character or a surrogate pair has one advance, the sum of its
// units').
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace Metafile {

struct TTextRun;
struct TFontDef;

struct TCluster {
    QString Text;          // one character: one code unit, or a surrogate pair
    double Advance = 0;    // logical units, from the spacing array
    double Rise = 0;       // vertical advance (ETO_PDY)
};

// Whether a font draws with a symbol font's own encoding (its characters
// are mapped).
bool IsSymbolFont(const TFontDef& font);

// The Unicode character a symbol font shows for a byte (0x20-0xFF), or 0
// (nothing drawn, or not a symbol font).
char32_t SymbolToUnicode(const TFontDef& font, std::uint8_t code);

// The run's characters; hasAdvances tells whether the run gave a spacing
// array covering them.
std::vector<TCluster> DecodeText(const TTextRun& run, const TFontDef& font, bool& hasAdvances);

} // namespace Metafile
