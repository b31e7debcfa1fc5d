/*
 * Turns server-level changes into hub events. Three of them send a one-element array holding
 * {serverId} to every member's connections. accessChanged instead asks the hub to recheck channel
 * groups. serverRemoved addresses a given list of users, because they may no longer be members.
 * Every function does nothing when the context has no hub.
 */
#include "service/api/ServerEvents.h"

#include "service/ChatHub.h"
#include "service/ServiceContext.h"

#include <QJsonArray>
#include <QJsonObject>

namespace parlora::service::serverevents {

namespace {

QJsonArray payload(const QString &serverId)
{
    return QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}};
}

void toMembers(const ServiceContext &context, const QString &serverId, const QString &event)
{
    if (context.hub)
        context.hub->sendToServerMembers(serverId, event, payload(serverId));
}

} // namespace

void channelLayoutChanged(const ServiceContext &context, const QString &serverId)
{
    toMembers(context, serverId, QStringLiteral("ChannelLayoutChanged"));
}

void serverUpdated(const ServiceContext &context, const QString &serverId)
{
    toMembers(context, serverId, QStringLiteral("ServerUpdated"));
}

void membersChanged(const ServiceContext &context, const QString &serverId)
{
    toMembers(context, serverId, QStringLiteral("ServerMembersChanged"));
}

void accessChanged(const ServiceContext &context, const QString &serverId)
{
    if (context.hub)
        context.hub->recheckChannelGroups(serverId);
}

void serverRemoved(const ServiceContext &context, const QString &serverId, const QStringList &userIds)
{
    if (!context.hub)
        return;
    // Users are sent one at a time by id, so the list may hold people whose membership rows are
    // already gone, as the delete route's list does.
    for (const QString &userId : userIds)
        context.hub->sendToUser(userId, QStringLiteral("ServerRemoved"), payload(serverId));
}

} // namespace parlora::service::serverevents
