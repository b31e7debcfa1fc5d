/*
 * Keeps attachment objects as files under a root folder and signs the two ways clients reach them.
 * uploadForm builds an S3-style POST policy, base64-encodes it and signs it with a key derived
 * from the secret and the date. checkForm verifies that signature, then enforces the policy's
 * expiry, exact-match fields and size range against the submitted form. signedQuery and
 * checkSignedQuery sign downloads with an HMAC over the key and an expiry time. All file access
 * goes through pathOf, and the injected clock drives every expiry check.
 */
#include "service/ObjectStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <sodium.h>

namespace parlora::service {

namespace {

constexpr auto algorithm = "AWS4-HMAC-SHA256";
constexpr auto region = "local";
constexpr auto bucket = "attachments";
// This prefix must match the one in isValidKey's pattern, or pathOf would reject newly made keys.
const QString keyPrefix = QStringLiteral("attachments/");

QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Unequal lengths return false at once; equal-length buffers go to sodium_memcmp, whose timing
// does not depend on where they differ.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

ObjectStore::ObjectStore(QString root, QByteArray secret, std::function<qint64()> nowMs)
    : m_root(std::move(root)), m_secret(std::move(secret)), m_nowMs(std::move(nowMs))
{
    // A null clock falls back to wall time; passing a fixed clock controls every expiry decision.
    if (!m_nowMs)
        m_nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString ObjectStore::newAttachmentKey()
{
    // Id128 gives 32 lowercase hex digits with no braces or dashes, which is exactly the form
    // isValidKey accepts.
    return keyPrefix + QUuid::createUuid().toString(QUuid::Id128);
}

bool ObjectStore::isValidKey(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^attachments/[0-9a-f]{32}$"));
    return pattern.match(key).hasMatch();
}

QString ObjectStore::pathOf(const QString &key) const
{
    // Only keys of the service's own form name a file: no separators, dots or anything else
    // a client could steer elsewhere with.
    if (!isValidKey(key))
        return {};
    return QDir(m_root).filePath(key);
}

bool ObjectStore::write(const QString &key, QByteArrayView bytes, QString *error) const
{
    const QString path = pathOf(key);
    // Each failure path writes through error, so callers must pass a non-null pointer.
    if (path.isEmpty()) {
        *error = QStringLiteral("invalid object key");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot create the storage folder");
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file intact and readers never see a half-written object.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size() ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> ObjectStore::read(const QString &key) const
{
    const QString path = pathOf(key);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A missing file or invalid key gives nullopt, while an existing empty file gives an empty
    // array.
    return file.readAll();
}

void ObjectStore::remove(const QString &key) const
{
    const QString path = pathOf(key);
    // An invalid key or a missing file is ignored silently.
    if (!path.isEmpty())
        QFile::remove(path);
}

bool ObjectStore::exists(const QString &key) const
{
    const QString path = pathOf(key);
    return !path.isEmpty() && QFile::exists(path);
}

QByteArray ObjectStore::signingKey(const QByteArray &date) const
{
    // This is the signature version 4 key chain: the secret prefixed with "AWS4", then HMAC over
    // the date, region, "s3" and "aws4_request" in turn. Only the date varies, so checkForm can
    // rebuild the key from the credential's date.
    QByteArray key = hmac("AWS4" + m_secret, date);
    key = hmac(key, region);
    key = hmac(key, "s3");
    return hmac(key, "aws4_request");
}

QList<std::pair<QString, QString>> ObjectStore::uploadForm(const QString &key, const QString &contentType,
                                                           qint64 maxBytes, qint64 lifetimeMs) const
{
    const qint64 now = nowMs();
    // Both date strings come from one clock reading, so the credential date and x-amz-date cannot
    // fall on different days.
    const QByteArray date = utc(now).toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QString amzDate = utc(now).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString credential =
        QStringLiteral("parlora/%1/%2/s3/aws4_request").arg(QString::fromLatin1(date), QLatin1String(region));
    const QJsonObject policy{
        {QStringLiteral("expiration"), utc(now + lifetimeMs).toString(Qt::ISODateWithMs)},
        {QStringLiteral("conditions"),
         QJsonArray{QJsonObject{{QStringLiteral("bucket"), QLatin1String(bucket)}},
                    QJsonObject{{QStringLiteral("key"), key}},
                    QJsonObject{{QStringLiteral("Content-Type"), contentType}},
                    QJsonArray{QStringLiteral("content-length-range"), 1, maxBytes},
                    QJsonObject{{QStringLiteral("x-amz-algorithm"), QLatin1String(algorithm)}},
                    QJsonObject{{QStringLiteral("x-amz-credential"), credential}},
                    QJsonObject{{QStringLiteral("x-amz-date"), amzDate}}}}};
    // The signature covers the base64 text itself, not the JSON, so checkForm verifies exactly the
    // bytes the client posts back.
    const QByteArray encoded = QJsonDocument(policy).toJson(QJsonDocument::Compact).toBase64();
    const QByteArray signature = hmac(signingKey(date), encoded).toHex();
    // Apart from policy and the signature, each returned field is an exact condition in the
    // policy, so the client must post them back unchanged.
    return {{QStringLiteral("key"), key},
            {QStringLiteral("Content-Type"), contentType},
            {QStringLiteral("policy"), QString::fromLatin1(encoded)},
            {QStringLiteral("x-amz-algorithm"), QLatin1String(algorithm)},
            {QStringLiteral("x-amz-credential"), credential},
            {QStringLiteral("x-amz-date"), amzDate},
            {QStringLiteral("x-amz-signature"), QString::fromLatin1(signature)}};
}

ObjectStore::FormCheck ObjectStore::checkForm(const QHash<QString, QString> &fields, qint64 fileSize,
                                              QString *key, QString *contentType) const
{
    // Field names compare without case, as S3 does (the key's value is exact).
    QHash<QString, QString> form;
    // Two fields that differ only in case collapse into one entry, and the later one wins.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        form.insert(it.key().toLower(), it.value());
    const QString encoded = form.value(QStringLiteral("policy"));
    const QString signature = form.value(QStringLiteral("x-amz-signature"));
    const QString credential = form.value(QStringLiteral("x-amz-credential"));
    // parlora/DATE/REGION/s3/aws4_request: the date picks the signing key.
    const QStringList scope = credential.split(QLatin1Char('/'));
    // The credential must split into 5 pieces with an 8-character yyyyMMdd date at index 1,
    // because that date picks the signing key.
    if (encoded.isEmpty() || signature.isEmpty() || scope.size() != 5 || scope.at(1).size() != 8)
        return FormCheck::Invalid;
    const QByteArray expected = hmac(signingKey(scope.at(1).toLatin1()), encoded.toLatin1()).toHex();
    if (!equalInConstantTime(expected, signature.toLatin1()))
        return FormCheck::Invalid;

    // Signed by us from here on: the policy says what the form must hold.
    const QJsonObject policy = QJsonDocument::fromJson(QByteArray::fromBase64(encoded.toLatin1())).object();
    const QDateTime expiration =
        QDateTime::fromString(policy.value(QStringLiteral("expiration")).toString(), Qt::ISODateWithMs);
    if (!expiration.isValid())
        return FormCheck::Invalid;
    // An expiry exactly equal to now counts as expired.
    if (expiration.toMSecsSinceEpoch() <= nowMs())
        return FormCheck::Expired;
    // Policy and signature are not conditions themselves, so they start the set of allowed names.
    // Every other form field must be named by a condition, or the form is rejected.
    QSet<QString> named{QStringLiteral("policy"), QStringLiteral("x-amz-signature")};
    std::optional<std::pair<qint64, qint64>> range;
    const QJsonArray conditions = policy.value(QStringLiteral("conditions")).toArray();
    for (const QJsonValue &condition : conditions) {
        if (condition.isArray()) {
            const QJsonArray rule = condition.toArray();
            // Limits are read as doubles because JSON numbers are doubles; any array other than a
            // three-element content-length-range is rejected.
            if (rule.size() == 3 && rule.at(0).toString() == QLatin1String("content-length-range"))
                range = {qint64(rule.at(1).toDouble()), qint64(rule.at(2).toDouble())};
            else
                return FormCheck::Invalid;
            continue;
        }
        const QJsonObject exact = condition.toObject();
        if (exact.size() != 1)
            return FormCheck::Invalid;
        const QString name = exact.begin().key().toLower();
        if (name == QLatin1String("bucket")) // the address names the bucket, not a field
            continue;
        named.insert(name);
        // Values must match exactly, and a field the policy names but the form lacks fails the
        // check.
        if (!form.contains(name) || form.value(name) != exact.begin().value().toString())
            return FormCheck::Invalid;
    }
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        if (!named.contains(it.key()))
            return FormCheck::Invalid;
    }
    if (!range || !form.contains(QStringLiteral("key")))
        return FormCheck::Invalid;
    // Example: with maxBytes 1000 from uploadForm, a 1000-byte file passes, 1001 bytes gives
    // TooLarge, and an empty file gives TooSmall because the lower bound is 1.
    if (fileSize > range->second)
        return FormCheck::TooLarge;
    if (fileSize < range->first)
        return FormCheck::TooSmall;
    *key = form.value(QStringLiteral("key"));
    *contentType = form.value(QStringLiteral("content-type"));
    return FormCheck::Accepted;
}

QString ObjectStore::signedQuery(const QString &key, qint64 lifetimeMs) const
{
    // The expiry is in whole seconds, truncated from milliseconds.
    const QByteArray expires = QByteArray::number((nowMs() + lifetimeMs) / 1000);
    // The signed text joins the method, key and expiry with newlines, so a signature for one key
    // or expiry does not verify another.
    const QByteArray signature = hmac(m_secret, "GET\n" + key.toUtf8() + '\n' + expires).toHex();
    return QStringLiteral("expires=%1&signature=%2")
        .arg(QString::fromLatin1(expires), QString::fromLatin1(signature));
}

bool ObjectStore::checkSignedQuery(const QString &key, const QString &expires, const QString &signature) const
{
    bool ok = false;
    const qint64 seconds = expires.toLongLong(&ok);
    // The check rejects non-numbers and non-positive values, and the upper bound keeps seconds *
    // 1000 within qint64 before it is compared with now.
    if (!ok || seconds <= 0 || seconds > 100'000'000'000 || seconds * 1000 <= nowMs())
        return false;
    // The expiry text is hashed as received, so the same number written differently, with a
    // leading zero for instance, does not match what signedQuery signed.
    const QByteArray expected = hmac(m_secret, "GET\n" + key.toUtf8() + '\n' + expires.toLatin1()).toHex();
    return equalInConstantTime(expected, signature.toLatin1());
}

} // namespace parlora::service
