#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

// Decides when a press on the title bar becomes a native window drag: once the
// pointer moved 4 pixels or more on either axis with the primary button still down.
class DragTracker
{
public:
    static constexpr qreal kThreshold = 4;
    void press(QPointF pos)
    {
        m_origin = pos;
        m_armed = true;
    }
    // True exactly once, when the move should start a drag (the point is then forgotten).
    bool move(QPointF pos, bool primaryDown);
    void release() { m_armed = false; }
    bool armed() const { return m_armed; }

private:
    QPointF m_origin;
    bool m_armed = false;
};

// The window operations of the client's own title bar. Without a window (tests) every
// operation does nothing.
class WindowControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    explicit WindowControls(QWindow *window, QObject *parent = nullptr);

    bool maximized() const { return m_maximized; }
    bool available() const { return m_window != nullptr; }

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void close();
    Q_INVOKABLE void readMaximized();

    // Title bar pointer handling, in window coordinates.
    Q_INVOKABLE void pointerPressed(qreal x, qreal y);
    Q_INVOKABLE void pointerMoved(qreal x, qreal y, bool primaryDown);
    Q_INVOKABLE void pointerReleased();
    Q_INVOKABLE void doubleClicked();

signals:
    void maximizedChanged();
    void dragStarted();

private:
    QPointer<QWindow> m_window;
    DragTracker m_drag;
    bool m_maximized = false;
};
