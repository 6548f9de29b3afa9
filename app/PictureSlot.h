// TPictureSlot: the image control of one printable face. It owns at most one
// picture, paints it stretched to its whole box (aspect not kept, nothing
// centred), shows the pointing hand, repaints at once while a reader reports
// progress, and passes mouse releases to the main window's handler.
#pragma once

#include "pictures/Graphic.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class TPictureSlot : public QWidget {
    Q_OBJECT

public:
    explicit TPictureSlot(QWidget* parent = nullptr);
    ~TPictureSlot() override;

    // The picture held, or null when the slot is empty.
    const TGraphic* Graphic() const { return FGraphic.get(); }
    bool Empty() const { return !FGraphic; }

    // Loads a file through the picture registry. On success the new picture
    // replaces (and frees) the old one; on failure the error is raised and the
    // slot keeps what it had.
    void LoadFromFile(const QString& fileName);

    // Frees the picture, if any, and repaints at once.
    void Clear();

    // Puts a picture into the slot (null empties it); the old one is freed.
    void SetPicture(std::unique_ptr<TGraphic> graphic);

    // The handler of mouse releases: sender, button, modifiers, x, y.
    using TMouseUpHandler =
        std::function<void(TPictureSlot* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
    TMouseUpHandler OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What a reader has decoded while it reports progress: its picture, lent
    // for one repaint, and the rows of it decoded so far.
    struct TPartial {
        const QImage* Picture = nullptr;
        int Top = 0, Bottom = 0;
    };

    void ShowPartial(const QImage& picture, int top, int bottom);
    void PaintPartial(QPainter& painter) const;
    QImage ScaledForScreen();

    std::unique_ptr<TGraphic> FGraphic;
    TPartial FPartial;
    QImage FScreenCache; // the picture scaled to the box, made on first paint
};
