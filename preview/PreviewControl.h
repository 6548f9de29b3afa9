// TPreviewControl: the preview's page store and its display.
//
// The control keeps an ordered list of pages, each a recording made against
// the reference printer (TPageRecording) at the paper's size in printer
// pixels, and shows one page whole, centred, at a whole percentage of its
// true size on the screen: the largest that fits the control less a margin
// of 8 screen pixels on every side, worked out again at every change of
// layout. TPreviewDeviceInfo describes the device the pages are made for.
#pragma once

#include "printing/PageRecording.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

class TPrinterDevice;

// The device pages are recorded for: resolution, paper and printable area in
// device pixels. Until a reference printer is set it describes an A4 sheet at
// 300 dpi.
class TPreviewDeviceInfo {
public:
    TPreviewDeviceInfo();

    // The reference printer, or null. Setting it reads every field from the
    // printer at once (its resolution, and paper and printable area for its
    // current paper and orientation); null goes back to the A4 description.
    // The printer is read, not watched: later changes to it take effect at
    // the next setting.
    void SetReferenceHandle(const TPrinterDevice* printer);
    const TPrinterDevice* ReferenceHandle() const { return FReference; }

    int LogPixelsX() const { return FLogPixelsX; }
    int LogPixelsY() const { return FLogPixelsY; }
    int PageWidth() const { return FPageWidth; }         // printable area
    int PageHeight() const { return FPageHeight; }
    int PhysicalWidth() const { return FPhysicalWidth; } // paper
    int PhysicalHeight() const { return FPhysicalHeight; }
    int OffsetLeft() const { return FOffsetLeft; }       // unprintable strips
    int OffsetTop() const { return FOffsetTop; }
    int OffsetRight() const { return FOffsetRight; }
    int OffsetBottom() const { return FOffsetBottom; }

    // Called after every change.
    std::function<void()> OnChange;

private:
    void SetDefaults();

    const TPrinterDevice* FReference = nullptr;
    int FLogPixelsX, FLogPixelsY, FPageWidth, FPageHeight, FPhysicalWidth, FPhysicalHeight, FOffsetLeft,
        FOffsetTop, FOffsetRight, FOffsetBottom;
};

class TPreviewControl : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TPreviewControl(QWidget* parent = nullptr);
    ~TPreviewControl() override;

    // The handler that draws a page: its index, a canvas on the page (one
    // unit a printer pixel, (0, 0) the paper's top-left corner), the paper
    // (0, 0, PhysicalWidth, PhysicalHeight) and the printable area
    // (OffsetLeft, OffsetTop, PhysicalWidth - OffsetRight, PhysicalHeight -
    // OffsetBottom), as rectangles whose right and bottom edges are
    // exclusive. NeedMorePages is false on entry; set it to get another page.
    using TAddPageEvent = std::function<void(TPreviewControl* sender, int pageIndex, QPainter* canvas,
                                             const QRect& pageRect, const QRect& printRect, bool& needMorePages)>;
    TAddPageEvent OnAddPage;

    TPreviewDeviceInfo& DeviceInfo() { return FDeviceInfo; }
    const TPreviewDeviceInfo& DeviceInfo() const { return FDeviceInfo; }

    // Discards all pages.
    void Clear();
    // Adds pages through OnAddPage: a page at a time while the handler asks
    // for more. An error of the handler ends the loop and is raised; the
    // page it was drawing stays as far as it got.
    void Add();

    int PageCount() const { return int(FPages.size()); }
    const TPageRecording& Page(int index) const { return *FPages.at(std::size_t(index)); }

    // The display scale in per cent of the page's true size on the screen.
    int Scale() const { return FScale; }
    // Where a page is shown, in viewport coordinates.
    QRect PageScreenRect(int index) const;
    // The page selected by a mouse press, or -1.
    int SelectedPage() const { return FSelectedPage; }

    // The room around a page, in screen pixels.
    static constexpr int PageMargin = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateLayout();
    QSize PageScreenSize() const;
    QSizeF TrueScreenSize() const;
    QImage RenderPage(int index) const;

    TPreviewDeviceInfo FDeviceInfo;
    std::vector<std::unique_ptr<TPageRecording>> FPages;
    int FScale = 38;
    int FSelectedPage = -1;
    mutable std::vector<QImage> FPageCache; // each page at the current scale, made when first shown
};
