/*
 * Appends the commands and objects of a metafile to a script, and keeps the state that only
 * matters while its records are read. Objects live in the script's lists and are never removed
 * here; the slot table holds references to them, so Store, Delete and Select work on slots while
 * emitted commands keep pointing at list entries. ResizeTable has to run before a slot is used,
 * because a slot number past the table fails the parse. Free functions beside the builder supply
 * the stock objects, read palette and font fields, and work out sizes and source rectangles.
 */
#include "pictures/metafile/MetafileParser.h"

#include "pictures/ByteReader.h"

#include <cmath>

namespace Metafile {

// The order follows GDI's stock numbers: brushes 0 (white) to 5 (null), pens 6 (white) to 8
// (null). Added to empty lists, stock brush n sits at index n and stock pen n at index n - 6, so
// entries must not be reordered.
void AddStockObjects(TScript& script)
{
    auto brush = [&](int style, QRgb color) {
        TBrushDef b;
        b.Style = style;
        b.Color = color;
        script.Brushes.push_back(b);
    };
    brush(BS_SOLID, qRgb(255, 255, 255));
    brush(BS_SOLID, qRgb(192, 192, 192));
    brush(BS_SOLID, qRgb(128, 128, 128));
    brush(BS_SOLID, qRgb(64, 64, 64));
    brush(BS_SOLID, qRgb(0, 0, 0));
    brush(BS_NULL, 0);
    auto pen = [&](std::uint32_t style, QRgb color) {
        TPenDef p;
        p.Style = style;
        p.Color = color;
        p.Width = 0;
        script.Pens.push_back(p);
    };
    pen(PS_SOLID, qRgb(255, 255, 255));
    pen(PS_SOLID, qRgb(0, 0, 0));
    pen(PS_NULL, 0);
    // The system font is a sans-serif face, the fixed fonts monospaced; GDI
    // picks their size, taken here as 16 device pixels.
    TFontDef system;
    system.Height = 16;
    system.Weight = 700;
    system.PitchAndFamily = 0x20;
    system.Stock = true;
    script.Fonts.push_back(system);
    TFontDef fixed;
    fixed.Height = 16;
    fixed.PitchAndFamily = 0x31;
    fixed.Stock = true;
    script.Fonts.push_back(fixed);
    TFontDef variable;
    variable.Height = 16;
    variable.PitchAndFamily = 0x22;
    variable.Stock = true;
    script.Fonts.push_back(variable);
}

int PixelsAt96Dpi(double millimetres)
{
    // 254 mm gives 960 pixels. A positive size below half a pixel still becomes 1, while zero,
    // negative and non-finite sizes give 0.
    const double pixels = millimetres / 25.4 * 96.0;
    if (!std::isfinite(pixels) || pixels <= 0)
        return 0;
    // Past the largest picture accepted the exact figure does not matter.
    return static_cast<int>(std::clamp(std::round(pixels), 1.0, double(MaxPictureSide) + 1));
}

QRectF UnstretchedSource(int x, int y, int width, int height, QSize image)
{
    // For a 100 x 50 image, a 200 x 50 source at (10, 0) becomes 90 x 50 at (10, 0). An origin
    // outside the image leaves the rectangle as given. The sums are 64-bit because two large ints
    // would overflow.
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
        (std::int64_t(x) + std::abs(std::int64_t(width)) > image.width() ||
         std::int64_t(y) + std::abs(std::int64_t(height)) > image.height()))
        return QRectF(x, y, image.width() - x, image.height() - y);
    return QRectF(x, y, width, height);
}

TPaletteDef ReadPaletteEntries(TByteReader& r, int count)
{
    TPaletteDef palette;
    for (int i = 0; i < count; ++i) {
        // Separate statements fix the order of the reads; as arguments of one qRgb call they could
        // run in any order.
        const int red = r.U8();
        const int green = r.U8();
        const int blue = r.U8();
        r.Skip(1);
        palette.Colors.append(qRgb(red, green, blue));
    }
    return palette;
}

TFontDef ReadFontFields(TByteReader& r, TFontSizes sizes)
{
    TFontDef font;
    // The list is in stored order, so the whole block takes 28 bytes with Long sizes and 18 with
    // Short ones.
    for (int* size : {&font.Height, &font.Width, &font.Escapement, &font.Orientation, &font.Weight})
        *size = sizes == TFontSizes::Long ? r.I32LE() : r.I16LE();
    font.Italic = r.U8() != 0;
    font.Underline = r.U8() != 0;
    font.StrikeOut = r.U8() != 0;
    font.CharSet = r.U8();
    r.Skip(3); // output and clip precision, quality
    font.PitchAndFamily = r.U8();
    return font;
}

TScriptBuilder::TScriptBuilder(TScript& script, QString format) : FScript(script), FFormat(std::move(format)) {}

void TScriptBuilder::Fail() const
{
    RaiseInvalidFormat(FFormat);
}

std::uint32_t TScriptBuilder::AddPoints(std::uint64_t count)
{
    // Testing count alone first keeps the sum from wrapping: a count near 2^64 added to the size
    // could come out small and pass.
    if (count > MaxPoints || FScript.Points.size() + count > MaxPoints)
        Fail();
    const auto first = static_cast<std::uint32_t>(FScript.Points.size());
    FScript.Points.resize(FScript.Points.size() + static_cast<std::size_t>(count));
    return first;
}

int TScriptBuilder::AddImage(QImage image)
{
    if (image.isNull())
        return -1;
    FScript.Images.push_back(std::move(image));
    return static_cast<int>(FScript.Images.size() - 1);
}

void TScriptBuilder::SaveDC()
{
    if (FDepth >= MaxSaveDepth)
        Fail();
    ++FDepth;
    Add(TSaveDC{});
}

void TScriptBuilder::RestoreDC(std::int64_t level)
{
    // Relative levels count back from the current one, absolute ones name a
    // saved instance; a level that does not exist restores nothing.
    std::int64_t target;
    // At depth 3, level -1 gives target 2 and undoes one save; level 1 gives target 0 and undoes
    // three. Levels 0, 4 and -4 fall outside the range and are ignored.
    if (level < 0)
        target = FDepth + level;
    else
        target = level - 1;
    if (target < 0 || target >= FDepth)
        return;
    // The count is relative to the old depth, so the command is added before FDepth changes.
    Add(TRestoreDC{static_cast<int>(FDepth - target)});
    FDepth = static_cast<int>(target);
}

void TScriptBuilder::ResizeTable(std::size_t count)
{
    // Empties the slots already in use too, not just the new ones.
    FSlots.assign(count, TObject{});
}

int TScriptBuilder::FreeSlot() const
{
    for (std::size_t i = 0; i < FSlots.size(); ++i)
        if (std::holds_alternative<std::monostate>(FSlots[i]))
            return static_cast<int>(i);
    return -1;
}

void TScriptBuilder::Store(std::size_t slot, TObject object)
{
    if (slot >= FSlots.size())
        Fail();
    // An occupied slot is simply overwritten; the earlier object stays in the script for the
    // commands that refer to it.
    FSlots[slot] = object;
}

const TScriptBuilder::TObject& TScriptBuilder::Slot(std::size_t slot) const
{
    if (slot >= FSlots.size())
        Fail();
    return FSlots[slot];
}

void TScriptBuilder::Delete(std::size_t slot)
{
    if (slot >= FSlots.size())
        Fail();
    // Only the reference goes. A deleted palette that was selected also stays current, since
    // FPalette is separate from the slots.
    FSlots[slot] = TObject{};
}

void TScriptBuilder::Select(std::size_t slot)
{
    struct TSelect {
        TScriptBuilder& Builder;
        void operator()(std::monostate) const {}
        void operator()(TRef<TPenDef> pen) const { Builder.Add(TSelectPen{pen}); }
        void operator()(TRef<TBrushDef> brush) const { Builder.Add(TSelectBrush{brush}); }
        void operator()(TRef<TFontDef> font) const { Builder.Add(TSelectFont{font}); }
        void operator()(TRef<TPaletteDef> palette) const
        {
            Builder.FPalette = palette;
            Builder.Add(TSelectPalette{palette});
        }
        // Selecting a region makes it the clipping region.
        void operator()(TRef<TRegionDef> region) const { Builder.Add(TSelectClipRegion{region, RGN_COPY, true}); }
    };
    std::visit(TSelect{*this}, Slot(slot));
}

const QList<QRgb>* TScriptBuilder::CurrentPalette() const
{
    // The pointer leads into the script's palette table, which can reallocate when another palette
    // is kept, so it should be used at once and not stored.
    return FPalette ? &FScript.Get(*FPalette).Colors : nullptr;
}

} // namespace Metafile
