/*
 * Looks up an invite by code and joins with it. The code is added as a path segment, and joining
 * replies with the joined Server.
 */
#include "api/InviteApi.h"

using namespace apimodule;

ApiTask<InvitePreview> InviteApi::get(QString code)
{
    ApiRequest request_ = req("GET", "/invites/" + seg(code));
    co_return apiread::record<InvitePreview>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> InviteApi::join(QString code)
{
    ApiRequest request_ = req("POST", "/invites/" + seg(code) + "/join");
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
