/*
 * Watches one window through an event filter: pointer moves near the border swap in a resize
 * cursor, and a left press there starts a system resize. showEdgeCursor and restoreCursor share
 * m_showing and m_saved, so the cursor is saved once per trip into the border and restored once on
 * the way out.
 */
#include "window/EdgeResizer.h"

#include <QMouseEvent>

EdgeResizer::EdgeResizer(QWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
}

EdgeResizer::~EdgeResizer()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

Qt::Edges EdgeResizer::edgesAt(QPointF pos, QSize size, int border)
{
    Qt::Edges edges;
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return edges;
    // Left is tested before right and top before bottom, so in a window narrower than twice the
    // border the near side wins. In an 800x600 window with border 6, (797, 598) gives Right and
    // Bottom.
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= size.width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    else if (pos.y() >= size.height() - border)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape EdgeResizer::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges.testAnyFlags(Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges.testAnyFlags(Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top-left and bottom-right share the "\" diagonal, the other two the "/" one.
        const bool falling = edges.testFlag(Qt::LeftEdge) == edges.testFlag(Qt::TopEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

bool EdgeResizer::resizable() const
{
    return m_window && !(m_window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

bool EdgeResizer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A move with a button down belongs to whatever the press started.
        if (mouse->buttons() != Qt::NoButton)
            break;
        const Qt::Edges edges = resizable() ? edgesAt(mouse->position(), m_window->size()) : Qt::Edges();
        if (edges) {
            showEdgeCursor(edges);
            // Returning true keeps the move from reaching the window's content while the pointer
            // is in the border.
            return true;
        }
        restoreCursor();
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !resizable())
            break;
        const Qt::Edges edges = edgesAt(mouse->position(), m_window->size());
        // The press is consumed only when the window system accepted the resize; otherwise it
        // reaches the content as usual.
        if (edges && m_window->startSystemResize(edges)) {
            emit resizeStarted(edges);
            return true;
        }
        break;
    }
    case QEvent::Leave:
        restoreCursor();
        break;
    case QEvent::WindowStateChange:
        // Puts the cursor back as soon as the window is maximised or full screen, without waiting
        // for the next move.
        if (!resizable())
            restoreCursor();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void EdgeResizer::showEdgeCursor(Qt::Edges edges)
{
    if (!m_showing) {
        // What the client's items asked for, to put back once the pointer moves inwards.
        m_saved = m_window->cursor();
        m_showing = true;
    }
    m_window->setCursor(cursorFor(edges));
}

void EdgeResizer::restoreCursor()
{
    if (!m_showing || !m_window)
        return;
    m_showing = false;
    // A saved arrow is put back by unsetting, so the window is left with no cursor of its own
    // rather than a fixed arrow.
    if (m_saved.shape() == Qt::ArrowCursor)
        m_window->unsetCursor();
    else
        m_window->setCursor(m_saved);
}
