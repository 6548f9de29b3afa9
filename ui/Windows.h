// Windows: what the program's windows build alike.
#pragma once

#include "ui/Icons.h"

#include <QPushButton>
#include <QSize>
#include <QString>

class QFileDialog;
class QScreen;
class QToolBar;
class QToolButton;
class QWidget;

// Adds a flat tool button to a tool bar: its designer name, its hint as the
// tooltip, an icon of the shared list at 16 x 16, and no keyboard focus.
QToolButton* AddToolButton(QToolBar* bar, const char* name, const QString& hint, TIcon icon);

// Places a window so that its frame, of the given size, is centred on the
// available area of a screen (the primary screen when none is given).
void CentreOnScreen(QWidget* window, QSize frame, const QScreen* screen = nullptr);

// Sets up one of the program's dialogs for choosing a file to open: its
// designer name, Qt's own dialog rather than the system's, the filters shown
// by their descriptions, any typed name accepted (it need not exist yet), a
// size grip.
void SetUpFileOpenDialog(QFileDialog& dialog, const char* name);

// A dialog's push button that Enter presses while it has the keyboard
// focus, as Space does. It is never a default button: Enter elsewhere in the
// dialog presses nothing.
class TDialogButton : public QPushButton {
public:
    TDialogButton(const QString& caption, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
