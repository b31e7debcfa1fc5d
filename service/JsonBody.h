#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace parlora::service {

// A request body read as a JSON object with typed accessors. Malformed JSON and
// fields of the wrong type throw ApiError (400); a missing field or null reads as absent.
class JsonBody
{
public:
    // An empty body reads as an empty object.
    static JsonBody parse(const QByteArray &bytes);

    const QJsonObject &object() const { return m_object; }
    bool has(const QString &field) const;

    std::optional<QString> optionalString(const QString &field) const;
    QString string(const QString &field) const; // absent reads as ""
    std::optional<bool> optionalBool(const QString &field) const;
    std::optional<QJsonArray> optionalArray(const QString &field) const;

private:
    QJsonObject m_object;
};

// Whether a name or one-line text is fit to show other people: no control characters (line
// breaks included), no bidirectional embeddings, overrides or isolates that would reorder
// what follows it in their clients, no lone surrogates or noncharacters.
bool isShownText(const QString &text);

} // namespace parlora::service
