/*
 * Turns JSON from the legal catalogue into LegalDocument and LegalCatalog values, and turns a
 * document back into a QVariantMap. LegalDocument::fromJson reads each field with the recordjson
 * helpers and rejects an object that has no slug. It then collects the sections, and toVariantMap
 * writes the same keys back out, with each section as a nested map. LegalCatalog::fromJson hands
 * its documents array to readRecordList<LegalDocument>.
 */
#include "api/LegalDocument.h"

#include "records/JsonRead.h"

#include <QJsonArray>
#include <QVariantList>

using namespace recordjson;

std::optional<LegalDocument> LegalDocument::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LegalDocument doc;
    doc.slug = string(o, QLatin1String("slug"));
    // The slug is the one field that can reject the object: if it is empty or missing, nothing is
    // returned. Every other field keeps whatever the helper gives for an absent key.
    if (doc.slug.isEmpty())
        return std::nullopt;
    doc.version = string(o, QLatin1String("version"));
    doc.title = string(o, QLatin1String("title"));
    doc.summary = string(o, QLatin1String("summary"));
    doc.eyebrow = string(o, QLatin1String("eyebrow"));
    doc.updatedAt = string(o, QLatin1String("updatedAt"));
    doc.requiredForRegistration = boolean(o, QLatin1String("requiredForRegistration"));
    // If sections is missing or is not an array, this gives an empty QJsonArray, and the document
    // then has no sections.
    const QJsonArray sections = o.value(QLatin1String("sections")).toArray();
    for (const QJsonValue &s : sections) {
        // A non-object entry is skipped rather than failing the document, so the remaining
        // sections are still read.
        if (!s.isObject())
            continue;
        const QJsonObject so = s.toObject();
        // Braced initialisation follows LegalSection's member order: title, then paragraphs, then
        // bullets.
        doc.sections.append({string(so, QLatin1String("title")),
                             stringList(so.value(QLatin1String("paragraphs"))),
                             stringList(so.value(QLatin1String("bullets")))});
    }
    return doc;
}

QVariantMap LegalDocument::toVariantMap() const
{
    QVariantList sectionList;
    for (const LegalSection &s : sections)
        sectionList.append(QVariantMap{{QStringLiteral("title"), s.title},
                                       {QStringLiteral("paragraphs"), QStringList(s.paragraphs)},
                                       {QStringLiteral("bullets"), QStringList(s.bullets)}});
    // These keys match the ones fromJson reads, so a map built here carries the same names as the
    // service JSON.
    return {{QStringLiteral("slug"), slug},
            {QStringLiteral("version"), version},
            {QStringLiteral("title"), title},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("eyebrow"), eyebrow},
            {QStringLiteral("updatedAt"), updatedAt},
            {QStringLiteral("sections"), sectionList},
            {QStringLiteral("requiredForRegistration"), requiredForRegistration}};
}

std::optional<LegalCatalog> LegalCatalog::fromJson(const QJsonValue &value)
{
    // A non-object answer gives nullopt. Any object yields a catalog, even one without a documents
    // key.
    if (!value.isObject())
        return std::nullopt;
    LegalCatalog catalog;
    catalog.documents = readRecordList<LegalDocument>(value.toObject().value(QLatin1String("documents")));
    return catalog;
}
