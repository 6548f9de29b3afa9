#include "CaseCovers.h"

#include "CoverPrinter.h"
#include "settings/Common.h"

void AddCaseCovers(TCoverCollection& covers, const TCase& mediaCase, const TSlotPicture& pictureOf)
{
    for (const TFace& face : mediaCase.Faces) {
        const double height = double(ReadMeasurement(face.Height));
        const double width = double(ReadMeasurement(face.Width));
        TCover* cover = covers.Add();
        cover->Height = height;
        cover->Width = width;
        cover->Graphic = pictureOf(face.Slot);
    }
}
