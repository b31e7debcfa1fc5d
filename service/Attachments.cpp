/*
 * Keeps the attachment rows: an upload session is opened by createSession, gets its stored size
 * from markUploaded, is tied to a message by attach, is listed per message by forMessages, and is
 * deleted by detach or removeUnused, which return the object keys so the caller can delete the
 * files. Every row lookup goes through selectAttachments and readAttachment, whose column order
 * must match. A row counts as unused while message_id is NULL. markUploaded and attach change only
 * such rows, and attach also needs uploaded_size to be set, so the steps run in the order create,
 * upload, attach.
 */
#include "service/Attachments.h"

#include "service/Database.h"
#include "service/Statements.h"

#include <QRegularExpression>

namespace parlora::service {

bool AttachmentRecord::isImage() const
{
    // Exact, case-sensitive comparison against the lower-case form that normalizedContentType
    // produces.
    return contentType == QLatin1String("image/png") || contentType == QLatin1String("image/jpeg") ||
           contentType == QLatin1String("image/gif") || contentType == QLatin1String("image/webp");
}

namespace attachments {

namespace {

using statements::Finished;
using statements::nullable;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

QString selectAttachments()
{
    // readAttachment reads these columns by index, so their order must not change. The trailing
    // space lets callers append a WHERE clause directly.
    return QStringLiteral(
        "SELECT id, object_key, channel_id, user_id, file_name, content_type, declared_size,"
        " uploaded_size, created_at_ms, message_id, position FROM attachments ");
}

AttachmentRecord readAttachment(const QSqlQuery &query)
{
    AttachmentRecord record;
    record.id = query.value(0).toString();
    record.objectKey = query.value(1).toString();
    record.channelId = query.value(2).toString();
    record.userId = query.value(3).toString();
    record.fileName = query.value(4).toString();
    record.contentType = query.value(5).toString();
    record.declaredSize = query.value(6).toLongLong();
    // A NULL uploaded_size means the file is not stored yet, so the optional stays empty instead
    // of holding 0.
    if (!query.value(7).isNull())
        record.uploadedSize = query.value(7).toLongLong();
    record.createdAtMs = query.value(8).toLongLong();
    // message_id is NULL for unused sessions, and the field's null QString marks that state.
    record.messageId = stringOrNull(query.value(9));
    record.position = query.value(10).toInt();
    return record;
}

std::optional<AttachmentRecord> findWhere(const Database &db, const QString &where, const QString &value)
{
    // Only the first row is read, so a lookup returns one record even if several rows matched.
    QSqlQuery &query = runCached(db, selectAttachments() + where, value);
    const Finished finished{query};
    if (!query.next())
        return std::nullopt;
    return readAttachment(query);
}

// Reads column 0 of each row. Both callers pass a DELETE … RETURNING object_key query.
QStringList keysOf(QSqlQuery &query)
{
    QStringList keys;
    while (query.next())
        keys.append(query.value(0).toString());
    return keys;
}

} // namespace

QString normalizedContentType(const QString &contentType)
{
    // Parameters after ';' are cut first. Type and subtype each need 1 to 64 token characters that
    // start with a letter or digit. For example, "Text/HTML; charset=utf-8" becomes "text/html",
    // while "image" or an empty string becomes application/octet-stream.
    static const QRegularExpression mediaType(
        QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]{0,63}/[a-z0-9][a-z0-9!#$&^_.+-]{0,63}$"));
    const QString lowered = contentType.split(QLatin1Char(';')).first().trimmed().toLower();
    return mediaType.match(lowered).hasMatch() ? lowered : QStringLiteral("application/octet-stream");
}

QString checkedFileName(const QString &fileName)
{
    const QString name = fileName.trimmed();
    // The length is measured after trimming, in UTF-16 units, so 255 is a count of code units.
    if (name.isEmpty() || name.size() > 255)
        return {};
    // Iterating by QChar visits UTF-16 units. Both halves of a surrogate pair therefore count as
    // surrogates, so any character outside the Basic Multilingual Plane is rejected, along with
    // lone surrogates.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Surrogate)
            return {};
    }
    return name;
}

void createSession(const Database &db, const AttachmentRecord &session)
{
    // Addresses are built from the configured origin when a file is handed out; public_url,
    // once the stored address, stays empty.
    run(db,
        QStringLiteral(
            "INSERT INTO attachments (id, object_key, channel_id, user_id, file_name, content_type,"
            " declared_size, public_url, created_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?)"),
        session.id, session.objectKey, session.channelId, session.userId, session.fileName,
        session.contentType, session.declaredSize, session.createdAtMs);
}

std::optional<AttachmentRecord> findByKey(const Database &db, const QString &objectKey)
{
    return findWhere(db, QStringLiteral("WHERE object_key = ?"), objectKey);
}

std::optional<AttachmentRecord> find(const Database &db, const QString &id)
{
    return findWhere(db, QStringLiteral("WHERE id = ?"), id);
}

bool markUploaded(const Database &db, const QString &objectKey, qint64 size)
{
    // Only an unused row takes the size, and re-uploading an unused session overwrites it.
    QSqlQuery query = run(db,
                          QStringLiteral("UPDATE attachments SET uploaded_size = ? WHERE object_key = ? AND"
                                         " message_id IS NULL"),
                          size, objectKey);
    // Success means exactly one row changed. A missing key, or a session already attached to a
    // message, gives 0.
    return query.numRowsAffected() == 1;
}

int sessionsSince(const Database &db, const QString &userId, qint64 sinceMs)
{
    // Attached and unused rows both count, but rows already deleted by detach or removeUnused no
    // longer do.
    QSqlQuery query =
        run(db, QStringLiteral("SELECT COUNT(*) FROM attachments WHERE user_id = ? AND created_at_ms >= ?"),
            userId, sinceMs);
    return query.next() ? query.value(0).toInt() : 0;
}

qint64 bytesHeldBy(const Database &db, const QString &userId)
{
    QSqlQuery query =
        run(db,
            QStringLiteral("SELECT COALESCE(SUM(COALESCE(uploaded_size, declared_size)), 0) FROM attachments"
                           " WHERE user_id = ?"),
            userId);
    return query.next() ? query.value(0).toLongLong() : 0;
}

bool attach(const Database &db, const QString &messageId, const QString &channelId, const QString &userId,
            const QList<AttachmentRef> &refs)
{
    // Positions start at 0 and follow the order of refs, which is the order forMessages returns.
    int position = 0;
    for (const AttachmentRef &ref : refs) {
        // One statement decides, so two sends racing for one key cannot both win.
        QSqlQuery query =
            run(db,
                QStringLiteral("UPDATE attachments SET message_id = ?, position = ?, file_name = ?"
                               " WHERE object_key = ? AND channel_id = ? AND user_id = ? AND"
                               " message_id IS NULL AND uploaded_size IS NOT NULL"),
                messageId, position++, ref.fileName, ref.objectKey, channelId, userId);
        // Returns at the first ref that fails, and earlier refs stay updated until the caller
        // rolls back. If the same key appears twice, the second update finds message_id already
        // set and fails.
        if (query.numRowsAffected() != 1)
            return false;
    }
    return true;
}

QHash<QString, QList<AttachmentRecord>> forMessages(const Database &db, const QStringList &messageIds)
{
    QHash<QString, QList<AttachmentRecord>> result;
    // Ids go in chunks of at most 100 placeholders. For example, 250 ids run as 100, 100 and 50,
    // and each chunk size produces its own SQL text to cache. An empty list runs no query and
    // returns an empty hash.
    constexpr qsizetype batch = 100;
    for (qsizetype start = 0; start < messageIds.size(); start += batch) {
        const QStringList chunk = messageIds.mid(start, batch);
        QSqlQuery &query =
            db.cached(selectAttachments() +
                      QStringLiteral("WHERE message_id IN (%1) ORDER BY message_id, position")
                          .arg(QStringList(chunk.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
        for (qsizetype i = 0; i < chunk.size(); ++i)
            query.bindValue(int(i), chunk.at(i));
        Database::exec(query);
        const Finished finished{query};
        while (query.next()) {
            AttachmentRecord record = readAttachment(query);
            result[record.messageId].append(std::move(record));
        }
    }
    return result;
}

QStringList detach(const Database &db, const QString &messageId)
{
    // Deletes the rows and returns their keys in one statement.
    QSqlQuery query = run(
        db, QStringLiteral("DELETE FROM attachments WHERE message_id = ? RETURNING object_key"), messageId);
    return keysOf(query);
}

QStringList removeUnused(const Database &db, qint64 beforeMs)
{
    // Only unused rows created strictly before beforeMs are deleted, including sessions whose file
    // was never stored.
    QSqlQuery query = run(db,
                          QStringLiteral("DELETE FROM attachments WHERE message_id IS NULL AND"
                                         " created_at_ms < ? RETURNING object_key"),
                          beforeMs);
    return keysOf(query);
}

bool isKnownKey(const Database &db, const QString &objectKey)
{
    // Any matching row counts, whether it is attached to a message or not.
    QSqlQuery query = run(db, QStringLiteral("SELECT 1 FROM attachments WHERE object_key = ?"), objectKey);
    return query.next();
}

} // namespace attachments

} // namespace parlora::service
