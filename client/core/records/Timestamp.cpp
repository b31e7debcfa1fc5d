/*
 * Turns strict ISO 8601 text of the form YYYY-MM-DDTHH:MM:SS[.fraction][Z|±HH:MM] into a count of
 * 100-nanosecond ticks since 1970-01-01 UTC plus a valid flag. Conversion back to milliseconds,
 * QDateTime and ISO text goes through Qt. Cursor walks the string one UTF-16 unit at a time, and
 * parse drives it field by field, returning a default, invalid Timestamp at the first mismatch.
 * daysFromCivil computes the date part arithmetically, so no QDateTime is built while parsing.
 * compareIsoTimes orders two strings by their parsed values instead of their text.
 */
#include "records/Timestamp.h"

#include <limits>

namespace {

constexpr qint64 TicksPerSecond = 10'000'000;
constexpr qint64 TicksPerMsec = 10'000;

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(int y, int m, int d)
{
    // Treats January and February as months 13 and 14 of the previous year, so a leap day falls at
    // the end of the shifted year. Worked example for 1970-03-01: era 4, yoe 370, doy 0, doe
    // 135139, and 584388 + 135139 - 719468 gives 59, which is 31 + 28 days.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return qint64(era) * 146097 + doe - 719468;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs m in 1..12. parse checks the month before calling this, and the short-circuit in that
    // check keeps an out-of-range month from indexing the table.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

class Cursor
{
public:
    explicit Cursor(QStringView s) : m_s(s) {}

    bool atEnd() const { return m_pos >= m_s.size(); }
    // Returns '\0' at the end, so take and digit fail there instead of reading past the view.
    char16_t peek() const { return atEnd() ? u'\0' : m_s[m_pos].unicode(); }
    bool take(char16_t c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool digit(int &value)
    {
        const char16_t c = peek();
        if (c < u'0' || c > u'9')
            return false;
        // Accumulates into the caller's value, which is why number resets out to 0 first.
        value = value * 10 + (c - u'0');
        ++m_pos;
        return true;
    }
    // Exactly n digits.
    bool number(int n, int &out)
    {
        out = 0;
        for (int i = 0; i < n; ++i) {
            if (!digit(out))
                return false;
        }
        return true;
    }

private:
    QStringView m_s;
    qsizetype m_pos = 0;
};

} // namespace

Timestamp Timestamp::parse(QStringView iso)
{
    Cursor c(iso);
    int year, month, day, hour, minute, second;
    if (!c.number(4, year) || !c.take(u'-') || !c.number(2, month) || !c.take(u'-') || !c.number(2, day))
        return {};
    // Only 'T' or 't' may separate date and time, so a space separator is rejected.
    if (!c.take(u'T') && !c.take(u't'))
        return {};
    if (!c.number(2, hour) || !c.take(u':') || !c.number(2, minute) || !c.take(u':') || !c.number(2, second))
        return {};
    // A leap second (:60) and hour 24 are rejected, and February 29 is accepted only in leap
    // years.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return {};

    qint64 fraction = 0; // in ticks
    if (c.take(u'.')) {
        int digits = 0;
        qint64 scale = TicksPerSecond;
        // d is reset to 0 after each digit because digit adds to its argument. For ".5", scale
        // becomes 1,000,000 and fraction 5,000,000 ticks, which is half a second.
        for (int d = 0; c.digit(d); d = 0) {
            if (++digits > 9)
                return {};
            scale /= 10;
            fraction += d * scale; // scale reaches 0 past the seventh digit
        }
        if (digits == 0)
            return {};
    }

    int offsetSeconds = 0;
    if (c.take(u'Z') || c.take(u'z')) {
        // UTC
    } else if (c.peek() == u'+' || c.peek() == u'-') {
        const int sign = c.peek() == u'-' ? -1 : 1;
        // Consumes the sign character that peek just examined.
        c.take(c.peek());
        int oh, om;
        // The offset needs a colon, so "+0100" is rejected. With no Z and no offset at all, the
        // time is taken as UTC.
        if (!c.number(2, oh) || !c.take(u':') || !c.number(2, om) || oh > 23 || om > 59)
            return {};
        offsetSeconds = sign * (oh * 3600 + om * 60);
    }
    if (!c.atEnd())
        return {};

    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    Timestamp t;
    // Subtracting the offset converts local time to UTC, so 10:00:00+02:00 becomes 08:00:00 UTC.
    t.m_ticks = (seconds - offsetSeconds) * TicksPerSecond + fraction;
    t.m_valid = true;
    return t;
}

Timestamp Timestamp::fromMSecsSinceEpoch(qint64 msecs)
{
    Timestamp t;
    // Beyond about ±29,000 years the ticks would overflow.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / TicksPerMsec;
    if (msecs > limit || msecs < -limit)
        return t;
    t.m_ticks = msecs * TicksPerMsec;
    t.m_valid = true;
    return t;
}

Timestamp Timestamp::now()
{
    return fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
}

qint64 Timestamp::toMSecsSinceEpoch() const
{
    // Floor division, so times before 1970 round toward the past.
    const qint64 q = m_ticks / TicksPerMsec;
    // Example: -1 tick gives q 0 and remainder -1, so the result is -1 ms rather than 0.
    return (m_ticks % TicksPerMsec < 0) ? q - 1 : q;
}

QDateTime Timestamp::toDateTime() const
{
    // An invalid Timestamp gives a default QDateTime, and so an empty string from toIsoString.
    if (!m_valid)
        return {};
    return QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), Qt::UTC);
}

QString Timestamp::toIsoString() const
{
    if (!m_valid)
        return {};
    return toDateTime().toString(Qt::ISODateWithMs);
}

QString nowIsoString()
{
    // Formats the current UTC time directly through QDateTime, without building a Timestamp.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

std::strong_ordering compareIsoTimes(QStringView a, QStringView b)
{
    return Timestamp::parse(a) <=> Timestamp::parse(b);
}
