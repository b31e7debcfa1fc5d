/*
 * Implements the title bar's window actions and its drag detection. Each action first checks the
 * guarded window pointer, and readMaximized mirrors the window's maximized state into a cached
 * flag, emitting maximizedChanged only when the flag flips. Pointer events feed a DragTracker,
 * whose move reports the one moment the threshold is crossed; the native system move starts then.
 */
#include "shell/WindowControls.h"

#include <QtMath>

// Releasing the button disarms, so a later move needs a fresh press. Example: press at (10,10),
// move to (13,14): y differs by 4, reaching kThreshold, so it returns true and disarms.
bool DragTracker::move(QPointF pos, bool primaryDown)
{
    if (!m_armed)
        return false;
    if (!primaryDown) {
        m_armed = false;
        return false;
    }
    if (qAbs(pos.x() - m_origin.x()) >= kThreshold || qAbs(pos.y() - m_origin.y()) >= kThreshold) {
        m_armed = false;
        return true;
    }
    return false;
}

WindowControls::WindowControls(QWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    if (m_window) {
        connect(m_window, &QWindow::widthChanged, this, &WindowControls::readMaximized);
        connect(m_window, &QWindow::heightChanged, this, &WindowControls::readMaximized);
        connect(m_window, &QWindow::windowStateChanged, this, &WindowControls::readMaximized);
        // Reads the state once here, because the connections only fire on later changes.
        readMaximized();
    }
}

void WindowControls::readMaximized()
{
    const bool maximized = m_window && (m_window->windowStates() & Qt::WindowMaximized);
    if (maximized == m_maximized)
        return;
    m_maximized = maximized;
    emit maximizedChanged();
}

void WindowControls::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void WindowControls::toggleMaximize()
{
    if (!m_window)
        return;
    if (m_window->windowStates() & Qt::WindowMaximized)
        m_window->showNormal();
    else
        m_window->showMaximized();
    // Refreshes the cached flag at once; if the window's signals call readMaximized again later,
    // it finds no change and emits nothing.
    readMaximized();
}

void WindowControls::close()
{
    if (m_window)
        m_window->close();
}

void WindowControls::pointerPressed(qreal x, qreal y)
{
    m_drag.press({x, y});
}

void WindowControls::pointerMoved(qreal x, qreal y, bool primaryDown)
{
    if (m_drag.move({x, y}, primaryDown)) {
        if (m_window)
            m_window->startSystemMove();
        // Emitted even without a window, so QML sees the drag either way.
        emit dragStarted();
    }
}

void WindowControls::pointerReleased()
{
    m_drag.release();
}

void WindowControls::doubleClicked()
{
    // Disarms first, so the moves that follow the double click cannot start a drag.
    m_drag.release();
    toggleMaximize();
}
