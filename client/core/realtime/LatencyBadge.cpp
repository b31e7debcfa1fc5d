/*
 * Maps a connection status and an optional latency to a bar count, a look and a tooltip.
 * LatencyIndicator follows a ConnectionStore's status and latency signals, recomputes that state
 * on each one, and emits changed only when the result differs from the previous state.
 */
#include "realtime/LatencyBadge.h"

#include "realtime/ConnectionStore.h"

LatencyBadgeState LatencyBadgeState::of(ConnectionStore::Status status, std::optional<int> latencyMs)
{
    // Connecting is tested first because every status other than Connected falls into the offline
    // case below.
    if (status == ConnectionStore::Connecting)
        return {0, LatencyLook::Neutral, QStringLiteral("Ping • bağlanıyor")};
    if (status != ConnectionStore::Connected)
        return {4, LatencyLook::Offline, QStringLiteral("Ping • bağlantı yok")};
    if (!latencyMs)
        return {3, LatencyLook::Online, QStringLiteral("Ping")};
    const int ms = *latencyMs;
    // The bounds are inclusive: 80 ms gives 4 bars, 81 gives 3, 220 gives 2 and 221 gives 1.
    const int bars = ms <= 80 ? 4 : ms <= 140 ? 3 : ms <= 220 ? 2 : 1;
    return {bars, LatencyLook::Online, QStringLiteral("Ping • %1 ms").arg(ms)};
}

LatencyIndicator::LatencyIndicator(QObject *parent)
    : QObject(parent), m_state(LatencyBadgeState::of(ConnectionStore::Disconnected, std::nullopt))
{
}

void LatencyIndicator::setStore(ConnectionStore *store)
{
    if (store == m_store)
        return;
    // Dropping the old store's connections stops its signals from driving this badge after the
    // switch.
    if (m_store)
        m_store->disconnect(this);
    m_store = store;
    if (m_store) {
        connect(m_store, &ConnectionStore::statusChanged, this, &LatencyIndicator::update);
        connect(m_store, &ConnectionStore::latencyChanged, this, &LatencyIndicator::update);
    }
    emit storeChanged();
    // Recomputes at once, so the badge reflects the new store, or the disconnected state when it
    // is null, without waiting for a signal.
    update();
}

void LatencyIndicator::update()
{
    const LatencyBadgeState next = m_store
                                       ? LatencyBadgeState::of(m_store->status(), m_store->latencyMs())
                                       : LatencyBadgeState::of(ConnectionStore::Disconnected, std::nullopt);
    // The defaulted operator== compares bars, look and tooltip, so a new latency with the same
    // bars still changes the tooltip.
    if (next == m_state)
        return;
    m_state = next;
    emit changed();
}
