// Cases: the cases Cubrix prints inserts for, known once.
//
// Each case is one tab of the main window (the order of Cases is the tab
// index) and prints on a sheet of one orientation. Each printable face of a
// case has a picture slot of its own and two measurements, its height and
// width in centimetres, kept in section "Medidas" of the settings file; a
// missing key counts as the face's default. The settings (settings/Common),
// the configuration dialog's fields, the main window's tabs and slots, and
// the covers of a print or preview (covers/CaseCovers) are all made from this
// table; the checks at the end hold it together at compile time.
#pragma once

#include "base/Orientation.h"

#include <QString>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

// The picture slots of the main window, one for each printable face.
enum class TSlot { FrontCD, BackCD, FrontDVD, FrontVHS, CDSlim };

// A measurement of a face: its key in section "Medidas" and its value in
// centimetres while the key is missing.
struct TMeasurement {
    std::string_view Key;
    double Default;
};

// A printable face: the caption of its group in the windows, its height
// ("Alto" key) and width ("Ancho" key), and the slot whose picture it prints.
struct TFace {
    std::string_view Caption;
    TMeasurement Height;
    TMeasurement Width;
    TSlot Slot;
};

// A case: the caption of its tab, the orientation of the sheet it prints on,
// and its faces in the order they are printed, top to bottom.
struct TCase {
    std::string_view Caption;
    TPrinterOrientation Orientation;
    std::span<const TFace> Faces;
};

namespace CaseFaces {

inline constexpr TFace CD[] = {
    {"Frontal", {"AltoFrontalCD", 12.0}, {"AnchoFrontalCD", 12.0}, TSlot::FrontCD},
    {"Trasera", {"AltoTraseraCD", 12.0}, {"AnchoTraseraCD", 15.0}, TSlot::BackCD},
};
inline constexpr TFace DVD[] = {
    {"Completa", {"AltoCompletaDVD", 18.4}, {"AnchoCompletaDVD", 27.6}, TSlot::FrontDVD},
};
inline constexpr TFace VHS[] = {
    {"Completa", {"AltoCompletaVHS", 19.6}, {"AnchoCompletaVHS", 26.1}, TSlot::FrontVHS},
};
inline constexpr TFace CDSlim[] = {
    {"Frontal", {"AltoFrontalCDSlim", 12.5}, {"AnchoFrontalCDSlim", 14.2}, TSlot::CDSlim},
};

} // namespace CaseFaces

inline constexpr TCase Cases[] = {
    {"CD", TPrinterOrientation::Portrait, CaseFaces::CD},
    {"DVD", TPrinterOrientation::Landscape, CaseFaces::DVD},
    {"VHS", TPrinterOrientation::Landscape, CaseFaces::VHS},
    {"CD Slim", TPrinterOrientation::Landscape, CaseFaces::CDSlim},
};
inline constexpr int CaseCount = static_cast<int>(std::size(Cases));

// One slot for every face of every case.
inline constexpr std::size_t SlotCount = [] {
    std::size_t faces = 0;
    for (const TCase& c : Cases)
        faces += c.Faces.size();
    return faces;
}();

// A caption or key of the table as text.
inline QString CaseText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The case of a tab index; null for an index that is no case's.
constexpr const TCase* CaseAt(int tabIndex)
{
    return tabIndex >= 0 && tabIndex < CaseCount ? &Cases[tabIndex] : nullptr;
}

// The orientation a tab prints in: its case's, portrait for no case.
constexpr TPrinterOrientation OrientationAt(int tabIndex)
{
    const TCase* printed = CaseAt(tabIndex);
    return printed ? printed->Orientation : TPrinterOrientation::Portrait;
}

// ---------------------------------------------------------------------------
// Checks

namespace CaseChecks {

constexpr char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keys of the settings file match without regard to case.
constexpr bool SameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Every case has a face; every slot belongs to exactly one face (so the
// slots are numbered 0 to SlotCount - 1); every
// height has an "Alto" key and every width an "Ancho" key, each its own; every
// default is a size a cover can have.
constexpr bool Consistent()
{
    int faces[SlotCount] = {};
    for (const TCase& c : Cases) {
        if (c.Faces.empty() || c.Caption.empty())
            return false;
        for (const TFace& f : c.Faces) {
            const auto slot = static_cast<std::size_t>(f.Slot);
            if (slot >= SlotCount || ++faces[slot] != 1)
                return false;
            if (!f.Height.Key.starts_with("Alto") || !f.Width.Key.starts_with("Ancho"))
                return false;
            if (f.Height.Default <= 0 || f.Width.Default <= 0)
                return false;
        }
    }
    for (int count : faces)
        if (count != 1)
            return false;
    for (const TCase& a : Cases)
        for (const TFace& f : a.Faces)
            for (const TCase& b : Cases)
                for (const TFace& g : b.Faces)
                    if (&f != &g && (SameKey(f.Height.Key, g.Height.Key) || SameKey(f.Width.Key, g.Width.Key)))
                        return false;
    return true;
}

} // namespace CaseChecks

static_assert(CaseChecks::Consistent(), "every case has a face, every slot one face, every key its own");
