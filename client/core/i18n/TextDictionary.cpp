/*
 * Loads the English and Turkish JSON text tables into one key-indexed map and renders entries that
 * contain "{name}" placeholders. parseEntry() splits each text once, at load time, into literal
 * and parameter pieces, each parameter with its own fallback. render() joins the pieces with the
 * caller's values, and two keys follow their own rules there. The built-in dictionary is loaded
 * from resources once, on first use, and kept together with any load error. lookup() falls back
 * from a language without the entry to Turkish, and from a missing or empty text to the key
 * itself.
 */
#include "i18n/TextDictionary.h"

#include "i18n/I18nLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

using i18n::Language;

namespace {

// Parameters that carry a count or a percentage default to 0; every other one
// (names, values, versions, dates, labels) defaults to empty text.
bool isCountParameter(QStringView name)
{
    // Built once on first call. Name matching is case-sensitive.
    static const QSet<QString> counts = {
        QStringLiteral("count"),       QStringLiteral("used"),    QStringLiteral("max"),
        QStringLiteral("minutes"),     QStringLiteral("hours"),   QStringLiteral("days"),
        QStringLiteral("downloaded"),  QStringLiteral("total"),   QStringLiteral("onlineCount"),
        QStringLiteral("activeCount"), QStringLiteral("percent"), QStringLiteral("percentage"),
    };
    // The suffix rule also covers unlisted names such as "memberCount", but not "count"-suffixed
    // names in lower case other than those listed.
    return counts.contains(name.toString()) || name.endsWith(QLatin1String("Count"));
}

// Only these keys give an "{actor}" placeholder the "Someone"/"Birisi" fallback; "{actor}" in any
// other key falls back to empty text.
bool isHeadlineWithActor(QStringView key)
{
    static const QSet<QString> headlines = {
        QStringLiteral("notifications.headline.tag"),
        QStringLiteral("notifications.headline.reply"),
        QStringLiteral("notifications.headline.reaction"),
        QStringLiteral("notifications.headline.friendRequest"),
        QStringLiteral("notifications.headline.friendAccepted"),
    };
    return headlines.contains(key.toString());
}

bool isNameChar(QChar c)
{
    // ASCII letters, digits and underscore only, so "{a-b}" or "{ }" stays literal text.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The caller's value of a parameter; a missing, null or invalid value counts as left out.
bool paramValue(const QVariantMap &params, const QString &name, QString *out)
{
    const auto it = params.constFind(name);
    // Only a present, valid, non-null value replaces the fallback. An empty string still counts as
    // given and renders as empty.
    if (it == params.constEnd() || !it->isValid() || it->isNull())
        return false;
    *out = it->toString();
    return true;
}

bool isZeroOrEmpty(const QString &value)
{
    if (value.trimmed().isEmpty())
        return true;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && number == 0.0;
}

} // namespace

TextDictionary::Entry TextDictionary::parseEntry(Language language, const QString &key, const QString &text)
{
    Entry entry;
    entry.present = true;
    entry.text = text;
    // These two keys get their own rendering in render(), chosen by key name in both languages.
    if (key == QLatin1String("app.updater.installingTitle"))
        entry.special = Special::InstallingTitle;
    else if (key == QLatin1String("serverSettings.invites.uses"))
        entry.special = Special::InviteUses;

    const bool headline = isHeadlineWithActor(key);
    QString literal;
    bool hasParam = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'{') {
            qsizetype j = i + 1;
            while (j < n && isNameChar(text.at(j)))
                ++j;
            // A '{' opens a placeholder only when at least one name character is followed directly
            // by '}'. Otherwise the '{' is kept as literal text, as in "{}", "{a b}" or a trailing
            // "{x".
            if (j > i + 1 && j < n && text.at(j) == u'}') {
                if (!literal.isEmpty())
                    entry.pieces.push_back({literal, {}, {}});
                literal.clear();
                Piece piece;
                piece.param = text.mid(i + 1, j - i - 1);
                // The fallback follows the entry's own language, so "Hi {actor}" in a headline key
                // renders as "Hi Someone" in English when no actor is given. Count parameters get
                // "0", and any other parameter gets empty text.
                if (headline && piece.param == QLatin1String("actor"))
                    piece.fallback =
                        language == Language::En ? QStringLiteral("Someone") : QStringLiteral("Birisi");
                else if (isCountParameter(piece.param))
                    piece.fallback = QStringLiteral("0");
                entry.pieces.push_back(piece);
                hasParam = true;
                // Jumping to the '}' lets the loop's ++i step past it, so the closing brace is not
                // copied. "Hi {name}!" becomes the pieces "Hi ", name and "!".
                i = j;
                continue;
            }
        }
        literal.append(c);
    }
    // A text without placeholders keeps no pieces, and render() then returns entry.text as it
    // stands. The pending literal is dropped because entry.text already holds it.
    if (!hasParam) {
        entry.pieces.clear();
        return entry;
    }
    if (!literal.isEmpty())
        entry.pieces.push_back({literal, {}, {}});
    return entry;
}

QString TextDictionary::render(Language language, const Entry &entry, const QVariantMap &params)
{
    QString out;
    QString value;
    // The lambda shares the `value` buffer with the special cases below. A missing parameter
    // appends its fallback.
    auto appendPiece = [&](const Piece &piece) {
        if (piece.param.isEmpty())
            out += piece.literal;
        else if (paramValue(params, piece.param, &value))
            out += value;
        else
            out += piece.fallback;
    };

    switch (entry.special) {
    case Special::None:
        if (entry.pieces.empty())
            return entry.text;
        for (const Piece &piece : entry.pieces)
            appendPiece(piece);
        return out;

    case Special::InstallingTitle: {
        // The title, then " · v" and the version only when a version is given.
        for (const Piece &piece :
             entry.pieces.empty() ? std::vector<Piece>{{entry.text, {}, {}}} : entry.pieces) {
            // Output stops at the version placeholder, and anything after it is dropped. A text
            // without placeholders is used whole, as a single literal piece.
            if (piece.param == QLatin1String("version"))
                break;
            appendPiece(piece);
        }
        const QString suffix = QStringLiteral(" · v");
        // For "Installing · v{version}", output is "Installing · v", trimmed to "Installing". A
        // version of "1.2" then gives "Installing · v1.2", and a missing or empty version leaves
        // "Installing".
        if (out.endsWith(suffix))
            out.chop(suffix.size());
        if (paramValue(params, QStringLiteral("version"), &value) && !value.isEmpty())
            out += suffix + value;
        return out;
    }

    case Special::InviteUses: {
        // "Uses: {used}", then " / {max}" when max is given and non-zero, else " / unlimited".
        bool sawUsed = false;
        for (const Piece &piece :
             entry.pieces.empty() ? std::vector<Piece>{{entry.text, {}, {}}} : entry.pieces) {
            // The "{used}" piece itself is appended before the loop stops, so anything after it is
            // dropped and the max part is rebuilt below.
            appendPiece(piece);
            if (piece.param == QLatin1String("used")) {
                sawUsed = true;
                break;
            }
        }
        if (!sawUsed)
            return out; // a text that does not follow the expected form is shown as it stands
        // A max of 10 with 3 used gives "...3 / 10". A max that is missing, empty or "0" gives " /
        // unlimited" or " / sınırsız", depending on the language passed in.
        if (paramValue(params, QStringLiteral("max"), &value) && !isZeroOrEmpty(value))
            out += QStringLiteral(" / ") + value;
        else
            out += language == Language::En ? QStringLiteral(" / unlimited") : QStringLiteral(" / sınırsız");
        return out;
    }
    }
    return out;
}

void TextDictionary::addLanguage(QHash<QString, Slot> &entries, Language language, const QByteArray &json,
                                 QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // On failure the error text is set and nothing is added for this language. Entries already
    // added for the other language stay.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = QStringLiteral("dictionary %1 is not a JSON object: %2")
                         .arg(language == Language::En ? QStringLiteral("en") : QStringLiteral("tr"),
                              parseError.errorString());
        return;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are skipped without any error.
        if (!it->isString())
            continue;
        // operator[] creates the Slot on first sight, so a key found in only one file leaves the
        // other language's entry not present.
        entries[it.key()].byLanguage[size_t(language)] = parseEntry(language, it.key(), it->toString());
    }
}

TextDictionary TextDictionary::fromJson(const QByteArray &english, const QByteArray &turkish, QString *error)
{
    TextDictionary dictionary;
    // Both languages are parsed even when the first fails. They share one error pointer, so a
    // Turkish error overwrites an English one.
    addLanguage(dictionary.m_entries, Language::En, english, error);
    addLanguage(dictionary.m_entries, Language::Tr, turkish, error);
    return dictionary;
}

std::optional<TextDictionary> TextDictionary::fromFiles(const QString &englishPath,
                                                        const QString &turkishPath, QString *error)
{
    QByteArray texts[2];
    const QString paths[2] = {englishPath, turkishPath};
    // Both files must open. The first one that does not open ends the call, with its path in the
    // error, before any parsing.
    for (int i = 0; i < 2; ++i) {
        QFile file(paths[i]);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("dictionary %1 cannot be read: %2").arg(paths[i], file.errorString());
            return std::nullopt;
        }
        texts[i] = file.readAll();
    }
    QString problem;
    TextDictionary dictionary = fromJson(texts[0], texts[1], &problem);
    // Files that parse but yield an empty dictionary also fail, so an empty resource is reported
    // rather than silently used.
    if (problem.isEmpty() && dictionary.isEmpty())
        problem = QStringLiteral("dictionary has no texts");
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return dictionary;
}

namespace {

struct Builtin
{
    TextDictionary dictionary;
    QString error;
};

const Builtin &loadBuiltin()
{
    // C++ static initialisation runs this lambda only once. On failure the empty dictionary is
    // kept and the error logged, so every lookup then returns its key.
    static const Builtin builtin = [] {
        Builtin loaded;
        std::optional<TextDictionary> dictionary =
            TextDictionary::fromFiles(QStringLiteral(":/parlora/i18n/en.json"),
                                      QStringLiteral(":/parlora/i18n/tr.json"), &loaded.error);
        if (dictionary)
            loaded.dictionary = std::move(*dictionary);
        else
            qCCritical(lcI18n, "%s", qPrintable(loaded.error));
        return loaded;
    }();
    return builtin;
}

} // namespace

const TextDictionary &TextDictionary::builtin()
{
    return loadBuiltin().dictionary;
}

QString TextDictionary::builtinError()
{
    return loadBuiltin().error;
}

QString TextDictionary::lookup(Language language, const QString &key, const QVariantMap &params) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return key;
    // An entry missing in the requested language falls back to Turkish. The language is switched
    // too, so render() picks the Turkish fallbacks such as "Birisi" and "sınırsız".
    const Entry *entry = &it->byLanguage[size_t(language)];
    if (!entry->present) {
        language = Language::Tr;
        entry = &it->byLanguage[size_t(Language::Tr)];
    }
    // Empty text counts as missing, so the caller gets the key back; apiErrorText() relies on
    // that.
    if (!entry->present || entry->text.isEmpty())
        return key;
    return render(language, *entry, params);
}

bool TextDictionary::contains(Language language, const QString &key) const
{
    const auto it = m_entries.constFind(key);
    // Checks only the asked language, without the Turkish fallback that lookup() applies.
    return it != m_entries.constEnd() && it->byLanguage[size_t(language)].present;
}

QStringList TextDictionary::keys(Language language) const
{
    QStringList result;
    // Results come in QHash iteration order, which is arbitrary; sort them when order matters.
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it->byLanguage[size_t(language)].present)
            result.append(it.key());
    }
    return result;
}

QStringList TextDictionary::parameters(Language language, const QString &key) const
{
    QStringList result;
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return result;
    // Parameters are listed in text order, and repeats are kept. A text without placeholders, or a
    // key missing in that language, gives an empty list.
    for (const Piece &piece : it->byLanguage[size_t(language)].pieces) {
        if (!piece.param.isEmpty())
            result.append(piece.param);
    }
    return result;
}
