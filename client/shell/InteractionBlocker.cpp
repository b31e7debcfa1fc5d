/*
 * Classifies key events as reload, developer-tool or page-source shortcuts and, as an event
 * filter, consumes them before the watched object sees them.
 */
#include "shell/InteractionBlocker.h"

#include <QKeyEvent>

bool InteractionBlocker::isBlocked(const QKeyEvent &event)
{
    const int key = event.key();
    // Keypad and other flags are masked off; F5 and F12 are blocked with any modifiers, Ctrl+R but
    // not Ctrl+Shift+R.
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool mod = mods & (Qt::ControlModifier | Qt::MetaModifier);
    if (key == Qt::Key_F5 || key == Qt::Key_F12)
        return true;
    if (mod && !(mods & (Qt::ShiftModifier | Qt::AltModifier)) && (key == Qt::Key_R || key == Qt::Key_U))
        return true;
    if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && (key == Qt::Key_I || key == Qt::Key_J))
        return true;
    if ((mods & Qt::MetaModifier) && (mods & Qt::AltModifier) && key == Qt::Key_I)
        return true;
    return false;
}

bool InteractionBlocker::eventFilter(QObject *watched, QEvent *event)
{
    // ShortcutOverride is caught too, so a shortcut on the same keys never fires.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ShortcutOverride) &&
        isBlocked(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
