#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace parlora::service {

// The service's object storage: files on disk under one folder, written through presigned
// POST forms in the form S3 uses (a base64 JSON policy naming the key, the content type and
// a size range, with an expiry, signed with AWS signature version 4 over a secret of the
// data directory) and read through short-lived signed addresses. Object keys are made by
// the service ("attachments/" + 32 hex digits) and checked before they name a file.
class ObjectStore
{
public:
    // `nowMs`: the wall clock in milliseconds since the epoch.
    ObjectStore(QString root, QByteArray secret, std::function<qint64()> nowMs);

    static QString newAttachmentKey();
    static bool isValidKey(const QString &key);
    // The file of a valid key; empty for anything else.
    QString pathOf(const QString &key) const;

    // Writes the object whole (a partly written file never shows under the key).
    bool write(const QString &key, QByteArrayView bytes, QString *error) const;
    std::optional<QByteArray> read(const QString &key) const;
    void remove(const QString &key) const;
    bool exists(const QString &key) const;

    // The fields of a presigned POST form for the key, in the order they are posted (the
    // file follows under "file").
    QList<std::pair<QString, QString>> uploadForm(const QString &key, const QString &contentType,
                                                  qint64 maxBytes, qint64 lifetimeMs) const;

    enum class FormCheck
    {
        Accepted,
        Invalid,  // missing or unsigned fields, a tampered signature, a field the policy does not name
        Expired,  // the policy's expiration has passed
        TooLarge, // the file is over the policy's size range
        TooSmall, // the file is under it
    };
    // Checks a posted form's text fields (names as posted) and its file size against the
    // signed policy; sets *key and *contentType from an accepted form.
    FormCheck checkForm(const QHash<QString, QString> &fields, qint64 fileSize, QString *key,
                        QString *contentType) const;

    // The query of a signed GET address ("expires=…&signature=…") valid for `lifetimeMs`.
    QString signedQuery(const QString &key, qint64 lifetimeMs) const;
    // Whether a GET address's expiry and signature hold for the key.
    bool checkSignedQuery(const QString &key, const QString &expires, const QString &signature) const;

    qint64 nowMs() const { return m_nowMs(); }
    const QString &root() const { return m_root; }

private:
    QByteArray signingKey(const QByteArray &date) const;

    QString m_root;
    QByteArray m_secret;
    std::function<qint64()> m_nowMs;
};

} // namespace parlora::service
