#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

// A file of a channel message, or an upload session not yet used by one.
struct AttachmentRecord
{
    QString id;
    QString objectKey;
    QString channelId;
    QString userId; // who opened the upload session
    QString fileName;
    QString contentType;
    qint64 declaredSize = 0;
    std::optional<qint64> uploadedSize; // set once the file is stored
    qint64 createdAtMs = 0;
    QString messageId; // null QString = not used yet
    int position = 0;

    // Raster images a browser shows inline; everything else (SVG included) is served as a download.
    bool isImage() const;
};

// What a send names: an uploaded object and the file name to show.
struct AttachmentRef
{
    QString objectKey;
    QString fileName;
};

// Attachment rows (storage). All functions throw DatabaseError on storage failures.
namespace attachments {

inline constexpr qint64 maxFileBytes = 26214400; // 25 MiB
inline constexpr int maxPerMessage = 5;
inline constexpr qint64 unusedLifetimeMs = 24LL * 60 * 60 * 1000;
// Upload sessions one user may open within an hour.
inline constexpr int maxSessionsPerHour = 200;

// The media type as stored: lower case, type/subtype of token characters; anything else
// becomes application/octet-stream.
QString normalizedContentType(const QString &contentType);
// A file name a message may show: trimmed, not blank, at most 255 characters, no control
// characters. Null QString when it is not acceptable.
QString checkedFileName(const QString &fileName);

void createSession(const Database &db, const AttachmentRecord &session);
std::optional<AttachmentRecord> findByKey(const Database &db, const QString &objectKey);
std::optional<AttachmentRecord> find(const Database &db, const QString &id);
// Records the stored size; false when the session is gone or already used by a message.
bool markUploaded(const Database &db, const QString &objectKey, qint64 size);
int sessionsSince(const Database &db, const QString &userId, qint64 sinceMs);
// The bytes the user's attachments take: stored sizes, and announced sizes of open uploads.
qint64 bytesHeldBy(const Database &db, const QString &userId);

// Ties each named upload to the message, in order, with the file name the send gave. Only
// uploads of this channel and user that were stored and are not used yet qualify; false
// (nothing changed, when the caller rolls its transaction back) when one does not.
bool attach(const Database &db, const QString &messageId, const QString &channelId, const QString &userId,
            const QList<AttachmentRef> &refs);
// The attachments of the messages, each list in the message's order.
QHash<QString, QList<AttachmentRecord>> forMessages(const Database &db, const QStringList &messageIds);
// Removes the message's attachment rows; returns their object keys (the caller removes the files).
QStringList detach(const Database &db, const QString &messageId);
// Removes upload sessions no message used that were opened before `beforeMs`; returns their keys.
QStringList removeUnused(const Database &db, qint64 beforeMs);
// Whether some row (used or not) names the key.
bool isKnownKey(const Database &db, const QString &objectKey);

} // namespace attachments

} // namespace parlora::service
