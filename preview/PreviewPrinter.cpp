#include "PreviewPrinter.h"

#include "PreviewControl.h"

#include <QPainter>

TPrintOutcome TPreviewPrinter::Print()
{
    if (!Printer || !PrintPreview || PrintPreview->PageCount() == 0)
        return {};
    Printer->SetTitle(Title);
    return RunJob(*Printer, [this](TPrintOutcome& outcome) {
        // The canvas's origin is the printable area's corner.
        const QPoint strips = Printer->PrintableArea().Printable.topLeft();
        for (int i = 0; i < PrintPreview->PageCount(); ++i) {
            if (i > 0) {
                if (Printer->Aborted())
                    break;
                Printer->NewPage();
            }
            QPainter& canvas = Printer->Canvas();
            canvas.save();
            canvas.translate(-strips);
            PrintPreview->Page(i).Replay(canvas);
            canvas.restore();
            ++outcome.Drawn;
        }
    });
}
