#pragma once

// The user panel's realtime connection indicator: four bars, a look and a tooltip derived
// from ConnectionStore's status and latency.

#include "realtime/ConnectionStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The colours a badge's lit bars take, for QML as LatencyLook.Online and so on.
class LatencyLook : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Only holds the badge looks")

public:
    enum Look
    {
        Online,
        Neutral,
        Offline
    };
    Q_ENUM(Look)
};

struct LatencyBadgeState
{
    int bars = 0; // 0..4 bars lit
    LatencyLook::Look look = LatencyLook::Offline;
    QString tooltip;

    bool operator==(const LatencyBadgeState &) const = default;

    // disconnected/error: 4 offline; connecting: 0 neutral; connected without a measure: 3;
    // then 4 up to 80 ms, 3 up to 140 ms, 2 up to 220 ms, 1 above.
    static LatencyBadgeState of(ConnectionStore::Status status, std::optional<int> latencyMs);
};

// Binds a badge to a ConnectionStore for QML.
class LatencyIndicator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectionStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(int bars READ bars NOTIFY changed)
    Q_PROPERTY(LatencyLook::Look look READ look NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)

public:
    explicit LatencyIndicator(QObject *parent = nullptr);

    ConnectionStore *store() const { return m_store; }
    void setStore(ConnectionStore *store);
    int bars() const { return m_state.bars; }
    LatencyLook::Look look() const { return m_state.look; }
    QString tooltip() const { return m_state.tooltip; }

signals:
    void storeChanged();
    void changed();

private:
    void update();

    QPointer<ConnectionStore> m_store;
    LatencyBadgeState m_state;
};
