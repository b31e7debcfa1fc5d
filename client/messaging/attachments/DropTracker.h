#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Files dragged over the chat panel: enter and leave events of nested parts arrive in
// pairs, so a counter tells when the drag really left; the overlay shows while it is
// above 0. Only drags that carry files count.
class DropTracker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(bool overlayShown READ overlayShown NOTIFY overlayShownChanged)

public:
    using QObject::QObject;
    bool overlayShown() const { return m_depth > 0; }
    int depth() const { return m_depth; }

    Q_INVOKABLE void enter(bool hasFiles);
    Q_INVOKABLE void leave(bool hasFiles);
    // The drop itself and a change of channel: back to no drag.
    Q_INVOKABLE void reset();

signals:
    void overlayShownChanged();

private:
    void setDepth(int depth);
    int m_depth = 0;
};
