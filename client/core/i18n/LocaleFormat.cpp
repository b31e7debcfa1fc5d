/*
 * Formats dates, times, relative times and numbers through ICU, and compares, sorts and changes
 * the case of text, for the two languages the client knows. Every public function takes an
 * optional language; an unset language means currentLanguage(). Formatters and collators are built
 * lazily and kept in a per-thread cache, keyed by language and, for dates and numbers, by skeleton
 * or fraction digits. A formatter that could not be built is cached as null too. Callers then fall
 * back: to ISO text for dates, to Qt's number text, or to a case-insensitive Qt comparison.
 */
#include "i18n/LocaleFormat.h"

#include "i18n/I18nLog.h"
#include "i18n/Localisation.h"
#include "records/Timestamp.h"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace i18n {

namespace {

// Any language other than En maps to Turkish.
const icu::Locale &icuLocale(Language language)
{
    static const icu::Locale english("en", "US");
    static const icu::Locale turkish("tr", "TR");
    return language == Language::En ? english : turkish;
}

// The result shares the caller's buffer, so it must not outlive text.
icu::UnicodeString toIcu(QStringView text)
{
    // Read-only alias of the UTF-16 data: no copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // Copies the UTF-16 data into the QString, so the result does not depend on the ICU string's
    // lifetime.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

UDate toUDate(const QDateTime &time)
{
    // UDate is milliseconds since the epoch held in a double, the same scale as toMSecsSinceEpoch.
    return UDate(time.toMSecsSinceEpoch());
}

// Formatter caches, one per thread (ICU formatters are not shared between threads).
struct Caches
{
    // Keyed by language and skeleton text. A null value records a formatter that could not be
    // built, so the build is not retried.
    std::map<std::pair<int, std::u16string>, std::unique_ptr<icu::DateFormat>> dates;
    std::map<std::pair<int, int>, std::unique_ptr<icu::number::LocalizedNumberFormatter>> numbers;
    // Arrays of two slots, indexed by int(language), one per language.
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative[2];
    std::unique_ptr<icu::Collator> collators[2];
};

Caches &caches()
{
    // thread_local gives each thread its own formatters, so none are shared across threads.
    thread_local Caches c;
    return c;
}

Language pick(std::optional<Language> language)
{
    return language ? *language : currentLanguage();
}

icu::DateFormat *dateFormat(Language language, QStringView skeleton)
{
    auto &cache = caches().dates;
    std::pair<int, std::u16string> key{
        int(language),
        std::u16string(reinterpret_cast<const char16_t *>(skeleton.utf16()), size_t(skeleton.size()))};
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format;
    // An empty skeleton selects the locale's medium date with short time instead of a generated
    // pattern.
    if (skeleton.isEmpty()) {
        format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                             icu::DateFormat::kShort, icuLocale(language)));
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale(language), status));
        if (U_SUCCESS(status)) {
            // The generator turns the skeleton into this locale's best pattern and keeps the
            // requested field lengths.
            const icu::UnicodeString pattern =
                generator->getBestPattern(toIcu(skeleton), UDATPG_MATCH_ALL_FIELDS_LENGTH, status);
            if (U_SUCCESS(status))
                format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale(language), status);
        }
        // A failure at any step leaves no formatter, even if one was partly built.
        if (U_FAILURE(status))
            format.reset();
    }
    if (!format)
        qCWarning(lcI18n, "date format unavailable: %s", u_errorName(status));
    // A failed format is cached as null, so later calls return null at once and the caller falls
    // back.
    return cache.emplace(std::move(key), std::move(format)).first->second.get();
}

QString formatWith(const QDateTime &time, QStringView skeleton, std::optional<Language> language)
{
    // An invalid time gives an empty text rather than a formatted epoch.
    if (!time.isValid())
        return {};
    icu::DateFormat *format = dateFormat(pick(language), skeleton);
    if (!format)
        return time.toString(Qt::ISODate);
    icu::UnicodeString out;
    format->format(toUDate(time), out);
    return fromIcu(out);
}

QString formatIso(const QString &text, QStringView skeleton, std::optional<Language> language)
{
    const QDateTime time = parseIsoTime(text);
    // Input that does not parse is returned as it is, for display.
    if (!time.isValid())
        return text;
    return formatWith(time, skeleton, language);
}

icu::Collator *collator(Language language)
{
    auto &slot = caches().collators[int(language)];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::Collator::createInstance(icuLocale(language), status));
        if (U_FAILURE(status)) {
            qCWarning(lcI18n, "collator unavailable: %s", u_errorName(status));
            slot.reset();
            return nullptr;
        }
        // Primary strength ignores case and accents, so "a" and "Á" compare equal. Numeric
        // collation orders "item2" before "item10".
        slot->setStrength(icu::Collator::PRIMARY);
        slot->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    return slot.get();
}

icu::RelativeDateTimeFormatter *relativeFormatter(Language language)
{
    auto &slot = caches().relative[int(language)];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        // Long style, with no capitalization context applied to the output.
        slot = std::make_unique<icu::RelativeDateTimeFormatter>(icuLocale(language), nullptr, UDAT_STYLE_LONG,
                                                                UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            qCWarning(lcI18n, "relative time format unavailable: %s", u_errorName(status));
            slot.reset();
        }
    }
    return slot.get();
}

double roundHalfUp(double x)
{
    // Halves round toward positive infinity: 2.5 gives 3 and -2.5 gives -2.
    return std::floor(x + 0.5);
}

} // namespace

QDateTime parseIsoTime(const QString &text)
{
    // The records' reading: a time without a zone is UTC, as the service writes it.
    return Timestamp::parse(QStringView(text).trimmed()).toDateTime();
}

QString formatDate(const QDateTime &time, QStringView skeleton, std::optional<Language> language)
{
    // An empty skeleton falls back to LongDate, so callers can pass {} for the default.
    return formatWith(time, skeleton.isEmpty() ? QStringView(DateSkeleton::LongDate) : skeleton, language);
}

QString formatDate(const QString &isoTime, QStringView skeleton, std::optional<Language> language)
{
    return formatIso(isoTime, skeleton.isEmpty() ? QStringView(DateSkeleton::LongDate) : skeleton, language);
}

QString formatTime(const QDateTime &time, QStringView skeleton, std::optional<Language> language)
{
    return formatWith(time, skeleton.isEmpty() ? QStringView(DateSkeleton::Time) : skeleton, language);
}

QString formatTime(const QString &isoTime, QStringView skeleton, std::optional<Language> language)
{
    return formatIso(isoTime, skeleton.isEmpty() ? QStringView(DateSkeleton::Time) : skeleton, language);
}

QString formatDateTime(const QDateTime &time, QStringView skeleton, std::optional<Language> language)
{
    return formatWith(time, skeleton, language);
}

QString formatDateTime(const QString &isoTime, QStringView skeleton, std::optional<Language> language)
{
    return formatIso(isoTime, skeleton, language);
}

QString formatDay(const QDateTime &time, std::optional<Language> language, const QDateTime &now)
{
    if (!time.isValid())
        return {};
    const Language lang = pick(language);
    // Both days are compared as local calendar dates, so "today" follows the user's zone, not UTC.
    const QDate day = time.toLocalTime().date();
    // An invalid now means the current moment; tests can pass a fixed now.
    const QDate today = (now.isValid() ? now : QDateTime::currentDateTimeUtc()).toLocalTime().date();
    if (day == today)
        return translateIn(lang, QStringLiteral("chat.day.today"));
    if (day == today.addDays(-1))
        return translateIn(lang, QStringLiteral("chat.day.yesterday"));
    // The year is shown only when the day lies in another year than today.
    return formatWith(time, day.year() == today.year() ? DateSkeleton::Weekday : DateSkeleton::WeekdayYear,
                      lang);
}

QString formatDay(const QString &isoTime, std::optional<Language> language, const QDateTime &now)
{
    const QDateTime time = parseIsoTime(isoTime);
    // Unlike the QDateTime overload, a text that does not parse comes back unchanged rather than
    // empty.
    return time.isValid() ? formatDay(time, language, now) : isoTime;
}

QString formatNumber(double value, std::optional<Language> language, int maxFractionDigits)
{
    const Language lang = pick(language);
    // The digit count is clamped to 0–20, so out-of-range requests share the nearest cached
    // formatter.
    maxFractionDigits = std::clamp(maxFractionDigits, 0, 20);
    auto &cache = caches().numbers;
    const std::pair<int, int> key{int(lang), maxFractionDigits};
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto formatter = std::make_unique<icu::number::LocalizedNumberFormatter>(
            icu::number::NumberFormatter::withLocale(icuLocale(lang))
                .precision(icu::number::Precision::maxFraction(maxFractionDigits)));
        it = cache.emplace(key, std::move(formatter)).first;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = it->second->formatDouble(value, status).toString(status);
    // On an ICU failure, Qt's locale-free number text is used instead.
    if (U_FAILURE(status))
        return QString::number(value);
    return fromIcu(out);
}

QString formatRelative(const QDateTime &time, std::optional<Language> language, const QDateTime &now)
{
    const Language lang = pick(language);
    if (!time.isValid())
        return translateIn(lang, QStringLiteral("notifications.time.justNow"));
    const QDateTime reference = now.isValid() ? now : QDateTime::currentDateTimeUtc();
    // The offset is positive for future times. For example, a time 30 seconds ago gives -0.5,
    // which rounds to 0, "just now"; a time 30 seconds ahead gives 0.5, which rounds to 1, "in 1
    // minute".
    const double m = roundHalfUp(double(reference.msecsTo(time)) / 60000.0);
    if (std::fabs(m) < 1)
        return translateIn(lang, QStringLiteral("notifications.time.justNow"));

    double offset = m;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    // Units are chosen by rounding down the chain. 90 minutes ago gives m = -90, then h =
    // roundHalfUp(-1.5) = -1, one hour ago. From 24 hours on, days are used, and from 7 rounded
    // days on the short date is shown instead.
    if (std::fabs(m) >= 60) {
        const double h = roundHalfUp(m / 60);
        offset = h;
        unit = UDAT_REL_UNIT_HOUR;
        if (std::fabs(h) >= 24) {
            const double d = roundHalfUp(h / 24);
            if (std::fabs(d) >= 7)
                return formatWith(time, DateSkeleton::ShortDate, lang);
            offset = d;
            unit = UDAT_REL_UNIT_DAY;
        }
    }
    icu::RelativeDateTimeFormatter *formatter = relativeFormatter(lang);
    if (!formatter)
        return formatWith(time, DateSkeleton::ShortDate, lang);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    formatter->format(offset, unit, out, status);
    if (U_FAILURE(status))
        return formatWith(time, DateSkeleton::ShortDate, lang);
    return fromIcu(out);
}

QString formatRelative(const QString &isoTime, std::optional<Language> language, const QDateTime &now)
{
    // A text that does not parse becomes an invalid time, which gives the just-now text.
    return formatRelative(parseIsoTime(isoTime), language, now);
}

int compareText(const QString &a, const QString &b, std::optional<Language> language)
{
    icu::Collator *c = collator(pick(language));
    if (!c)
        return a.compare(b, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        c->compare(reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                   reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()), status);
    // ICU's result is -1, 0 or 1 for less, equal or greater.
    return int(result);
}

QByteArray collationKey(const QString &text, std::optional<Language> language)
{
    icu::Collator *c = collator(pick(language));
    // The fallback key is case-folded UTF-8, so byte order gives a case-insensitive but not
    // language-aware order.
    if (!c)
        return text.toCaseFolded().toUtf8();
    const icu::UnicodeString source = toIcu(text);
    QByteArray key(64, Qt::Uninitialized);
    int32_t length = c->getSortKey(source, reinterpret_cast<uint8_t *>(key.data()), int32_t(key.size()));
    // getSortKey reports the full length it needs, including the terminating zero. A key longer
    // than 64 bytes is built a second time into a buffer of exactly that size.
    if (length > key.size()) {
        key.resize(length);
        length = c->getSortKey(source, reinterpret_cast<uint8_t *>(key.data()), int32_t(key.size()));
    }
    key.resize(std::max(0, length - 1)); // drop the terminating zero byte
    return key;
}

void sortTexts(QStringList &texts, std::optional<Language> language)
{
    const Language lang = pick(language);
    std::vector<std::pair<QByteArray, qsizetype>> keyed;
    keyed.reserve(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i)
        keyed.emplace_back(collationKey(texts.at(i), lang), i);
    // A stable sort keeps texts with equal keys, such as "a" and "A" at primary strength, in their
    // input order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const auto &entry : keyed)
        sorted.append(texts.at(entry.second));
    texts = std::move(sorted);
}

QString lowerText(const QString &text, std::optional<Language> language)
{
    // This constructor copies the text, unlike toIcu's alias, because toLower changes the string
    // in place.
    icu::UnicodeString value(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    // Case mapping follows the locale: in Turkish, "I" lowers to dotless "ı".
    value.toLower(icuLocale(pick(language)));
    return fromIcu(value);
}

QString upperText(const QString &text, std::optional<Language> language)
{
    icu::UnicodeString value(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    // Likewise in Turkish, "i" uppers to dotted "İ".
    value.toUpper(icuLocale(pick(language)));
    return fromIcu(value);
}

} // namespace i18n
