/*
 * Declares the friends module. The overview and search calls return data, and every other call
 * returns ApiTask<void>, which reports only success or the error.
 */
#pragma once

#include "api/ApiModule.h"

// Friends, friend requests and blocks (/friends).
class FriendsApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<FriendsOverview> getOverview();
    ApiTask<QList<FriendSearchResult>> search(QString q);
    ApiTask<void> sendRequest(QString targetUserId);
    ApiTask<void> acceptRequest(QString requestId);
    ApiTask<void> rejectRequest(QString requestId);
    ApiTask<void> cancelRequest(QString requestId);
    ApiTask<void> removeFriend(QString userId);
    ApiTask<void> blockUser(QString targetUserId);
    ApiTask<void> unblockUser(QString userId);
};
