// EMF objects: pens, brushes, fonts and palettes made into the object
// table's slots, and their selection (stock objects included).
#include "pictures/metafile/EmfParser.h"

namespace Metafile::Emf {

// Turns object records into definitions the script keeps, and selections into script commands.
// ObjectRecord picks the reader by record type; each reader takes the fields in stored order, has
// FBuilder keep the result and passes it to CreateAt for its slot. Selection splits on StockFlag:
// stock numbers map to fixed definitions, plain indexes go to FBuilder. Parse must first have
// added the stock objects, and ReadHeader must have sized the table.
void TEmfParser::CreateAt(std::uint32_t index, TScriptBuilder::TObject object)
{
    // With a table of 3 slots, index 2 is accepted and index 3 fails the whole parse.
    if (index >= FBuilder.TableSize())
        Fail();
    if (index == 0)
        return; // slot 0 stands for the metafile itself
    FBuilder.Store(index, object);
}

// Finds a brush without selecting it, for records that name their own. A stock number past the
// brushes gives nullopt; it does not fail the parse.
std::optional<TRef<TBrushDef>> TEmfParser::ResolveBrush(std::uint32_t index) const
{
    if (index & StockFlag) {
        const std::uint32_t stock = index & ~StockFlag;
        if (stock < StockBrushCount)
            return TRef<TBrushDef>{stock};
        return std::nullopt;
    }
    return FBuilder.Object<TBrushDef>(index);
}

void TEmfParser::SelectStockObject(std::uint32_t stock)
{
    switch (stock) {
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockFixedFont}}); break;
    case ANSI_VAR_FONT:
    case DEFAULT_GUI_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockVarFont}}); break;
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: FBuilder.Add(TSelectFont{TRef<TFontDef>{StockSystemFont}}); break;
    case DC_BRUSH: FBuilder.Add(TSelectBrush{TRef<TBrushDef>{StockWhiteBrush}}); break; // white unless changed
    case DC_PEN: FBuilder.Add(TSelectPen{TRef<TPenDef>{StockBlackPen}}); break;       // black unless changed
    default:
        // Brushes and pens are each counted from 0 in their own stock list, so stock 7 becomes pen
        // 1. Number 9 fits neither range and selects nothing.
        if (stock >= WHITE_BRUSH && stock <= NULL_BRUSH)
            FBuilder.Add(TSelectBrush{TRef<TBrushDef>{stock - WHITE_BRUSH}});
        else if (stock >= WHITE_PEN && stock <= NULL_PEN)
            FBuilder.Add(TSelectPen{TRef<TPenDef>{stock - WHITE_PEN}});
        break; // DEFAULT_PALETTE and unknown numbers: nothing to select
    }
}

void TEmfParser::SelectObject(std::uint32_t index)
{
    if (index & StockFlag)
        SelectStockObject(index & ~StockFlag);
    else
        FBuilder.Select(index);
}

// False lets Record try the next family; a record that is recognised but ignored still answers
// true.
bool TEmfParser::ObjectRecord(std::uint32_t type, TByteReader& r)
{
    switch (type) {
    case EMR_SELECTOBJECT: SelectObject(r.U32LE()); break;
    case EMR_DELETEOBJECT:
    case EMR_SELECTPALETTE: {
        const std::uint32_t index = r.U32LE();
        // Stock objects occupy no slot, so there is nothing to delete, and a stock palette is not
        // selected.
        if (index & StockFlag)
            break;
        if (type == EMR_DELETEOBJECT)
            FBuilder.Delete(index);
        else
            FBuilder.Select(index);
        break;
    }
    case EMR_CREATEPEN: CreatePen(r); break;
    case EMR_EXTCREATEPEN: ExtCreatePen(r); break;
    case EMR_CREATEBRUSHINDIRECT: {
        const std::uint32_t index = r.U32LE();
        TBrushDef brush;
        brush.Style = static_cast<int>(r.U32LE());
        brush.Color = ColorRef(r.U32LE());
        brush.Hatch = static_cast<int>(r.U32LE());
        // This record carries no bitmap, so a pattern style falls back to its plain colour.
        if (brush.Style != BS_SOLID && brush.Style != BS_NULL && brush.Style != BS_HATCHED)
            brush.Style = BS_SOLID;
        CreateAt(index, FBuilder.Keep(brush));
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: CreatePatternBrush(type, r); break;
    case EMR_EXTCREATEFONTINDIRECTW: CreateFont(r); break;
    case EMR_CREATEPALETTE: {
        const std::uint32_t index = r.U32LE();
        r.Skip(2); // version
        CreateAt(index, FBuilder.Keep(ReadPaletteEntries(r, r.U16LE())));
        break;
    }
    default:
        return false;
    }
    return true;
}

void TEmfParser::CreatePen(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    TPenDef pen;
    pen.Style = r.U32LE();
    pen.Width = std::abs(static_cast<double>(r.I32LE()));
    // The width is stored as a point, of which only x counts.
    r.Skip(4);
    pen.Color = ColorRef(r.U32LE());
    CreateAt(index, FBuilder.Keep(pen));
}

void TEmfParser::ExtCreatePen(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    r.Skip(16); // pattern bitmap of the pen's brush (drawn solid)
    TPenDef pen;
    pen.FromExtPen = true;
    pen.Style = r.U32LE();
    pen.Width = r.U32LE();
    const std::uint32_t brushStyle = r.U32LE();
    pen.Color = ColorRef(r.U32LE());
    r.Skip(4); // hatch
    const std::uint32_t entries = r.U32LE();
    // Multiplied in 64 bits: 0x40000000 entries would wrap to 0 in 32 and pass the check.
    if (std::uint64_t(entries) * 4 > r.Remaining())
        Fail();
    // Entries beyond 64 stay unread, which shifts nothing: Parse seeks to the next record by its
    // size.
    if ((pen.Style & PS_STYLE_MASK) == PS_USERSTYLE)
        for (std::uint32_t i = 0; i < entries && i < 64; ++i)
            pen.Dashes.push_back(r.U32LE());
    pen.Cosmetic = !(pen.Style & PS_GEOMETRIC);
    // A pen with a null brush draws nothing; only the line style is replaced, the other style bits
    // stay.
    if (brushStyle == BS_NULL)
        pen.Style = (pen.Style & ~PS_STYLE_MASK) | PS_NULL;
    if (pen.Width > 1e7)
        pen.Width = 1e7;
    CreateAt(index, FBuilder.Keep(pen));
}

void TEmfParser::CreatePatternBrush(std::uint32_t type, TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    const std::uint32_t usage = r.U32LE();
    const std::uint32_t offBmi = r.U32LE();
    const std::uint32_t cbBmi = r.U32LE();
    const std::uint32_t offBits = r.U32LE();
    const std::uint32_t cbBits = r.U32LE();
    TBrushDef brush;
    brush.Style = BS_DIBPATTERNPT;
    const bool mono = type == EMR_CREATEMONOBRUSH;
    QImage image = RecordDib(offBmi, cbBmi, offBits, cbBits, usage, false, mono);
    // The format must be read before the image is moved away below.
    brush.Monochrome = mono && image.format() == QImage::Format_Indexed8;
    brush.Image = FBuilder.AddImage(std::move(image));
    // Without a stored image the slot still gets a brush, solid black, so later selections find
    // one.
    if (brush.Image < 0) {
        brush.Style = BS_SOLID;
        brush.Color = qRgb(0, 0, 0);
    }
    CreateAt(index, FBuilder.Keep(brush));
}

void TEmfParser::CreateFont(TByteReader& r)
{
    const std::uint32_t index = r.U32LE();
    TFontDef font = ReadFontFields(r, TFontSizes::Long);
    QString face;
    // The name ends at a zero, after 32 units, or where a short record runs out.
    for (int i = 0; i < 32 && r.Has(2); ++i) {
        const char16_t c = r.U16LE();
        if (c == 0)
            break;
        face.append(QChar(c));
    }
    font.Face = face.trimmed();
    CreateAt(index, FBuilder.Keep(font));
}

} // namespace Metafile::Emf
