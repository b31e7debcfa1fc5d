#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// One section of a legal text in the reader.
struct LegalSection
{
    QString title;
    QList<QString> paragraphs;
    QList<QString> bullets;
    bool operator==(const LegalSection &) const = default;
};

// A document of the legal catalogue (GET /legal/catalog); acceptance is per version.
struct LegalDocument
{
    QString slug;
    QString version;
    QString title;
    QString summary;
    QString eyebrow;
    QString updatedAt;
    QList<LegalSection> sections;
    bool requiredForRegistration = false;

    // nullopt for anything but an object, or an object without a slug.
    static std::optional<LegalDocument> fromJson(const QJsonValue &value);
    QVariantMap toVariantMap() const;
    bool operator==(const LegalDocument &) const = default;
};

struct LegalCatalog
{
    QList<LegalDocument> documents;
    static std::optional<LegalCatalog> fromJson(const QJsonValue &value);
};
