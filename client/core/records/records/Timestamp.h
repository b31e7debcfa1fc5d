#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <compare>
#include <utility>
#include <vector>

// A point in time read from the service's ISO-8601 strings, kept to 100 ns.
//
// Accepted form: YYYY-MM-DDTHH:MM:SS, optional fraction of 1 to 9 digits (digits
// past the seventh are dropped), then `Z`, an offset ±hh:mm, or nothing (read as
// UTC). Anything else - including out-of-range fields such as February 30 - gives
// an invalid Timestamp, never "now" or the epoch.
//
// Ordering: an invalid Timestamp is equal to every other invalid one and sorts
// before every valid one, so it counts as the oldest time: first in ascending
// order, last in newest-first order.
class Timestamp
{
public:
    Timestamp() = default; // invalid

    static Timestamp parse(QStringView iso);
    static Timestamp fromMSecsSinceEpoch(qint64 msecs);
    static Timestamp now();

    bool isValid() const { return m_valid; }
    // 100 ns ticks since 1970-01-01T00:00:00Z (0 when invalid).
    qint64 ticks() const { return m_ticks; }
    qint64 toMSecsSinceEpoch() const;
    // UTC date-time (an invalid QDateTime when invalid); convert for local display.
    QDateTime toDateTime() const;
    // "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; empty when invalid.
    QString toIsoString() const;

    friend bool operator==(const Timestamp &a, const Timestamp &b)
    {
        return a.m_valid == b.m_valid && a.m_ticks == b.m_ticks;
    }
    friend std::strong_ordering operator<=>(const Timestamp &a, const Timestamp &b)
    {
        if (a.m_valid != b.m_valid)
            return a.m_valid ? std::strong_ordering::greater : std::strong_ordering::less;
        return a.m_ticks <=> b.m_ticks;
    }

private:
    qint64 m_ticks = 0;
    bool m_valid = false;
};

// The current time as the client stamps it: UTC, milliseconds, `Z` suffix
// (for example 2026-12-16T12:00:00.123Z).
QString nowIsoString();

// Compares two ISO-8601 strings as times (invalid ones oldest, see Timestamp).
std::strong_ordering compareIsoTimes(QStringView a, QStringView b);

// Stable sort of `list` by the time string `timeOf(element)` returns; each string
// is parsed once. Elements with equal (or equally invalid) times keep their order;
// invalid times count as the oldest.
template <typename T, typename TimeOf>
void stableSortByTime(QList<T> &list, TimeOf timeOf, Qt::SortOrder order = Qt::AscendingOrder)
{
    std::vector<std::pair<Timestamp, qsizetype>> keys;
    keys.reserve(static_cast<std::size_t>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        keys.emplace_back(Timestamp::parse(timeOf(std::as_const(list)[i])), i);
    if (order == Qt::AscendingOrder)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    else
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto &a, const auto &b) { return b.first < a.first; });
    QList<T> sorted;
    sorted.reserve(list.size());
    for (const auto &key : keys)
        sorted.append(std::move(list[key.second]));
    list = std::move(sorted);
}
