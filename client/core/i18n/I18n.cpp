/*
 * Connects QML to the i18n functions and announces every change that can alter their output. Each
 * change goes through bump(), which raises the revision and emits languageChanged. The triggers
 * are a new or changed preference source, a system locale change seen by the application event
 * filter, and an explicit notifyPreferenceChanged(). The preference source is installed into i18n
 * with this object as its owner, and the destructor clears it again. Translation and formatting
 * calls hand their work to the free i18n functions, turning an empty language argument into "use
 * the current language".
 */
#include "i18n/I18n.h"

#include "i18n/I18nLog.h"
#include "i18n/LocaleFormat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaProperty>

// Only warnings and above are shown unless logging rules enable more.
Q_LOGGING_CATEGORY(lcI18n, "parlora.i18n", QtWarningMsg)

namespace {

// An empty code gives nullopt, so the i18n function falls back to the current language; any other
// code is left to parseLanguage.
std::optional<i18n::Language> explicitLanguage(const QString &code)
{
    return code.isEmpty() ? std::nullopt : i18n::parseLanguage(code);
}

} // namespace

I18n::I18n(QObject *parent) : QObject(parent)
{
    // The system locale is read before anything can ask for the current language.
    i18n::refreshSystemLocale();
    // Without an application nothing is filtered, so later system locale changes go unnoticed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

I18n::~I18n()
{
    // The source installed through this object may refer to objects going away with it.
    if (m_installedSource)
        i18n::clearPreferenceSource(this);
}

void I18n::bindPreference(QObject *source)
{
    // The connection to any earlier source is dropped first, so that source's notify signal no
    // longer bumps the revision.
    disconnect(m_sourceConnection);
    m_source = source;
    if (!source) {
        // A null source removes the installed preference function and still bumps, so views
        // re-read the language.
        m_installedSource = false;
        i18n::setPreferenceSource({});
        bump();
        return;
    }
    const QMetaObject *meta = source->metaObject();
    const int index = meta->indexOfProperty("localePreference");
    if (index < 0) {
        qCWarning(lcI18n, "%s has no localePreference property", meta->className());
        // Returns without installing anything new and without bumping.
        return;
    }
    const QMetaProperty property = meta->property(index);
    // The QPointer lets the reader notice a destroyed source and answer "system" instead of
    // reading through a dangling pointer.
    QPointer<QObject> guard(source);
    m_installedSource = true;
    // Passing this as owner matches the clearPreferenceSource(this) call in the destructor.
    i18n::setPreferenceSource(
        [guard, property]() -> QString {
            if (!guard)
                return QStringLiteral("system");
            return property.read(guard).toString();
        },
        this);
    // A property without a notify signal is still read, but its changes only show after some other
    // bump.
    if (property.hasNotifySignal()) {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("notifyPreferenceChanged()"));
        m_sourceConnection = connect(source, property.notifySignal(), this, slot);
    }
    bump();
}

void I18n::setPreferenceSource(std::function<QString()> source)
{
    disconnect(m_sourceConnection);
    m_source = nullptr;
    // Only a non-empty function counts as installed, so the destructor leaves an empty source
    // alone.
    m_installedSource = bool(source);
    i18n::setPreferenceSource(std::move(source), this);
    bump();
}

void I18n::notifyPreferenceChanged()
{
    bump();
}

void I18n::bump()
{
    // QML bindings that read revision re-evaluate on the signal, which is how calls to t() pick up
    // a new language.
    ++m_revision;
    emit languageChanged();
}

bool I18n::eventFilter(QObject *watched, QEvent *event)
{
    // Only locale changes sent to the application itself count; events for other watched objects
    // pass through untouched.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()) {
        i18n::refreshSystemLocale();
        bump();
    }
    // Calls the base filter, so the event is never swallowed here.
    return QObject::eventFilter(watched, event);
}

QString I18n::language() const
{
    return i18n::languageCode(i18n::currentLanguage());
}

QString I18n::localeTag() const
{
    return i18n::localeTag(i18n::currentLanguage());
}

QString I18n::t(const QString &key, const QVariantMap &params) const
{
    return i18n::translate(key, params);
}

QString I18n::tIn(const QString &language, const QString &key, const QVariantMap &params) const
{
    const auto lang = i18n::parseLanguage(language);
    // A language code that does not parse falls back to the current language rather than giving an
    // empty text.
    return lang ? i18n::translateIn(*lang, key, params) : i18n::translate(key, params);
}

namespace {

// A QVariant holding a QDateTime, or a text to parse as ISO 8601.
template <typename F> QString withTime(const QVariant &time, F format)
{
    if (time.metaType().id() == QMetaType::QDateTime)
        return format(time.toDateTime());
    const QString text = time.toString();
    const QDateTime parsed = i18n::parseIsoTime(text);
    // A text that does not parse comes back as it is, so a value like "soon" shows unchanged.
    return parsed.isValid() ? format(parsed) : text;
}

} // namespace

QString I18n::formatDate(const QVariant &time, const QString &language) const
{
    return withTime(time, [&](const QDateTime &t) {
        return i18n::formatDate(t, i18n::DateSkeleton::LongDate, explicitLanguage(language));
    });
}

QString I18n::formatTime(const QVariant &time, const QString &language) const
{
    return withTime(time, [&](const QDateTime &t) {
        return i18n::formatTime(t, i18n::DateSkeleton::Time, explicitLanguage(language));
    });
}

QString I18n::formatDateTime(const QVariant &time, const QString &language) const
{
    // The empty skeleton selects ICU's medium date with short time.
    return withTime(
        time, [&](const QDateTime &t) { return i18n::formatDateTime(t, {}, explicitLanguage(language)); });
}

QString I18n::formatDayTime(const QVariant &time, const QString &language) const
{
    return withTime(time, [&](const QDateTime &t) {
        return i18n::formatDateTime(t, i18n::DateSkeleton::DayMonthTime, explicitLanguage(language));
    });
}

QString I18n::formatDay(const QVariant &time, const QString &language) const
{
    return withTime(time, [&](const QDateTime &t) { return i18n::formatDay(t, explicitLanguage(language)); });
}

QString I18n::formatRelative(const QVariant &time, const QString &language) const
{
    // This bypasses withTime. A text that does not parse becomes an invalid time, and that yields
    // the just-now text instead of the input.
    if (time.metaType().id() == QMetaType::QDateTime)
        return i18n::formatRelative(time.toDateTime(), explicitLanguage(language));
    return i18n::formatRelative(time.toString(), explicitLanguage(language));
}

QString I18n::formatNumber(double value, const QString &language) const
{
    return i18n::formatNumber(value, explicitLanguage(language));
}

int I18n::compareText(const QString &a, const QString &b, const QString &language) const
{
    return i18n::compareText(a, b, explicitLanguage(language));
}

QString I18n::lowerText(const QString &text, const QString &language) const
{
    return i18n::lowerText(text, explicitLanguage(language));
}

QString I18n::upperText(const QString &text, const QString &language) const
{
    return i18n::upperText(text, explicitLanguage(language));
}
