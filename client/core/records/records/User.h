#pragma once

#include "records/Enums.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The identity of another user, embedded in many records.
struct UserRef
{
    QString userId;
    QString username;
    QString displayName;
    std::optional<QString> avatarUrl;

    static std::optional<UserRef> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const UserRef &) const = default;

protected:
    // Fills the four fields from an object; records that extend UserRef use it.
    void readUserRefFields(const QJsonObject &object);
};

// The signed-in account. Stored locally as "user"; the defaults below are also
// what a stored copy with missing fields restores to.
struct User
{
    QString id;
    QString username;
    QString displayName;
    QString email;
    std::optional<QString> avatarUrl;
    PresenceStatus status = PresenceStatus::Offline;
    bool isPlatformAdmin = false;
    bool allowDirectMessagesFromNonFriends = true;

    static std::optional<User> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const User &) const = default;
};

// Answer of register, login, refresh and the handoff exchange.
struct AuthResult
{
    User user;
    QString accessToken;
    QString refreshToken;

    static std::optional<AuthResult> fromJson(const QJsonValue &value);
    bool operator==(const AuthResult &) const = default;
};

// The body of a failed API call.
struct ApiErrorBody
{
    std::optional<QString> code;         // dotted error code, e.g. auth.invalid_credentials
    std::optional<QJsonObject> metadata; // values for the error text's placeholders
    std::optional<QString> message;      // human text

    // nullopt when the body is not a JSON object.
    static std::optional<ApiErrorBody> fromJson(const QJsonValue &value);
    static std::optional<ApiErrorBody> fromBytes(const QByteArray &body);
    bool operator==(const ApiErrorBody &) const = default;
};
