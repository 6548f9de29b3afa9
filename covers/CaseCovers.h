// CaseCovers: the covers of a case, built from the settings and the slots'
// pictures before anything is drawn. A print or preview builds them (which
// may fail: a stored measurement the number rule refuses), then lays them
// out and draws them with TCoverPrinter (which tells what became of them).
#pragma once

#include "base/Cases.h"

#include <functional>

class TCoverCollection;
class TGraphic;

// The picture a slot holds, or null for an empty slot.
using TSlotPicture = std::function<const TGraphic*(TSlot slot)>;

// Adds a cover for every face of the case, in the case's order: its height
// and width read afresh from the settings file, its picture the face's slot's
// by reference. Raises the number rule's error for a stored measurement it
// refuses; the covers of the faces before stay in the collection.
void AddCaseCovers(TCoverCollection& covers, const TCase& mediaCase, const TSlotPicture& pictureOf);
