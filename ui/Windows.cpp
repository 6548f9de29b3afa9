/*
 * Holds the pieces the windows are built from: tool buttons, centring, file dialog settings and a
 * button that answers Enter. AddToolButton reads the shared IconsModule, so a button made before
 * that is set has no icon.
 */
#include "Windows.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRect>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

QToolButton* AddToolButton(QToolBar* bar, const char* name, const QString& hint, TIcon icon)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIconSize(QSize(TIconsModule::IconSize, TIconsModule::IconSize));
    if (IconsModule)
        button->setIcon(IconsModule->Icon(icon));
    button->setToolTip(hint);
    // A click leaves the focus in the field being edited.
    button->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(button);
    return button;
}

void CentreOnScreen(QWidget* window, QSize frame, const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Centres within the area free of task bars: a 400 x 300 frame on a 1920 x 1080 area at 0,0
    // lands at 760,390.
    QRect placed(QPoint(0, 0), frame);
    placed.moveCenter(screen->availableGeometry().center());
    window->move(placed.topLeft());
}

void SetUpFileOpenDialog(QFileDialog& dialog, const char* name)
{
    dialog.setObjectName(QLatin1String(name));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a name that does not exist, so the caller cannot assume the file is
    // there.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
}

TDialogButton::TDialogButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setAutoDefault(false); // Enter presses a button only when it has the focus
    setDefault(false);
}

void TDialogButton::keyPressEvent(QKeyEvent* event)
{
    // Holding Enter clicks once; the repeats go to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}
