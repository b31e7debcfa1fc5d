/*
 * Reads and writes user-related records with Qt JSON. readUserRefFields fills the four identity
 * fields and is reused by every record that derives from UserRef. The fromJson readers return
 * nullopt for a non-object and otherwise read each field leniently through the recordjson helpers.
 * The toJson writers emit the same keys, writing JSON null for an absent avatar, so their output
 * reads back through fromJson. ApiErrorBody::fromBytes parses raw response bytes before reading
 * the error fields.
 */
#include "records/User.h"
#include "records/JsonRead.h"

#include <QJsonDocument>

using namespace recordjson;
using namespace Qt::StringLiterals;

void UserRef::readUserRefFields(const QJsonObject &o)
{
    // Missing or non-string fields read as empty strings, and the avatar reads as nullopt.
    userId = string(o, "userId"_L1);
    username = string(o, "username"_L1);
    displayName = string(o, "displayName"_L1);
    avatarUrl = optString(o, "avatarUrl"_L1);
}

std::optional<UserRef> UserRef::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    UserRef r;
    r.readUserRefFields(value.toObject());
    return r;
}

QJsonObject UserRef::toJson() const
{
    // avatarUrl is written as null rather than omitted. optString reads null back as nullopt, so
    // the value round-trips.
    return QJsonObject{
        {"userId"_L1, userId},
        {"username"_L1, username},
        {"displayName"_L1, displayName},
        {"avatarUrl"_L1, nullable(avatarUrl)},
    };
}

std::optional<User> User::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    User u;
    u.id = string(o, "id"_L1);
    u.username = string(o, "username"_L1);
    u.displayName = string(o, "displayName"_L1);
    u.email = string(o, "email"_L1);
    u.avatarUrl = optString(o, "avatarUrl"_L1);
    u.status = readPresenceStatus(o.value("status"_L1));
    // The two flags default differently when missing or not boolean: admin stays false, while
    // direct messages from non-friends stay allowed.
    u.isPlatformAdmin = boolean(o, "isPlatformAdmin"_L1, false);
    u.allowDirectMessagesFromNonFriends = boolean(o, "allowDirectMessagesFromNonFriends"_L1, true);
    return u;
}

QJsonObject User::toJson() const
{
    return QJsonObject{
        {"id"_L1, id},
        {"username"_L1, username},
        {"displayName"_L1, displayName},
        {"email"_L1, email},
        {"avatarUrl"_L1, nullable(avatarUrl)},
        {"status"_L1, toWire(status)},
        {"isPlatformAdmin"_L1, isPlatformAdmin},
        {"allowDirectMessagesFromNonFriends"_L1, allowDirectMessagesFromNonFriends},
    };
}

std::optional<AuthResult> AuthResult::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    AuthResult r;
    // A missing or non-object user does not reject the result. It becomes a default User alongside
    // the tokens.
    r.user = User::fromJson(o.value("user"_L1)).value_or(User{});
    r.accessToken = string(o, "accessToken"_L1);
    r.refreshToken = string(o, "refreshToken"_L1);
    return r;
}

std::optional<ApiErrorBody> ApiErrorBody::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ApiErrorBody e;
    e.code = optString(o, "code"_L1);
    // metadata is kept only when it is a JSON object; any other value leaves the field at its
    // default.
    if (const QJsonValue m = o.value("metadata"_L1); m.isObject())
        e.metadata = m.toObject();
    e.message = optString(o, "message"_L1);
    return e;
}

std::optional<ApiErrorBody> ApiErrorBody::fromBytes(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Bytes that are not valid JSON, or a JSON array, give nullopt instead of an empty error body.
    return doc.isObject() ? fromJson(doc.object()) : std::nullopt;
}
