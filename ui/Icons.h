// Icons: the icon module. FIcons is the shared icon list (94 images of
// 16 x 16) of the main menu, the main toolbar and the preview toolbar; each
// icon also holds its 32-pixel drawing, which Qt shows on a screen of pixel
// ratio 2.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

// The images of the icon list the windows show, by their index in the list.
enum class TIcon {
    EditPicture = 26,
    New = 57,
    Configure = 62,
    Print = 63,
    Preview = 64,
    Close = 79,
};

class TIconsModule : public QObject {
    Q_OBJECT

public:
    static constexpr int IconCount = 94;
    static constexpr int IconSize = 16;

    explicit TIconsModule(QObject* parent = nullptr);

    // The icon at an index of the list; a null icon outside the list.
    QIcon Icon(int index) const;
    QIcon Icon(TIcon icon) const { return Icon(static_cast<int>(icon)); }
    int Count() const { return static_cast<int>(FIcons.size()); }

    // The program's own icon (window and desktop entry).
    static QIcon ProgramIcon();

private:
    QList<QIcon> FIcons;
};

extern TIconsModule* IconsModule;
