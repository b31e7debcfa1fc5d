#pragma once

#include "api/ApiModule.h"

// A PATCH /users/me: the fields that are set.
struct UserUpdate
{
    std::optional<QString> status;
    std::optional<QString> displayName;
    std::optional<bool> allowDirectMessagesFromNonFriends;
    QJsonObject toJson() const;
};

// The own account and profile, and other users' profiles and notes (/users).
class UserApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<User> getMe();
    ApiTask<User> updateMe(UserUpdate update);
    ApiTask<UploadSession> createAvatarUploadSession(UploadRequest upload);
    ApiTask<User> finalizeAvatarUpload(QString objectKey);
    ApiTask<User> deleteAvatar();
    ApiTask<QList<CustomEmoji>> getEmojis();
    ApiTask<ProfileSummary> getProfileSummary(QString userId);
    // The note's content; a null QString when there is none.
    ApiTask<QString> getNote(QString userId);
    ApiTask<QString> saveNote(QString userId, QString content);
};
