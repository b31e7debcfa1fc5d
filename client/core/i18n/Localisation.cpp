/*
 * Resolves the active language and turns text keys into display text. One function-local State
 * holds the preference callback with its owner tag, the cached system locale tag and the language
 * derived from it, and an optional replacement dictionary. currentLanguage() asks the preference
 * source on every call and falls back to the system language. That language is read lazily on
 * first need and again only through refreshSystemLocale() or setSystemLocale(). translate() joins
 * currentLanguage() with dictionary(), and apiErrorText() and errorText() build on translate() to
 * choose between an API error's text, the network text and a fallback key.
 */
#include "i18n/Localisation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace i18n {

namespace {

// The client UI runs on one thread; this state is read and written there only.
struct State
{
    // Empty means no source: currentPreference() then reports "system" and currentLanguage() goes
    // straight to the system language.
    std::function<QString()> preferenceSource;
    // Only compared by address in clearPreferenceSource(); it is never dereferenced.
    const void *preferenceOwner = nullptr;
    QString systemTag;
    Language systemLanguage = Language::Tr;
    // Guards the lazy read in ensureSystemLocale(). setSystemLocale() sets it as well, so an
    // override is not replaced by a later lazy read.
    bool systemRead = false;
    const TextDictionary *dictionary = nullptr;
};

State &state()
{
    static State s;
    return s;
}

void ensureSystemLocale()
{
    State &s = state();
    if (!s.systemRead) {
        s.systemRead = true;
        s.systemTag = readSystemLocale();
        // Passing "system" as the preference makes resolveLanguage() decide from the tag alone:
        // "en-GB" gives En, while an empty tag or "de-DE" gives Tr.
        s.systemLanguage = resolveLanguage(u"system", s.systemTag);
    }
}

// "en_GB.UTF-8@euro" -> "en-GB"; "C" and "POSIX" name no language.
QString tagFromPosix(QString value)
{
    value = value.trimmed();
    // Cutting at the colon first keeps only the first entry of a LANGUAGE list, so "tr:en" becomes
    // "tr".
    if (const qsizetype colon = value.indexOf(u':'); colon >= 0)
        value.truncate(colon);
    if (const qsizetype dot = value.indexOf(u'.'); dot >= 0)
        value.truncate(dot);
    if (const qsizetype at = value.indexOf(u'@'); at >= 0)
        value.truncate(at);
    if (value.isEmpty() || value == QLatin1String("C") || value == QLatin1String("POSIX"))
        return {};
    value.replace(u'_', u'-');
    return value;
}

} // namespace

QString languageCode(Language language)
{
    return language == Language::En ? QStringLiteral("en") : QStringLiteral("tr");
}

QString localeTag(Language language)
{
    return language == Language::En ? QStringLiteral("en-US") : QStringLiteral("tr-TR");
}

std::optional<Language> parseLanguage(QStringView code)
{
    if (code == u"en")
        return Language::En;
    if (code == u"tr")
        return Language::Tr;
    return std::nullopt;
}

Language resolveLanguage(QStringView preference, QStringView systemLocale)
{
    if (preference == u"en")
        return Language::En;
    if (preference == u"tr")
        return Language::Tr;
    const QStringView trimmed = systemLocale.trimmed();
    // Only the first two letters count, and case is ignored, so "EN_us" and "en" both give En. Any
    // other tag, including one shorter than two characters, gives Tr.
    if (trimmed.size() >= 2 && trimmed.left(2).compare(u"en", Qt::CaseInsensitive) == 0)
        return Language::En;
    return Language::Tr;
}

void setPreferenceSource(std::function<QString()> source, const void *owner)
{
    state().preferenceSource = std::move(source);
    state().preferenceOwner = owner;
}

void clearPreferenceSource(const void *owner)
{
    // When the owner no longer matches, the newer source stays in place. A null owner matches a
    // source that was installed with the default owner.
    if (state().preferenceOwner == owner)
        setPreferenceSource({});
}

QString currentPreference()
{
    const State &s = state();
    return s.preferenceSource ? s.preferenceSource() : QStringLiteral("system");
}

QString readSystemLocale()
{
    // The variables are tried in this order and the first one that yields a tag wins. A variable
    // holding "C" or "POSIX" yields no tag, so a later one can still decide.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString tag = tagFromPosix(qEnvironmentVariable(name));
        if (!tag.isEmpty())
            return tag;
    }
    const QStringList languages = QLocale::system().uiLanguages();
    // A Qt system locale of "C" is treated like having no languages, which gives an empty tag and
    // therefore Tr.
    if (languages.isEmpty() || languages.first() == QLatin1String("C"))
        return {};
    return languages.first();
}

QString systemLocale()
{
    ensureSystemLocale();
    return state().systemTag;
}

void refreshSystemLocale()
{
    // Going through setSystemLocale() updates the cached language at once, rather than waiting for
    // a lazy read.
    setSystemLocale(readSystemLocale());
}

void setSystemLocale(const QString &tag)
{
    State &s = state();
    s.systemRead = true;
    s.systemTag = tag;
    s.systemLanguage = resolveLanguage(u"system", tag);
}

Language currentLanguage()
{
    State &s = state();
    // A preference other than "en" or "tr", including "system", falls through to the system
    // language.
    if (s.preferenceSource) {
        const QString preference = s.preferenceSource();
        if (preference == QLatin1String("en"))
            return Language::En;
        if (preference == QLatin1String("tr"))
            return Language::Tr;
    }
    ensureSystemLocale();
    return s.systemLanguage;
}

void setDictionary(const TextDictionary *dictionary)
{
    state().dictionary = dictionary;
}

const TextDictionary &dictionary()
{
    const TextDictionary *d = state().dictionary;
    // A null pointer, which is the initial value and what setDictionary(nullptr) stores, selects
    // the built-in dictionary.
    return d ? *d : TextDictionary::builtin();
}

QString translate(const QString &key, const QVariantMap &params)
{
    return dictionary().lookup(currentLanguage(), key, params);
}

QString translateIn(Language language, const QString &key, const QVariantMap &params)
{
    return dictionary().lookup(language, key, params);
}

QVariantMap metadataParams(const QJsonObject &metadata)
{
    QVariantMap params;
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const QJsonValue value = it.value();
        // Undefined values are skipped. Bool and null values become the words "true", "false" and
        // "null". Arrays and objects become compact JSON text, so [1, 2] becomes "[1,2]".
        switch (value.type()) {
        case QJsonValue::Double:
            params.insert(it.key(), value.toDouble());
            break;
        case QJsonValue::String:
            params.insert(it.key(), value.toString());
            break;
        case QJsonValue::Bool:
            params.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case QJsonValue::Null:
            params.insert(it.key(), QStringLiteral("null"));
            break;
        case QJsonValue::Array:
            params.insert(it.key(),
                          QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
            break;
        case QJsonValue::Object:
            params.insert(it.key(),
                          QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
            break;
        case QJsonValue::Undefined:
            break;
        }
    }
    return params;
}

std::optional<QString> apiErrorText(const QString &code, const std::optional<QJsonObject> &metadata)
{
    if (code.isEmpty())
        return std::nullopt;
    const QString key = QStringLiteral("errors.api.") + code;
    const QString text = translate(key, metadata ? metadataParams(*metadata) : QVariantMap());
    // lookup() returns the key itself when it has no text, so equality with the key marks an
    // unknown code. For example, a missing "errors.api.FOO" gives nullopt.
    if (text == key)
        return std::nullopt;
    return text;
}

QString errorText(const ApiError &error, const QString &fallbackKey, const QVariantMap &fallbackParams)
{
    // The API text is tried only when there is a response and a non-empty code. An unknown code
    // falls through to the checks below.
    if (error.hasResponse() && !error.code.isEmpty()) {
        if (const std::optional<QString> text = apiErrorText(error.code, error.metadata))
            return *text;
    }
    if (error.isTransportFailure())
        return translate(QStringLiteral("errors.common.network"));
    return translate(fallbackKey, fallbackParams);
}

} // namespace i18n
