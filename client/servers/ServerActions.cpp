/*
 * Runs the user's server, channel and category changes as coroutines. Each one calls the service,
 * then updates the ServerStore and shows toasts through the module's shell callbacks. Creating a
 * channel or category patches the stored lists and computes a layout with the new item at the
 * requested target. It then hands that layout to applyLayout, which writes the store first and
 * sends the whole order afterwards. Every operation guards `this` with a QPointer across awaits.
 * Once the object is gone, it only returns the request's outcome and touches neither toasts nor
 * the store. A per-server count of layout saves in flight drives the layoutSaving property for
 * whichever server is active.
 */
#include "servers/ServerActions.h"

#include "api/ApiClient.h"
#include "api/InviteApi.h"
#include "api/ServerApi.h"
#include "i18n/Localisation.h"
#include "realtime/RealtimeClient.h"
#include "servers/InviteCode.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "voice/VoiceModule.h"
#include "voice/VoiceSession.h"

#include <QPointer>

namespace {

// The trimmed description, or nothing when it is blank.
std::optional<QString> topicOrNull(const QString &topic)
{
    QString trimmed = topic.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Category entries carry no parent id, while channelPositions below carries each channel's
// category id, so the service receives the full two-level order.
QList<LayoutPosition> categoryPositions(const QList<ChannelCategory> &categories)
{
    QList<LayoutPosition> out;
    out.reserve(categories.size());
    for (const ChannelCategory &category : categories)
        out.append({category.id, std::nullopt, category.position});
    return out;
}

QList<LayoutPosition> channelPositions(const QList<Channel> &channels)
{
    QList<LayoutPosition> out;
    out.reserve(channels.size());
    for (const Channel &channel : channels)
        out.append({channel.id, channel.categoryId, channel.position});
    return out;
}

} // namespace

// Switching the active server re-evaluates layoutSaving with a delta of 0. A module reset drops
// every count, and a save that answers after the reset computes a count of -1, which removes the
// entry rather than holding the flag up.
ServerActions::ServerActions(ServersModule &module, QObject *parent) : QObject(parent), m_module(module)
{
    connect(m_module.store(), &ServerStore::activeServerIdChanged, this, [this] { setSaving({}, 0); });
    connect(&m_module, &ServersModule::wasReset, this, [this] {
        m_saving.clear();
        setSaving({}, 0);
    });
}

ServerActions::~ServerActions() = default;

bool ServerActions::layoutSaving() const
{
    return m_layoutSaving;
}

// Counts saves per server id, and a count reaching zero or below removes the entry. Example: two
// saves on server A give 2, the first answer leaves 1 with A still saving, and the second removes
// A. The property follows only the active server and emits only when it actually flips.
void ServerActions::setSaving(const QString &serverId, int delta)
{
    if (delta != 0) {
        const int count = m_saving.value(serverId) + delta;
        if (count > 0)
            m_saving.insert(serverId, count);
        else
            m_saving.remove(serverId);
    }
    const bool saving = isLayoutSaving(m_module.store()->activeServerId());
    if (saving == m_layoutSaving)
        return;
    m_layoutSaving = saving;
    emit layoutSavingChanged();
}

// Either shell callback may be unset, in which case no toast appears.
void ServerActions::toastError(const QString &key) const
{
    if (m_module.shell().toastError)
        m_module.shell().toastError(key);
}

void ServerActions::toastSuccess(const QString &key) const
{
    if (m_module.shell().toastSuccess)
        m_module.shell().toastSuccess(key);
}

QCoro::Task<std::optional<QString>> ServerActions::createServer(QString name)
{
    // The object may be destroyed while the request is awaited. Error text needs no members, but
    // adding the server to the store does, so that step checks self first.
    QPointer<ServerActions> self(this);
    const ApiResult<Server> result = co_await m_module.api()->servers().create(name.trimmed());
    if (!result)
        co_return i18n::errorText(result.error(), QStringLiteral("createServer.error.generic"));
    if (self)
        m_module.store()->addServer(result.value());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ServerActions::joinServer(QString codeOrLink)
{
    // extractInviteCode returns the trimmed text when nothing matches, so an empty code here means
    // the input was blank.
    const QString code = extractInviteCode(codeOrLink);
    if (code.isEmpty())
        co_return i18n::translate(QStringLiteral("createServer.error.invalidInvite"));
    QPointer<ServerActions> self(this);
    const ApiResult<Server> result = co_await m_module.api()->invites().join(code);
    if (!result)
        co_return i18n::errorText(result.error(), QStringLiteral("createServer.error.invalidInvite"));
    if (self)
        m_module.store()->addServer(result.value());
    co_return std::nullopt;
}

QCoro::Task<bool> ServerActions::createChannel(QString serverId, QString name, QString topic,
                                               ChannelType type, std::optional<QString> categoryId,
                                               InsertTarget target)
{
    QPointer<ServerActions> self(this);
    // A blank topic is sent as no topic at all rather than as an empty string.
    std::optional<QString> sentTopic = topicOrNull(topic);
    ApiResult<Channel> result =
        co_await m_module.api()->servers().createChannel(serverId, name, sentTopic, toWire(type), categoryId);
    // After destruction, only the request's outcome is returned: no toast, store change or layout
    // save.
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.createChannelFailed"));
        co_return false;
    }
    Channel created = result.value();
    // The reply's own position and category are replaced by kAppendPosition and the category the
    // caller asked for before the layout is computed.
    created.position = kAppendPosition;
    created.categoryId = categoryId;
    const ServerStore *store = m_module.store();
    // A reload answered before this reply may already hold the new channel.
    QList<Channel> channels = store->channels(serverId);
    channels.removeIf([&](const Channel &channel) { return channel.id == created.id; });
    channels.append(created);
    const std::optional<ChannelLayoutResult> layout = computeChannelLayout(
        store->categories(serverId), channels, LayoutItem{LayoutKind::Channel, created.id, 0}, target);
    // When no layout fits the target, a reload fetches the order the service chose. Either way the
    // channel was created, so the result is true even if the layout save then fails and toasts on
    // its own.
    if (layout)
        co_await applyLayout(serverId, *layout);
    else
        co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::createCategory(QString serverId, QString name, InsertTarget target)
{
    QPointer<ServerActions> self(this);
    ApiResult<ChannelCategory> result = co_await m_module.api()->servers().createCategory(serverId, name);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.createCategoryFailed"));
        co_return false;
    }
    ChannelCategory created = result.value();
    // Only the position is overridden here, since a category carries no parent.
    created.position = kAppendPosition;
    const ServerStore *store = m_module.store();
    // A reload answered before this reply may already hold the new category.
    QList<ChannelCategory> categories = store->categories(serverId);
    categories.removeIf([&](const ChannelCategory &category) { return category.id == created.id; });
    categories.append(created);
    const std::optional<ChannelLayoutResult> layout = computeChannelLayout(
        categories, store->channels(serverId), LayoutItem{LayoutKind::Category, created.id, 0}, target);
    if (layout)
        co_await applyLayout(serverId, *layout);
    else
        co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::updateChannel(QString serverId, QString channelId, QString name,
                                               QString topic)
{
    QPointer<ServerActions> self(this);
    std::optional<QString> sentTopic = topicOrNull(topic);
    const auto result =
        co_await m_module.api()->servers().updateChannel(serverId, channelId, name, sentTopic);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.updateChannelFailed"));
        co_return false;
    }
    // Edits and deletions do not patch the store; the reload brings the service's version of the
    // server back.
    co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::updateCategory(QString serverId, QString categoryId, QString name)
{
    QPointer<ServerActions> self(this);
    const auto result = co_await m_module.api()->servers().updateCategory(serverId, categoryId, name);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.updateCategoryFailed"));
        co_return false;
    }
    co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::deleteChannel(QString serverId, QString channelId)
{
    QPointer<ServerActions> self(this);
    const auto result = co_await m_module.api()->servers().deleteChannel(serverId, channelId);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.deleteChannelFailed"));
        co_return false;
    }
    co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::deleteCategory(QString serverId, QString categoryId)
{
    QPointer<ServerActions> self(this);
    const auto result = co_await m_module.api()->servers().deleteCategory(serverId, categoryId);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.deleteCategoryFailed"));
        co_return false;
    }
    co_await m_module.navigation()->reloadServer(serverId);
    co_return true;
}

QCoro::Task<bool> ServerActions::applyLayout(QString serverId, ChannelLayoutResult layout)
{
    QPointer<ServerActions> self(this);
    ServerStore *store = m_module.store();
    // The store takes the new order before the request goes out, so the sidebar shows it
    // immediately. noteLayoutEdit is called here and again once the answer arrives.
    store->noteLayoutEdit(serverId);
    store->setCategories(serverId, layout.categories);
    store->setChannels(serverId, layout.channels);
    // The count is raised before awaiting and lowered after, so layoutSaving stays true for the
    // whole round trip even when several saves on one server overlap.
    setSaving(serverId, +1);
    const auto result = co_await m_module.api()->servers().reorderChannelLayout(
        serverId, categoryPositions(layout.categories), channelPositions(layout.channels));
    if (!self)
        co_return bool(result);
    store->noteLayoutEdit(serverId);
    setSaving(serverId, -1);
    if (!result) {
        toastError(QStringLiteral("channelSidebar.reorderFailed"));
        // On failure, a reload replaces the order already written to the store with the service's.
        co_await m_module.navigation()->reloadServer(serverId);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ServerActions::moveItem(QString serverId, LayoutItem item, InsertTarget target)
{
    const ServerStore *store = m_module.store();
    std::optional<ChannelLayoutResult> layout =
        computeChannelLayout(store->categories(serverId), store->channels(serverId), item, target);
    // With no layout the move is impossible, so nothing is stored or sent.
    if (!layout)
        co_return false;
    co_return co_await applyLayout(serverId, std::move(*layout));
}

QCoro::Task<bool> ServerActions::exitServer(QString serverId, bool deleteIt, ServerActions::ExitOrigin origin)
{
    QPointer<ServerActions> self(this);
    ServerStore *store = m_module.store();
    // Captured before any await, because the later voice, service and realtime steps can change
    // the active server meanwhile.
    const bool wasActive = store->activeServerId() == serverId;
    VoiceSession *voice = m_module.voice()->session();
    // Voice is left only when the session is in a channel of this server and the request came from
    // the channel list or targets the active server. Leaving an inactive server from the dock
    // therefore keeps the call going.
    const bool leaveVoice =
        voice->inChannelOfServer(serverId) && (origin == ExitOrigin::ChannelList || wasActive);
    if (leaveVoice) {
        co_await voice->leave();
        if (!self)
            co_return false;
    }

    ServerApi &servers = m_module.api()->servers();
    ApiResult<void> result;
    if (deleteIt)
        result = co_await servers.deleteServer(serverId);
    else
        result = co_await servers.leave(serverId);
    if (!self)
        co_return bool(result);
    if (!result) {
        toastError(deleteIt ? QStringLiteral("serverManage.error.delete")
                            : QStringLiteral("serverManage.error.leave"));
        co_return false;
    }

    // The realtime subscription is dropped only after the service has confirmed, and before the
    // server leaves the store.
    co_await m_module.realtime()->leaveServer(serverId);
    if (!self)
        co_return true;
    // A removal pushed by the service may have dropped the server meanwhile; it then
    // cleared the active server too, which still counts as the removed one.
    const bool removedActive =
        wasActive && (store->activeServerId() == serverId || store->activeServerId().isEmpty());
    store->removeServer(serverId);

    // From the channel list the user always lands in the friends workspace. From the dock, a
    // removed active server is replaced by the first remaining one, but only while the server
    // workspace is shown.
    if (origin == ExitOrigin::ChannelList) {
        m_module.shell().setWorkspace(QStringLiteral("friends"));
    } else if (removedActive && m_module.shell().workspace() == QLatin1String("server") &&
               !store->servers().isEmpty()) {
        // Navigation can outlive this object, so self is checked again before the success toast.
        co_await m_module.navigation()->selectServer(store->servers().constFirst().id);
        if (!self)
            co_return true;
    }
    toastSuccess(deleteIt ? QStringLiteral("serverManage.success.delete")
                          : QStringLiteral("serverManage.success.leave"));
    co_return true;
}
