#pragma once

#include <QObject>
#include <QQmlIncubationController>
#include <QTimer>

// Builds asynchronously loaded QML in slices back to back, returning to the event loop
// between slices so that network answers, input and frames are handled meanwhile. Unlike
// the window's own controller, which builds only in the idle half of each frame interval,
// it does not leave the main thread idle while something is left to build.
class BackgroundIncubator : public QObject, public QQmlIncubationController
{
    Q_OBJECT

public:
    explicit BackgroundIncubator(QObject *parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    QTimer m_slice;
};
