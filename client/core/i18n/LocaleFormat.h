#pragma once

#include "i18n/TextDictionary.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Locale formatting and collation for en-US and tr-TR through ICU. Every function
// takes an optional explicit language and otherwise uses i18n::currentLanguage().
// Formatter objects are built once per language and option set and reused (per
// thread). Date options are ICU skeletons (see DateSkeleton).
namespace i18n {

namespace DateSkeleton {
inline constexpr const char16_t *LongDate = u"ddMMMMy"; // day 2-digit, month long, year numeric
inline constexpr const char16_t *ShortDate = u"ddMMM";  // day 2-digit, month abbreviated
inline constexpr const char16_t *Time = u"jjmm";        // hour 2-digit, minute 2-digit
// day numeric, month abbreviated, hour and minute 2-digit
inline constexpr const char16_t *DayMonthTime = u"dMMMjjmm";
inline constexpr const char16_t *Weekday = u"EEEEdMMMM";      // weekday, day, month long
inline constexpr const char16_t *WeekdayYear = u"EEEEdMMMMy"; // the same with the year
} // namespace DateSkeleton

// An invalid time formats as empty text; times are shown in the local time zone. The
// string overloads read ISO 8601 as the records do (Timestamp: a time without a zone
// is UTC) and return the text unchanged when it is not a time.
QString formatDate(const QDateTime &time, QStringView skeleton = DateSkeleton::LongDate,
                   std::optional<Language> language = {});
QString formatDate(const QString &isoTime, QStringView skeleton = DateSkeleton::LongDate,
                   std::optional<Language> language = {});
QString formatTime(const QDateTime &time, QStringView skeleton = DateSkeleton::Time,
                   std::optional<Language> language = {});
QString formatTime(const QString &isoTime, QStringView skeleton = DateSkeleton::Time,
                   std::optional<Language> language = {});
// Empty skeleton: the locale's medium date style with its short time style.
QString formatDateTime(const QDateTime &time, QStringView skeleton = {},
                       std::optional<Language> language = {});
QString formatDateTime(const QString &isoTime, QStringView skeleton = {},
                       std::optional<Language> language = {});

// The heading of a calendar day in a timeline, by the local date: "Today", "Yesterday",
// else the weekday with the day and month, and the year when it is not the current one.
// `now` defaults to the current time.
QString formatDay(const QDateTime &time, std::optional<Language> language = {}, const QDateTime &now = {});
QString formatDay(const QString &isoTime, std::optional<Language> language = {}, const QDateTime &now = {});

// Grouping and decimals of the locale, at most `maxFractionDigits` decimals.
QString formatNumber(double value, std::optional<Language> language = {}, int maxFractionDigits = 3);

// "Just now", a phrase in minutes, hours or days, else the short date; `now`
// defaults to the current time.
QString formatRelative(const QDateTime &time, std::optional<Language> language = {},
                       const QDateTime &now = {});
QString formatRelative(const QString &isoTime, std::optional<Language> language = {},
                       const QDateTime &now = {});

// Collation ignoring case and accents, with runs of digits ordered by value:
// negative, zero or positive like strcmp.
int compareText(const QString &a, const QString &b, std::optional<Language> language = {});
// The collation key of a text for the same order (compare keys with memcmp / <);
// cheaper than compareText when one list is sorted many times or is large.
QByteArray collationKey(const QString &text, std::optional<Language> language = {});
// Sorts in place by compareText order (stable).
void sortTexts(QStringList &texts, std::optional<Language> language = {});

QString lowerText(const QString &text, std::optional<Language> language = {});
// The language's capitals: Turkish "i" becomes "İ".
QString upperText(const QString &text, std::optional<Language> language = {});

// ISO 8601 parse used by the string overloads: Timestamp::parse as a UTC QDateTime
// (invalid when not a time).
QDateTime parseIsoTime(const QString &text);

} // namespace i18n
