// The two metafile parsers and what they share: the builder that appends
// commands under the limits, tracks the save depth, and resolves the
// metafile's object table (slot numbers) into the script's object lists, so
// that the player selects objects directly.
#pragma once

#include "pictures/metafile/MetafileScript.h"
#include "pictures/ByteReader.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <variant>

namespace Metafile {

// Which kind of metafile the bytes are, by content alone.
bool LooksLikeEmf(QByteArrayView data);
bool LooksLikeWmf(QByteArrayView data);

// What a WMF parses into: the script of its own records, and the EMF copy
// of the picture some writers carry in its comments, which draws the picture
// instead, with the richer records, wherever it can be framed.
struct TWmfScripts {
    TScript Records;
    std::optional<TScript> Copy;
};

// Parses a whole metafile; raises "Cannot load image. Invalid or unexpected
// WMF (EMF) image format." for damaged content. A script whose file states
// no frame is framed after parsing (TFrame). An EMF parsed from inside a WMF
// (embedded) may not hold further metafiles.
TWmfScripts ParseWmf(QByteArrayView data);
TScript ParseEmf(QByteArrayView data);

// The size of a picture at 96 dpi from its size on paper.
int PixelsAt96Dpi(double millimetres);

class TScriptBuilder {
public:
    TScriptBuilder(TScript& script, QString format);

    [[noreturn]] void Fail() const;
    const QString& Format() const { return FFormat; }
    TScript& Script() { return FScript; }

    // Appends a command, under the limit of commands.
    template <class T>
    void Add(T command)
    {
        if (FScript.Commands.size() >= MaxRecords)
            Fail();
        FScript.Commands.emplace_back(std::move(command));
    }
    // Keeps an object, text run, transfer or gradient in its table.
    template <class T>
    TRef<T> Keep(T value)
    {
        std::vector<T>& table = FScript.TableOf<T>();
        table.push_back(std::move(value));
        return TRef<T>{static_cast<std::uint32_t>(table.size() - 1)};
    }
    // Reserves count points and returns the index of the first.
    std::uint32_t AddPoints(std::uint64_t count);
    // Adds a picture to the script; its index, or -1 (nothing added) for a
    // null picture.
    int AddImage(QImage image);
    // Adds a blit and the command that draws it.
    void AddBlit(const TBlit& blit) { Add(TTransferBits{Keep(blit)}); }

    void SaveDC();
    void RestoreDC(std::int64_t level);

    // The metafile's object table: each slot holds nothing or one object.
    using TObject = std::variant<std::monostate, TRef<TPenDef>, TRef<TBrushDef>, TRef<TFontDef>, TRef<TRegionDef>,
                                 TRef<TPaletteDef>>;
    void ResizeTable(std::size_t count);
    std::size_t TableSize() const { return FSlots.size(); }
    // The lowest free slot (WMF), or -1 when the table is full.
    int FreeSlot() const;
    void Store(std::size_t slot, TObject object);
    // The object in a slot when it is a T.
    template <class T>
    std::optional<TRef<T>> Object(std::size_t slot) const
    {
        if (const auto* ref = std::get_if<TRef<T>>(&Slot(slot)))
            return *ref;
        return std::nullopt;
    }
    void Delete(std::size_t slot);
    // Emits the selection of the object in a slot; nothing for an empty one.
    void Select(std::size_t slot);

    // The palette last selected, for DIB_PAL_COLORS bitmaps.
    const QList<QRgb>* CurrentPalette() const;

private:
    TScript& FScript;
    QString FFormat;
    int FDepth = 0;
    std::vector<TObject> FSlots;
    std::optional<TRef<TPaletteDef>> FPalette;

    const TObject& Slot(std::size_t slot) const;
};

// The source of a copy that does not stretch (BitBlt), whose size is the
// destination's: when it runs past its bitmap, such writers mean the bitmap
// to fill the destination, as other players show it; the source is then
// the bitmap from the source origin on.
QRectF UnstretchedSource(int x, int y, int width, int height, QSize image);

// A palette's entries: count times red, green, blue and a flags byte.
TPaletteDef ReadPaletteEntries(TByteReader& r, int count);

// LOGFONT's fields before the face name: height, width, escapement,
// orientation and weight (16-bit in WMF, 32-bit in EMF), then italic,
// underline, strike-out, character set, the precisions and quality (not
// used), pitch and family.
enum class TFontSizes : std::uint8_t { Short, Long };
TFontDef ReadFontFields(TByteReader& r, TFontSizes sizes);

// Colour from a COLORREF (0x00BBGGRR); palette-index forms read as their RGB bytes.
inline QRgb ColorRef(std::uint32_t value)
{
    return qRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

} // namespace Metafile
