/*
 * Seeds a fixed set of legal documents into the legal_documents table and reads them back, either
 * as the full catalogue or as the versions a registration must accept. Each document's sections
 * are built as JSON objects, stored as compact JSON text in one column, and parsed back into an
 * array when read. The seeding loop numbers documents by their place in the list, and the
 * catalogue orders by that number. So the order of firstEdition's entries is the order clients
 * see.
 */
#include "service/LegalCatalog.h"

#include "service/Database.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace parlora::service {

namespace {

// The title is always present, but "paragraphs" and "bullets" are added only when non-empty, so
// readers must treat both keys as optional. Example: "What we store" passes no paragraphs and
// three bullets, so its object holds only "title" and "bullets".
QJsonObject section(const QString &title, const QStringList &paragraphs, const QStringList &bullets = {})
{
    QJsonObject object{{QStringLiteral("title"), title}};
    if (!paragraphs.isEmpty())
        object.insert(QStringLiteral("paragraphs"), QJsonArray::fromStringList(paragraphs));
    if (!bullets.isEmpty())
        object.insert(QStringLiteral("bullets"), QJsonArray::fromStringList(bullets));
    return object;
}

// One document as held in code before it is stored; required becomes required_for_registration and
// decides whether requiredLegalVersions reports the document.
struct Document
{
    QString slug, version, title, summary, eyebrow, updatedAt;
    QJsonArray sections;
    bool required;
};

// Entries list their fields in the order of Document's members (slug, version, title, summary,
// eyebrow, updatedAt, sections, required). Two entries are marked required and one is not.
QList<Document> firstEdition()
{
    return {
        {QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15"), QStringLiteral("Terms of Service"),
         QStringLiteral("The rules for using Parlora: your account, your content and what we may do to keep "
                        "the service running."),
         QStringLiteral("Legal"), QStringLiteral("2026-01-15"),
         QJsonArray{
             section(QStringLiteral("Your account"),
                     {QStringLiteral("You are responsible for the activity of your account and for keeping "
                                     "your password secret.")},
                     {QStringLiteral("One person per account."),
                      QStringLiteral("Usernames may not impersonate others.")}),
             section(QStringLiteral("Your content"),
                     {QStringLiteral("You keep the rights to what you post. You allow us to store and "
                                     "deliver it to the people you share it with.")}),
             section(QStringLiteral("Suspension"),
                     {QStringLiteral("Accounts that break these terms may be restricted on a server or "
                                     "across the platform.")}),
         },
         true},
        {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15"), QStringLiteral("Privacy Policy"),
         QStringLiteral("What we store about you, why we store it, and how long we keep it."),
         QStringLiteral("Privacy"), QStringLiteral("2026-01-15"),
         QJsonArray{
             section(QStringLiteral("What we store"), {},
                     {QStringLiteral("Your username, display name and e-mail address."),
                      QStringLiteral("Messages and files you send."),
                      QStringLiteral("Technical logs kept for a limited time.")}),
             section(QStringLiteral("Your choices"),
                     {QStringLiteral("You may ask for a copy of your data or for the deletion of your "
                                     "account at any time.")}),
         },
         true},
        {QStringLiteral("community-guidelines"), QStringLiteral("2026-01-15"),
         QStringLiteral("Community Guidelines"), QStringLiteral("How we expect members to treat each other."),
         QStringLiteral("Community"), QStringLiteral("2026-01-15"),
         QJsonArray{section(QStringLiteral("Be respectful"),
                            {QStringLiteral("Harassment, hate speech and spam are not allowed.")})},
         false},
    };
}

} // namespace

void seedLegalDocuments(const Database &db)
{
    // The position counter gives the three documents positions 0, 1 and 2, in list order.
    int position = 0;
    for (const Document &doc : firstEdition()) {
        // One prepared INSERT per document, run through Database::exec. Rows already inserted
        // before a failing one are not undone here.
        QSqlQuery insert = db.prepare(QStringLiteral(
            "INSERT INTO legal_documents (slug, version, title, summary, eyebrow, updated_at, sections,"
            " required_for_registration, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(doc.slug);
        insert.addBindValue(doc.version);
        insert.addBindValue(doc.title);
        insert.addBindValue(doc.summary);
        insert.addBindValue(doc.eyebrow);
        insert.addBindValue(doc.updatedAt);
        // Sections are stored as compact JSON text; legalCatalog parses this text back into an
        // array.
        insert.addBindValue(QString::fromUtf8(QJsonDocument(doc.sections).toJson(QJsonDocument::Compact)));
        // Stored as the integer 1 or 0 because requiredLegalVersions filters on "= 1".
        insert.addBindValue(doc.required ? 1 : 0);
        insert.addBindValue(position++);
        Database::exec(insert);
    }
}

// Each row becomes one JSON object, ordered by the seeded position. Column names become camelCase
// keys, e.g. updated_at → updatedAt and required_for_registration → requiredForRegistration.
QJsonArray legalCatalog(const Database &db)
{
    QSqlQuery query = db.prepare(QStringLiteral(
        "SELECT slug, version, title, summary, eyebrow, updated_at, sections, required_for_registration"
        " FROM legal_documents ORDER BY position"));
    Database::exec(query);
    QJsonArray documents;
    while (query.next()) {
        // If a stored sections text is not a JSON array, fromJson(...).array() yields an empty
        // array instead of failing. Any non-zero flag reads as required.
        documents.append(QJsonObject{
            {QStringLiteral("slug"), query.value(0).toString()},
            {QStringLiteral("version"), query.value(1).toString()},
            {QStringLiteral("title"), query.value(2).toString()},
            {QStringLiteral("summary"), query.value(3).toString()},
            {QStringLiteral("eyebrow"), query.value(4).toString()},
            {QStringLiteral("updatedAt"), query.value(5).toString()},
            {QStringLiteral("sections"), QJsonDocument::fromJson(query.value(6).toByteArray()).array()},
            {QStringLiteral("requiredForRegistration"), query.value(7).toInt() != 0},
        });
    }
    return documents;
}

// Only rows whose flag is exactly 1 are returned; with the seeded data these are terms-of-service
// and privacy-policy. If two such rows share a slug, insert keeps whichever the query returns
// last, and the query sets no order.
QHash<QString, QString> requiredLegalVersions(const Database &db)
{
    QSqlQuery query = db.prepare(
        QStringLiteral("SELECT slug, version FROM legal_documents WHERE required_for_registration = 1"));
    Database::exec(query);
    QHash<QString, QString> versions;
    while (query.next())
        versions.insert(query.value(0).toString(), query.value(1).toString());
    return versions;
}

} // namespace parlora::service
