// Replays a parsed metafile (TScript) onto a QPainter, emulating the GDI
// device context: mapping modes, window and viewport, world transform,
// saved states, selected objects, clipping, paths, text and bitmaps.
//
// Every drawing goes to the painter as vector paths, text and the
// metafile's own images, so a printer or a PDF receives vectors. The
// painter's state is saved before and restored after the replay.
#pragma once

#include "pictures/metafile/MetafileScript.h"

#include <QRectF>
#include <QTransform>

class QPainter;

namespace Metafile {

struct TPlayTarget {
    QTransform DeviceToTarget; // the script's device units to the painter's coordinates
    QRectF Clip;               // painter coordinates; empty for none
    double Pixel = 1;          // one picture pixel (at 96 dpi) in the painter's coordinates
};

// Draws the script's frame stretched onto rect.
void PlayScript(const TScript& script, QPainter& painter, const QRectF& rect, double pixelsPerPicturePixel);

// Draws the script with an explicit device mapping.
void PlayScript(const TScript& script, QPainter& painter, const TPlayTarget& target);

// The bounds, in device units, of what the script draws (for pictures that
// do not state their size).
QRectF MeasureScript(const TScript& script);

// Maps the common Windows faces onto their metric-compatible Liberation
// faces (once per process).
void InstallFontSubstitutions();

} // namespace Metafile
