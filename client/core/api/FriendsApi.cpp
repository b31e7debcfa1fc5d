/*
 * Sends the /friends calls through the module's client. getOverview is one GET, and search is a
 * GET with the text as the q query. The remaining calls are POST or DELETE requests for friend
 * requests, friends and blocks; their replies are read with none, keeping only success or the
 * error.
 */
#include "api/FriendsApi.h"

using namespace apimodule;

ApiTask<FriendsOverview> FriendsApi::getOverview()
{
    ApiRequest request_ = req("GET", "/friends");
    co_return apiread::record<FriendsOverview>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<FriendSearchResult>> FriendsApi::search(QString q)
{
    ApiQuery query;
    // q is always wrapped as set, so even an empty search string is passed to add.
    query.add(QStringLiteral("q"), std::optional<QString>(q));
    ApiRequest request_ = req("GET", "/friends/search", std::nullopt, query);
    co_return apiread::list<FriendSearchResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::sendRequest(QString targetUserId)
{
    // A request is created by POSTing the target id in the body, while accept, reject and cancel
    // name the existing request id in the path.
    ApiRequest request_ = req("POST", "/friends/requests", QJsonObject{{"targetUserId", targetUserId}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::acceptRequest(QString requestId)
{
    ApiRequest request_ = req("POST", "/friends/requests/" + seg(requestId) + "/accept");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::rejectRequest(QString requestId)
{
    ApiRequest request_ = req("POST", "/friends/requests/" + seg(requestId) + "/reject");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::cancelRequest(QString requestId)
{
    // Cancel is a DELETE on the request itself, unlike accept and reject, which POST to sub-paths.
    ApiRequest request_ = req("DELETE", "/friends/requests/" + seg(requestId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::removeFriend(QString userId)
{
    ApiRequest request_ = req("DELETE", "/friends/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::blockUser(QString targetUserId)
{
    // Blocking POSTs the user id in a body; unblocking puts the same id in the path of a DELETE.
    ApiRequest request_ = req("POST", "/friends/blocks", QJsonObject{{"targetUserId", targetUserId}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> FriendsApi::unblockUser(QString userId)
{
    ApiRequest request_ = req("DELETE", "/friends/blocks/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
