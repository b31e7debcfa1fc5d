#pragma once

#include <QObject>

class QKeyEvent;

// Swallows the keys that would reload the client or open developer tools or a page
// source in a browser shell, so nothing in the client reacts to them.
class InteractionBlocker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    static bool isBlocked(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
