/*
 * Serves the HTTP routes for a server's channels, its categories and their whole layout. Each
 * handler first builds a ServerAccess for the caller from the server id and user id, and answers
 * permission checks through it. It then validates the body, writes through the communities
 * functions and finally sends serverevents notifications. Layout replacement and category deletion
 * also run readLayout and rulesAfterMoves. The first validates a complete placement list; the
 * second works out which channels must take over their old category's rules, and whether any
 * member's effective permissions change, in which case it demands more rights. Rule rewrites and
 * layout writes share one transaction, and events go out only after it commits.
 */
#include "service/api/ChannelsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/JsonBody.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceContext.h"
#include "service/api/CommunityJson.h"
#include "service/api/ServerEvents.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <limits>

namespace parlora::service {

namespace {

// Both limits are checked against QString::size(), which counts UTF-16 code units, so a character
// outside the Basic Multilingual Plane uses two of them.
constexpr int maxNameLength = 100;
constexpr int maxTopicLength = 120;

using Method = Router::Method;

QString requiredName(const JsonBody &body)
{
    // Trimming comes first, so "  General " is stored as "General" and a name of only spaces fails
    // as empty.
    const QString name = body.string(QStringLiteral("name")).trimmed();
    if (name.isEmpty() || name.size() > maxNameLength || !isShownText(name))
        throw ApiError::invalidField(QStringLiteral("name"), QStringLiteral("a text of 1 to 100 characters"));
    return name;
}

// The trimmed topic, a null QString for none.
QString topicOf(const JsonBody &body)
{
    const QString topic = body.string(QStringLiteral("topic")).trimmed();
    // Unlike the name, an empty topic passes the length check.
    if (topic.size() > maxTopicLength || !isShownText(topic))
        throw ApiError::invalidField(QStringLiteral("topic"),
                                     QStringLiteral("one line of at most 120 characters"));
    // An empty topic becomes a null QString, so sending "" clears the topic rather than storing an
    // empty text.
    return topic.isEmpty() ? QString() : topic;
}

ApiError layoutInvalid(const QString &message)
{
    // Every layout validation failure is a 400 with the same channelLayoutInvalid code; only the
    // message differs.
    return ApiError::badRequest(QLatin1String(codes::channelLayoutInvalid), message);
}

// One entry of a layout list: an object with a string id and a non-negative position.
QJsonObject layoutEntry(const QJsonValue &value, const char *list)
{
    // toObject() on a non-object gives an empty object, so the lookups below are harmless before
    // the isObject() check rejects it.
    const QJsonObject entry = value.toObject();
    const QJsonValue position = entry.value(QStringLiteral("position"));
    // The default of -1 makes a missing or non-numeric position fail the number < 0 test. Together
    // these checks reject 2.5 (not whole), -1 and 3e9 (above int max), so the later toInt() calls
    // on position are exact.
    const double number = position.toDouble(-1);
    if (!value.isObject() || !entry.value(QStringLiteral("id")).isString() || !position.isDouble() ||
        number < 0 || number > std::numeric_limits<int>::max() || number != std::trunc(number))
        throw layoutInvalid(
            QStringLiteral("Every entry of '%1' needs an id and a position.").arg(QLatin1String(list)));
    return entry;
}

// Reads a layout payload and checks that it names every category of the server and every
// channel the member can see exactly once, and nothing else.
std::pair<QHash<QString, int>, QList<ChannelPlacement>>
readLayout(const Database &db, const ServerAccess &access, const JsonBody &body)
{
    // The raw object is read here because both keys must be arrays, which is checked before
    // anything else.
    const QJsonValue categoriesValue = body.object().value(QStringLiteral("categories"));
    const QJsonValue channelsValue = body.object().value(QStringLiteral("channels"));
    if (!categoriesValue.isArray() || !channelsValue.isArray())
        throw layoutInvalid(QStringLiteral("The layout needs the arrays 'categories' and 'channels'."));

    // All categories of the server are expected, but only channels the caller can view. Hidden
    // channels therefore neither need to appear in the payload nor may appear in it.
    QSet<QString> categoryIds;
    for (const CategoryRecord &category : communities::categories(db, access.server().id))
        categoryIds.insert(category.id);
    QSet<QString> channelIds;
    for (const ChannelRecord &channel : communities::channels(db, access.server().id)) {
        if (access.canView(channel))
            channelIds.insert(channel.id);
    }

    QHash<QString, int> categoryPositions;
    const QJsonArray categoryEntries = categoriesValue.toArray();
    for (const QJsonValue &value : categoryEntries) {
        const QJsonObject entry = layoutEntry(value, "categories");
        const QString id = entry.value(QStringLiteral("id")).toString();
        // Unknown and repeated ids are rejected inside the loop, so equal set sizes afterwards
        // mean that each category was named exactly once. For example, naming 2 of a server's 3
        // categories gives sizes 2 and 3 and fails.
        if (!categoryIds.contains(id))
            throw layoutInvalid(QStringLiteral("The category %1 is not one of this server.").arg(id));
        if (categoryPositions.contains(id))
            throw layoutInvalid(QStringLiteral("The category %1 is named twice.").arg(id));
        categoryPositions.insert(id, entry.value(QStringLiteral("position")).toInt());
    }
    if (categoryPositions.size() != categoryIds.size())
        throw layoutInvalid(QStringLiteral("The layout must name every category of the server."));

    QList<ChannelPlacement> placements;
    QSet<QString> placed;
    const QJsonArray channelEntries = channelsValue.toArray();
    for (const QJsonValue &value : channelEntries) {
        const QJsonObject entry = layoutEntry(value, "channels");
        // The categoryId starts null, meaning "no category", and is only filled below when the
        // entry names a valid category.
        ChannelPlacement placement{entry.value(QStringLiteral("id")).toString(), QString(),
                                   entry.value(QStringLiteral("position")).toInt()};
        if (!channelIds.contains(placement.id))
            throw layoutInvalid(
                QStringLiteral("The channel %1 is not one of this server.").arg(placement.id));
        if (placed.contains(placement.id))
            throw layoutInvalid(QStringLiteral("The channel %1 is named twice.").arg(placement.id));
        const QJsonValue categoryId = entry.value(QStringLiteral("categoryId"));
        // A string naming one of this server's categories is accepted. A JSON null or a missing
        // key leaves the channel uncategorized. Anything else, such as an unknown id or a number,
        // is rejected.
        if (categoryId.isString() && categoryIds.contains(categoryId.toString()))
            placement.categoryId = categoryId.toString();
        else if (!categoryId.isNull() && !categoryId.isUndefined())
            throw layoutInvalid(
                QStringLiteral("The channel %1 names a category that is not one of this server.")
                    .arg(placement.id));
        placed.insert(placement.id);
        placements.append(std::move(placement));
    }
    // This relies on the same reasoning as the category count: each visible channel must appear
    // exactly once.
    if (placed.size() != channelIds.size())
        throw layoutInvalid(QStringLiteral("The layout must name every channel of the server."));
    return {std::move(categoryPositions), std::move(placements)};
}

// A channel that leaves a category takes that category's rules along (merged into its own),
// so that moving it or deleting its category changes nobody's access. Where a move still
// changes what some member may do in a channel (it enters a category with rules of its
// own), the actor needs the rights for editing permissions: EditChannels or ManageRoles.
// Returns the new rules of the channels that leave a category.
QHash<QString, QList<PermissionRule>> rulesAfterMoves(const Database &db, const ServerAccess &access,
                                                      const QList<ChannelPlacement> &moves)
{
    // Rules and channels are loaded once. Channels are keyed by id so that each move looks its
    // channel up in one step.
    const ServerRules rules = communities::rules(db, access.server().id);
    QHash<QString, ChannelRecord> channels;
    for (ChannelRecord &channel : communities::channels(db, access.server().id))
        channels.insert(channel.id, std::move(channel));
    QList<MemberGrant> grants;
    QHash<QString, QList<PermissionRule>> carried;
    bool changesAccess = false;
    for (const ChannelPlacement &move : moves) {
        const auto channel = channels.constFind(move.id);
        // Channels that are not found or keep their category are skipped. A full layout payload
        // therefore only costs work for the channels that actually change category.
        if (channel == channels.cend() || channel->categoryId == move.categoryId)
            continue;
        // The three rule lists are the old category's rules (none when uncategorized), the
        // channel's own rules, and the destination category's rules.
        const QList<PermissionRule> before = channel->categoryId.isNull()
                                                 ? QList<PermissionRule>()
                                                 : rules.byCategory.value(channel->categoryId);
        const QList<PermissionRule> own = rules.byChannel.value(channel->id);
        const QList<PermissionRule> after =
            move.categoryId.isNull() ? QList<PermissionRule>() : rules.byCategory.value(move.categoryId);
        QList<PermissionRule> kept = own;
        // Only a channel that leaves a category with rules is recorded in carried. Its own rules
        // merged with the old category's rules become its new rules. The merged list also stands
        // in for its own rules in the comparison below.
        if (!before.isEmpty()) {
            kept = permissions::flattenRules(before, own);
            carried.insert(channel->id, kept);
        }
        // Once one access change is found, the remaining moves still need their carried rules
        // computed, but no further member comparisons are done.
        if (changesAccess)
            continue;
        // Grants are loaded lazily: only when some move has to be compared, and only once.
        if (grants.isEmpty())
            grants = communities::memberGrants(db, access.server().id);
        // Each member's permissions under the old placement (before, own) are compared with those
        // under the new placement (after, kept). For example, a channel moving from an
        // uncategorized place into a category whose rules deny a role ViewChannel gives a
        // differing set for members of that role.
        for (const MemberGrant &grant : std::as_const(grants)) {
            if (permissions::channelPermissions(grant, before, own) !=
                permissions::channelPermissions(grant, after, kept)) {
                changesAccess = true;
                break;
            }
        }
    }
    // Server-level EditChannels is enough. Without it, the caller must hold ManageRoles. Callers
    // run this before opening their transaction, so a rejected caller leaves the database
    // untouched.
    if (changesAccess && !access.serverPermissions().has(Permission::EditChannels))
        access.require(Permission::ManageRoles);
    return carried;
}

} // namespace

void registerChannelsRoutes(Router &router, ServiceContext &context)
{
    const QString base = QStringLiteral("/api/servers/{serverId}/channels");

    // Only channels the caller has ViewChannel in are listed, each with the caller's own
    // permission set. The lambda keeps a reference to context.db, so the context must outlive the
    // router.
    router.add(Method::Get, base, Access::Authenticated, [&db = context.db](RequestContext &request) {
        const QString serverId = request.param(QStringLiteral("serverId"));
        const ServerAccess access = ServerAccess::require(db, serverId, request.user->id);
        QJsonArray channels;
        for (const ChannelRecord &channel : communities::channels(db, serverId)) {
            const PermissionSet permissions = access.channelPermissions(channel);
            if (permissions.has(Permission::ViewChannel))
                channels.append(channelJson(channel, permissions));
        }
        return Reply::json(channels);
    });

    router.add(Method::Post, base, Access::Authenticated, [&context](RequestContext &request) {
        const QString serverId = request.param(QStringLiteral("serverId"));
        const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
        const JsonBody body = request.body();
        // The permission first: it depends on the category the channel goes to.
        const QString categoryId = body.optionalString(QStringLiteral("categoryId")).value_or(QString());
        // A null categoryId (absent from the body) means a top-level channel and needs server-wide
        // CreateChannels. Otherwise the category must exist and belong to this server, and the
        // permission is checked within that category.
        if (categoryId.isNull()) {
            access.require(Permission::CreateChannels);
        } else {
            const auto category = communities::findCategory(context.db, categoryId);
            // A category of another server is reported as an invalid field, in the same way as an
            // unknown id.
            if (!category || category->serverId != serverId)
                throw ApiError::invalidField(QStringLiteral("categoryId"),
                                             QStringLiteral("a category of this server or null"));
            access.requireInCategory(categoryId, Permission::CreateChannels);
        }
        const QString name = requiredName(body);
        const QString topic = topicOf(body);
        // The type defaults to a text channel when the body has none.
        const QString type =
            body.optionalString(QStringLiteral("type")).value_or(QLatin1String(communities::textChannel));
        if (type != QLatin1String(communities::textChannel) &&
            type != QLatin1String(communities::voiceChannel))
            throw ApiError::invalidField(QStringLiteral("type"), QStringLiteral("text or voice"));
        const QString id = communities::createChannel(context.db, serverId, name, type, categoryId, topic);
        serverevents::channelLayoutChanged(context, serverId);
        // The record is read back after creation so that the reply shows the stored values, with
        // the caller's permissions for that channel.
        const ChannelRecord channel = *communities::findChannel(context.db, id);
        return Reply::json(channelJson(channel, access.channelPermissions(channel)), 201);
    });

    router.add(Method::Patch, base + QStringLiteral("/{channelId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   // EditChannels is passed as the permission the caller needs for this channel.
                   ChannelRecord channel =
                       access.channel(request.param(QStringLiteral("channelId")), Permission::EditChannels);
                   const JsonBody body = request.body();
                   // Keys missing from the body keep their current values. A present topic of ""
                   // clears the topic. The update and the event happen even when the body changes
                   // nothing.
                   if (body.object().contains(QStringLiteral("name")))
                       channel.name = requiredName(body);
                   if (body.object().contains(QStringLiteral("topic")))
                       channel.topic = topicOf(body);
                   communities::updateChannel(context.db, channel.id, channel.name, channel.topic);
                   serverevents::channelLayoutChanged(context, serverId);
                   return Reply::json(channelJson(channel, access.channelPermissions(channel)));
               });

    router.add(Method::Delete, base + QStringLiteral("/{channelId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   const ChannelRecord channel =
                       access.channel(request.param(QStringLiteral("channelId")), Permission::DeleteChannels);
                   communities::deleteChannel(context.db, channel.id);
                   serverevents::channelLayoutChanged(context, serverId);
                   return Reply::noContent();
               });

    router.add(Method::Get, base + QStringLiteral("/categories"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   // Listing categories needs only membership of the server, not any permission.
                   ServerAccess::require(db, serverId, request.user->id);
                   QJsonArray categories;
                   for (const CategoryRecord &category : communities::categories(db, serverId))
                       categories.append(categoryJson(category));
                   return Reply::json(categories);
               });

    router.add(
        Method::Post, base + QStringLiteral("/categories"), Access::Authenticated,
        [&context](RequestContext &request) {
            const QString serverId = request.param(QStringLiteral("serverId"));
            // Creating a category needs server-level CreateChannels; no category-level check
            // applies.
            ServerAccess::require(context.db, serverId, request.user->id).require(Permission::CreateChannels);
            const QString id =
                communities::createCategory(context.db, serverId, requiredName(request.body()));
            serverevents::channelLayoutChanged(context, serverId);
            return Reply::json(categoryJson(*communities::findCategory(context.db, id)), 201);
        });

    router.add(Method::Patch, base + QStringLiteral("/categories/{categoryId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   CategoryRecord category = access.category(request.param(QStringLiteral("categoryId")));
                   // EditChannels is checked within the category itself. A body without "name"
                   // returns the category unchanged, with no write and no event.
                   access.requireInCategory(category.id, Permission::EditChannels);
                   const JsonBody body = request.body();
                   if (body.object().contains(QStringLiteral("name"))) {
                       category.name = requiredName(body);
                       communities::renameCategory(context.db, category.id, category.name);
                       serverevents::channelLayoutChanged(context, serverId);
                   }
                   return Reply::json(categoryJson(category));
               });

    router.add(Method::Delete, base + QStringLiteral("/categories/{categoryId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   const CategoryRecord category =
                       access.category(request.param(QStringLiteral("categoryId")));
                   access.requireInCategory(category.id, Permission::DeleteChannels);
                   // Every channel of the category becomes a move to no category. Position 0 is
                   // only a filler, because rulesAfterMoves reads just the id and categoryId. This
                   // keeps each channel's effective access once the category's rules are gone.
                   QList<ChannelPlacement> moves;
                   for (const ChannelRecord &channel : communities::channels(context.db, serverId)) {
                       if (channel.categoryId == category.id)
                           moves.append({channel.id, QString(), 0});
                   }
                   const auto carried = rulesAfterMoves(context.db, access, moves);
                   // Carried rules and the deletion commit together. Both events are sent only
                   // after the commit succeeds.
                   Transaction transaction(context.db);
                   for (auto it = carried.cbegin(); it != carried.cend(); ++it)
                       communities::replaceChannelRules(context.db, it.key(), it.value());
                   communities::deleteCategory(context.db, category.id);
                   transaction.commit();
                   serverevents::channelLayoutChanged(context, serverId);
                   serverevents::accessChanged(context, serverId);
                   return Reply::noContent();
               });

    router.add(Method::Put, base + QStringLiteral("/layout"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   // ManageChannelOrder is required before the body is parsed, so callers without
                   // it get a permission error rather than a validation error.
                   access.require(Permission::ManageChannelOrder);
                   const auto [categories, channels] = readLayout(context.db, access, request.body());
                   // The list of channels holds every visible channel; rulesAfterMoves itself
                   // skips those whose category does not change.
                   const auto carried = rulesAfterMoves(context.db, access, channels);
                   Transaction transaction(context.db);
                   // The layout is applied first and the carried rules are written after it,
                   // inside the same transaction.
                   communities::applyLayout(context.db, categories, channels);
                   for (auto it = carried.cbegin(); it != carried.cend(); ++it)
                       communities::replaceChannelRules(context.db, it.key(), it.value());
                   transaction.commit();
                   serverevents::channelLayoutChanged(context, serverId);
                   serverevents::accessChanged(context, serverId);
                   return Reply::noContent();
               });
}

} // namespace parlora::service
