#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

// Lenient field access shared by every record reader: a field of the wrong JSON
// type reads exactly like a missing one, and numbers are narrowed without
// undefined behaviour (non-finite values fall back to the default, out-of-range
// values are clamped, fractions are truncated toward zero).
namespace recordjson {

inline QString string(const QJsonObject &o, QLatin1StringView key, const QString &fallback = {})
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

inline std::optional<QString> optString(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

inline bool boolean(const QJsonObject &o, QLatin1StringView key, bool fallback = false)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

template <typename Int> inline std::optional<Int> narrow(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    const double t = std::trunc(d);
    // Both limits are powers of two (or one less), so these comparisons are exact.
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hiExclusive = -lo;
    if (t < lo)
        return std::numeric_limits<Int>::min();
    if (t >= hiExclusive)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(t);
}

inline int integer(const QJsonObject &o, QLatin1StringView key, int fallback = 0)
{
    return narrow<int>(o.value(key)).value_or(fallback);
}

inline std::optional<int> optInteger(const QJsonObject &o, QLatin1StringView key)
{
    return narrow<int>(o.value(key));
}

inline qint64 integer64(const QJsonObject &o, QLatin1StringView key, qint64 fallback = 0)
{
    return narrow<qint64>(o.value(key)).value_or(fallback);
}

inline QList<QString> stringList(const QJsonValue &v)
{
    QList<QString> out;
    if (!v.isArray())
        return out;
    const QJsonArray array = v.toArray();
    out.reserve(array.size());
    for (const QJsonValue &e : array) {
        if (e.isString())
            out.append(e.toString());
    }
    return out;
}

inline QJsonValue nullable(const std::optional<QString> &s)
{
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

} // namespace recordjson

// Reads every element of a JSON array with T::fromJson, skipping the elements it
// rejects (those that are not objects). Anything but an array reads as empty.
template <typename T> QList<T> readRecordList(const QJsonValue &value)
{
    QList<T> out;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (auto record = T::fromJson(element))
            out.append(std::move(*record));
    }
    return out;
}
