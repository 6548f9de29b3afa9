// The two metafile parsers and what they share: the builder that appends
// commands under the limits, tracks the save depth, and resolves the
// metafile's object table (slot numbers) into the script's object lists, so
// that the player selects objects directly.
#pragma once

#include "MetafileScript.h"

#include <QByteArrayView>
#include <QString>

namespace Metafile {

// Which kind of metafile the bytes are, by content alone.
bool LooksLikeEmf(QByteArrayView data);
bool LooksLikeWmf(QByteArrayView data);

// Parses a whole metafile; raises "Cannot load image. Invalid or unexpected
// WMF (EMF) image format." for damaged content. An EMF parsed from inside a
// WMF (embedded) may not hold further metafiles.
TScript ParseWmf(QByteArrayView data);
TScript ParseEmf(QByteArrayView data);

// The size of a picture at 96 dpi from its size on paper.
int PixelsAt96Dpi(double millimetres);

class TScriptBuilder {
public:
    TScriptBuilder(TScript& script, QString format);

    [[noreturn]] void Fail() const;
    const QString& Format() const { return FFormat; }
    TScript& Script() { return FScript; }

    TCommand& Add(TOp op);
    // Reserves count points and returns the index of the first.
    std::uint32_t AddPoints(std::uint64_t count);
    // Adds a picture to the script; its index, or -1 (nothing added) for a
    // null picture.
    int AddImage(QImage image);
    // Adds a blit and the command that draws it.
    void AddBlit(const TBlit& blit);

    void SaveDC();
    void RestoreDC(std::int64_t level);

    // The metafile's object table: each slot holds nothing or an object of
    // one kind, given by its index in the script's list of that kind.
    enum class TKind : std::uint8_t { None, Pen, Brush, Font, Region, Palette };
    struct TSlot {
        TKind Kind = TKind::None;
        int Index = -1;
    };
    void ResizeTable(std::size_t count);
    std::size_t TableSize() const { return FSlots.size(); }
    // The lowest free slot (WMF), or -1 when the table is full.
    int FreeSlot() const;
    void Store(std::size_t slot, TKind kind, int index);
    const TSlot& Slot(std::size_t slot) const;
    void Delete(std::size_t slot);
    // Emits the selection of the object in a slot; nothing for an empty one.
    void Select(std::size_t slot);

    // The palette last selected, for DIB_PAL_COLORS bitmaps.
    const QList<QRgb>* CurrentPalette() const;

private:
    TScript& FScript;
    QString FFormat;
    int FDepth = 0;
    std::vector<TSlot> FSlots;
    int FPalette = -1;
};

// The source of a copy that does not stretch (BitBlt), whose size is the
// destination's: when it runs past its bitmap, such writers mean the bitmap
// to fill the destination, as other players show it; the source is then
// the bitmap from the source origin on.
QRectF UnstretchedSource(int x, int y, int width, int height, QSize image);

// Colour from a COLORREF (0x00BBGGRR); palette-index forms read as their RGB bytes.
inline QRgb ColorRef(std::uint32_t value)
{
    return qRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

} // namespace Metafile
