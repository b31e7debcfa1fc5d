#pragma once

#include <QString>
#include <QStringList>

namespace parlora::service {

struct ServiceContext;

// The realtime events that tell clients to reload or drop a server; each carries
// {serverId}.
namespace serverevents {

// To every connection of every member: the categories or channels changed.
void channelLayoutChanged(const ServiceContext &context, const QString &serverId);
// To every connection of every member: the server's own fields changed.
void serverUpdated(const ServiceContext &context, const QString &serverId);
// To every connection of every member: someone joined or left.
void membersChanged(const ServiceContext &context, const QString &serverId);
// After a change of roles, permission rules or the layout: every connection leaves the
// channel groups its user may no longer see (on every instance).
void accessChanged(const ServiceContext &context, const QString &serverId);
// To every connection of the given users: the server is gone for them.
void serverRemoved(const ServiceContext &context, const QString &serverId, const QStringList &userIds);

} // namespace serverevents

} // namespace parlora::service
