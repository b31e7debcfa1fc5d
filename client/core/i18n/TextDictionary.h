#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <optional>
#include <vector>

namespace i18n {
enum class Language
{
    En = 0,
    Tr = 1
};
}

// The dictionary of the client's texts: one entry per dotted key and language.
// Texts are parsed once when the dictionary is built: plain texts are returned as
// implicitly shared strings (no copy), texts with {name} placeholders are kept as a
// list of literal and parameter pieces with the default of each parameter.
class TextDictionary
{
public:
    TextDictionary() = default;

    // Builds a dictionary from the two flat JSON objects (key -> text). Members that
    // are not strings are skipped; a document that is not an object yields no entries
    // for that language and sets *error.
    static TextDictionary fromJson(const QByteArray &english, const QByteArray &turkish,
                                   QString *error = nullptr);

    // Reads the two dictionary files. nullopt (and *error) when either is missing,
    // unreadable, not a JSON object or without any text.
    static std::optional<TextDictionary> fromFiles(const QString &englishPath, const QString &turkishPath,
                                                   QString *error = nullptr);

    // The dictionary compiled into the executable (loaded once, on first use). Empty
    // when the build lost it; builtinError() then says why and the client refuses to
    // start rather than show keys as texts.
    static const TextDictionary &builtin();
    static QString builtinError();

    // Lookup with the fallback rules: the entry in `language`, else the Turkish one,
    // else the key itself; an entry with empty text yields the key.
    QString lookup(i18n::Language language, const QString &key, const QVariantMap &params = {}) const;

    bool contains(i18n::Language language, const QString &key) const;
    QStringList keys(i18n::Language language) const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The parameter names of an entry (empty for plain texts or unknown keys).
    QStringList parameters(i18n::Language language, const QString &key) const;

private:
    enum class Special
    {
        None,
        InstallingTitle,
        InviteUses
    };

    struct Piece
    {
        QString literal;  // used when param is empty
        QString param;    // parameter name
        QString fallback; // default when the caller leaves the parameter out
    };

    struct Entry
    {
        bool present = false;
        QString text;
        std::vector<Piece> pieces; // empty for texts without placeholders
        Special special = Special::None;
    };

    struct Slot
    {
        std::array<Entry, 2> byLanguage;
    };

    static Entry parseEntry(i18n::Language language, const QString &key, const QString &text);
    static QString render(i18n::Language language, const Entry &entry, const QVariantMap &params);
    static void addLanguage(QHash<QString, Slot> &entries, i18n::Language language, const QByteArray &json,
                            QString *error);

    QHash<QString, Slot> m_entries;
};
