#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QWindow>

// Lets the user resize the frameless main window with the mouse: near an edge or a
// corner the pointer takes the matching resize shape, and a left press there hands the
// resize to the window system. Idle while the window is maximised or full screen.
class EdgeResizer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBorder = 6;

    explicit EdgeResizer(QWindow *window, QObject *parent = nullptr);
    ~EdgeResizer() override;

    // The edges within `border` pixels of a point in window coordinates.
    static Qt::Edges edgesAt(QPointF pos, QSize size, int border = kBorder);
    static Qt::CursorShape cursorFor(Qt::Edges edges);

signals:
    // The window system took over a resize from these edges.
    void resizeStarted(Qt::Edges edges);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool resizable() const;
    void showEdgeCursor(Qt::Edges edges);
    void restoreCursor();

    QPointer<QWindow> m_window;
    bool m_showing = false;
    QCursor m_saved;
};
