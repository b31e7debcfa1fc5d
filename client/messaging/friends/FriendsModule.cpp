/*
 * Drives the friends page and user menus. Each action calls the friends, users or conversations
 * API, then reloads the friends overview into FriendsStore and reports through the toast and
 * navigation hooks. Actions hold a busy key made of a verb and an id, such as "send:" plus a user
 * id. While a key is held, a second press does nothing; on success the key is released only after
 * the follow-up refresh. Search is debounced by a single-shot timer, and a generation counter
 * drops answers to superseded texts. Coroutines check a QPointer to the module after each await.
 */
#include "friends/FriendsModule.h"

#include "api/ApiClient.h"
#include "api/ConversationApi.h"
#include "api/FriendsApi.h"
#include "api/UserApi.h"
#include "i18n/Localisation.h"

#include <QPointer>

FriendsModule::FriendsModule(ApiClient *api, QObject *parent)
    : QObject(parent), m_api(api), m_store(std::make_unique<FriendsStore>()),
      m_profile(std::make_unique<ProfileDialogStore>(api, this))
{
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(searchDelayMs);
    // Each new text restarts this single-shot wait, so a request goes out only after a pause in
    // typing of searchDelayMs.
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { runSearch(effectiveQuery()); });
}

FriendsModule::~FriendsModule() = default;

void FriendsModule::setHooks(FriendsHooks hooks)
{
    m_hooks = std::move(hooks);
}

void FriendsModule::reset()
{
    m_searchTimer.stop();
    // Drops the answer of any search still in flight, so it cannot fill the store that is being
    // cleared.
    ++m_searchGeneration;
    m_profile->reset();
    m_store->reset();
    // busyKeysChanged fires only when there was something to clear.
    if (!m_busy.isEmpty()) {
        m_busy.clear();
        emit busyKeysChanged();
    }
}

void FriendsModule::toast(const std::function<void(const QString &)> &kind, const QString &text) const
{
    // Hooks are optional; an unset one discards the text.
    if (kind)
        kind(text);
}

QVariantMap FriendsModule::busy() const
{
    QVariantMap map;
    // Exposes the held keys to QML as a map of key to true, so a key that is not held is simply
    // absent.
    for (const QString &key : m_busy)
        map.insert(key, true);
    return map;
}

bool FriendsModule::markBusy(const QString &key)
{
    // Returning false for a held key is what stops a second press from starting the same action
    // again.
    if (m_busy.contains(key))
        return false;
    m_busy.insert(key);
    emit busyKeysChanged();
    return true;
}

void FriendsModule::clearBusy(const QString &key)
{
    if (m_busy.remove(key))
        emit busyKeysChanged();
}

// ---- refreshes

QCoro::Task<FriendsOverview> FriendsModule::refreshPage()
{
    QPointer<FriendsModule> self(this);
    // Unlike reloadFriends, a failed fetch here applies an empty overview. The loading flag is
    // cleared whenever the module still exists.
    m_store->setOverviewLoading(true);
    const ApiResult<FriendsOverview> result = co_await m_api->friends().getOverview();
    if (!self)
        co_return FriendsOverview{};
    const FriendsOverview overview = result ? result.value() : FriendsOverview{};
    m_store->applyOverview(overview);
    m_store->setOverviewLoading(false);
    co_return overview;
}

QCoro::Task<> FriendsModule::reloadFriends()
{
    QPointer<FriendsModule> self(this);
    const ApiResult<FriendsOverview> result = co_await m_api->friends().getOverview();
    // A failed fetch leaves the store as it was.
    if (!self || !result)
        co_return;
    const FriendsOverview &overview = result.value();
    // The other side answered, asked or blocked: the search results' states and actions
    // would be stale, so the search on screen runs again.
    const bool relationshipsChanged = m_store->friends() != overview.friends ||
                                      m_store->incomingRequests() != overview.incomingRequests ||
                                      m_store->outgoingRequests() != overview.outgoingRequests ||
                                      m_store->blockedUsers() != overview.blockedUsers ||
                                      m_store->blockedByUsers() != overview.blockedByUsers;
    // The comparison above must read the store before applyOverview replaces its lists.
    m_store->applyOverview(overview);
    if (relationshipsChanged && !m_store->searchResults().isEmpty())
        co_await searchNow();
}

void FriendsModule::updateFriendStatus(const QString &userId, PresenceStatus status)
{
    m_store->updateFriendStatus(userId, status);
}

void FriendsModule::removeFriendEntry(const QString &userId)
{
    m_store->removeFriend(userId);
}

void FriendsModule::updateUserProfile(const ProfileChange &change)
{
    m_store->updateUserProfile(change);
}

// ---- search

void FriendsModule::setSearchText(const QString &text)
{
    m_store->setSearchQuery(text);
    // A newer text cancels the wait and makes older answers be dropped.
    ++m_searchGeneration;
    m_searchTimer.stop();
    // A text that is too short clears the results and any loading state at once, without waiting
    // for the timer.
    if (searchTooShort()) {
        m_store->setSearchResults({});
        m_store->setSearchLoading(false);
        return;
    }
    m_searchTimer.start();
}

QCoro::Task<> FriendsModule::searchNow()
{
    // Stops a pending timer so the same text is not searched twice. A text that is too short
    // leaves the current results untouched.
    m_searchTimer.stop();
    if (searchTooShort())
        co_return;
    co_await runSearch(effectiveQuery());
}

QCoro::Task<> FriendsModule::runSearch(QString query)
{
    QPointer<FriendsModule> self(this);
    // Takes a fresh generation. A later search, text change or reset bumps the counter; this
    // answer is then dropped, and results and loading are left to the newer search. A failed
    // search shows no results.
    const quint64 generation = ++m_searchGeneration;
    m_store->setSearchLoading(true);
    const ApiResult<QList<FriendSearchResult>> result = co_await m_api->friends().search(query);
    if (!self || generation != m_searchGeneration)
        co_return;
    m_store->setSearchResults(result ? result.value() : QList<FriendSearchResult>{});
    m_store->setSearchLoading(false);
}

// ---- request actions

QCoro::Task<> FriendsModule::requestAction(QString busyKey,
                                           std::function<QCoro::Task<ApiResult<void>>()> call,
                                           QString successKey, bool successIsInfo, QString failureKey,
                                           bool searchAgain, std::function<void()> after)
{
    // The key stays held through the refresh and the optional search, so the control stays
    // disabled until the store shows the new state. On failure it is released at once, with an
    // error toast built from failureKey.
    if (!markBusy(busyKey))
        co_return;
    QPointer<FriendsModule> self(this);
    const ApiResult<void> result = co_await call();
    if (!self)
        co_return;
    if (!result) {
        clearBusy(busyKey);
        toast(m_hooks.error, i18n::errorText(result.error(), failureKey));
        co_return;
    }
    co_await refreshPage();
    if (!self)
        co_return;
    if (searchAgain)
        co_await searchNow();
    if (!self)
        co_return;
    clearBusy(busyKey);
    // successIsInfo picks the info hook over the success hook. after runs last, once the store is
    // refreshed.
    toast(successIsInfo ? m_hooks.info : m_hooks.success, i18n::translate(successKey));
    if (after)
        after();
}

void FriendsModule::sendRequest(const QString &userId)
{
    // Every request action except removeFriend asks for the search to run again, since a result's
    // state and actions depend on the relationship.
    ApiClient *api = m_api;
    requestAction(
        QStringLiteral("send:") + userId, [api, userId] { return api->friends().sendRequest(userId); },
        QStringLiteral("social.toast.friendRequestSent"), false,
        QStringLiteral("social.friendRequestSendFailed"), true);
}

void FriendsModule::acceptRequest(const QString &friendshipId, const QString &userId)
{
    ApiClient *api = m_api;
    // after runs only once the refresh and search are done, so it needs its own QPointer check. No
    // conversation opens unless the refreshed store lists the user as a friend.
    QPointer<FriendsModule> self(this);
    requestAction(
        QStringLiteral("accept:") + friendshipId,
        [api, friendshipId] { return api->friends().acceptRequest(friendshipId); },
        QStringLiteral("social.toast.friendRequestAccepted"), false,
        QStringLiteral("social.friendRequestAcceptFailed"), true,
        [self, userId] {
            // The new friend's conversation opens (or a draft with them).
            if (self && self->m_store->findFriend(userId) && self->m_hooks.openDirectMessage)
                self->m_hooks.openDirectMessage(self->targetFor(userId));
        });
}

void FriendsModule::rejectRequest(const QString &friendshipId)
{
    ApiClient *api = m_api;
    requestAction(
        QStringLiteral("reject:") + friendshipId,
        [api, friendshipId] { return api->friends().rejectRequest(friendshipId); },
        QStringLiteral("social.toast.friendRequestRejected"), true,
        QStringLiteral("social.friendRequestRejectFailed"), true);
}

void FriendsModule::cancelRequest(const QString &friendshipId)
{
    ApiClient *api = m_api;
    requestAction(
        QStringLiteral("cancel:") + friendshipId,
        [api, friendshipId] { return api->friends().cancelRequest(friendshipId); },
        QStringLiteral("social.toast.friendRequestCancelled"), true,
        QStringLiteral("social.friendRequestCancelFailed"), true);
}

void FriendsModule::removeFriend(const QString &userId)
{
    ApiClient *api = m_api;
    requestAction(
        QStringLiteral("remove:") + userId, [api, userId] { return api->friends().removeFriend(userId); },
        QStringLiteral("social.toast.friendRemoved"), true, QStringLiteral("social.friendRemoveFailed"),
        false);
}

DirectMessageTarget FriendsModule::targetFor(const QString &userId) const
{
    DirectMessageTarget target;
    target.userId = userId;
    // A friend supplies every field, including the known conversation id. A search result supplies
    // no conversation id. An unknown user gives a target with only userId set.
    if (const Friend *f = m_store->findFriend(userId)) {
        target.username = f->username;
        target.displayName = f->displayName;
        target.avatarUrl = f->avatarUrl;
        target.status = f->status;
        target.directConversationId = f->directConversationId;
        return target;
    }
    for (const FriendSearchResult &result : m_store->searchResults()) {
        if (result.userId == userId) {
            target.username = result.username;
            target.displayName = result.displayName;
            target.avatarUrl = result.avatarUrl;
            target.status = result.status;
            break;
        }
    }
    return target;
}

void FriendsModule::openDirectMessageWith(const QString &userId)
{
    // An empty id or an unset hook is ignored.
    if (m_hooks.openDirectMessage && !userId.isEmpty())
        m_hooks.openDirectMessage(targetFor(userId));
}

// ---- blocks

QCoro::Task<bool> FriendsModule::setBlocked(QString userId, QString displayName, bool block)
{
    QPointer<FriendsModule> self(this);
    ApiResult<void> result;
    // The page path finishes with refreshPage, while the menu and settings paths use
    // reloadFriends. So the page shows its loading state here, and search results are not run
    // again.
    if (block)
        result = co_await m_api->friends().blockUser(userId);
    else
        result = co_await m_api->friends().unblockUser(userId);
    if (!self)
        co_return false;
    if (!result) {
        toast(m_hooks.error,
              i18n::errorText(result.error(), block ? QStringLiteral("social.userBlockFailed")
                                                    : QStringLiteral("social.userUnblockFailed")));
        co_return false;
    }
    co_await refreshPage();
    // Reports success even if the module went away during the refresh, because the block request
    // itself succeeded.
    if (!self)
        co_return true;
    toast(m_hooks.success,
          i18n::translate(block ? QStringLiteral("app.page.blocked") : QStringLiteral("app.page.unblocked"),
                          {{QStringLiteral("name"), displayName}}));
    co_return true;
}

void FriendsModule::setBlockedFromPage(const QString &userId, const QString &displayName, bool block)
{
    // The menu and settings paths use the same "block:" key, so only one block or unblock per user
    // runs at a time.
    const QString key = QStringLiteral("block:") + userId;
    if (!markBusy(key))
        return;
    QPointer<FriendsModule> self(this);
    // The continuation releases the key whatever the result, since setBlocked shows its own
    // failure toast.
    setBlocked(userId, displayName, block).then([self, key](bool) {
        if (self)
            self->clearBusy(key);
    });
}

void FriendsModule::setBlockedFromMenu(const QString &userId, const QString &displayName, bool block)
{
    blockFromMenu(userId, displayName, block);
}

QCoro::Task<> FriendsModule::blockFromMenu(QString userId, QString displayName, bool block)
{
    const QString key = QStringLiteral("block:") + userId;
    if (!markBusy(key))
        co_return;
    QPointer<FriendsModule> self(this);
    ApiResult<void> result;
    if (block)
        result = co_await m_api->friends().blockUser(userId);
    else
        result = co_await m_api->friends().unblockUser(userId);
    if (!self)
        co_return;
    if (!result) {
        clearBusy(key);
        toast(m_hooks.error,
              i18n::errorText(result.error(), block ? QStringLiteral("social.userBlockFailed")
                                                    : QStringLiteral("social.userUnblockFailed")));
        co_return;
    }
    // reloadFriends reruns the search when relationships changed, so visible results pick up the
    // new block state.
    co_await reloadFriends();
    if (!self)
        co_return;
    clearBusy(key);
    toast(m_hooks.success, i18n::translate(block ? QStringLiteral("moderation.toast.userBlocked")
                                                 : QStringLiteral("moderation.toast.userUnblocked"),
                                           {{QStringLiteral("name"), displayName}}));
}

void FriendsModule::unblockFromSettings(const QString &userId)
{
    unblockSettings(userId);
}

QCoro::Task<> FriendsModule::unblockSettings(QString userId)
{
    const QString key = QStringLiteral("block:") + userId;
    if (!markBusy(key))
        co_return;
    QPointer<FriendsModule> self(this);
    const ApiResult<void> result = co_await m_api->friends().unblockUser(userId);
    if (!self)
        co_return;
    if (!result) {
        clearBusy(key);
        toast(m_hooks.error, i18n::errorText(result.error(), QStringLiteral("settings.toast.unblockFailed")));
        co_return;
    }
    co_await reloadFriends();
    if (!self)
        co_return;
    clearBusy(key);
    toast(m_hooks.success, i18n::translate(QStringLiteral("settings.toast.unblockSuccess")));
}

// ---- direct conversations

bool FriendsModule::offersSocialEntries(const QString &userId, bool isBot) const
{
    // With no currentUserId hook, me is empty, so only empty ids and bots are refused.
    const QString me = m_hooks.currentUserId ? m_hooks.currentUserId() : QString();
    return !userId.isEmpty() && !isBot && userId != me;
}

void FriendsModule::sendMessageFromMenu(const QString &userId)
{
    messageFromMenu(userId);
}

QCoro::Task<> FriendsModule::messageFromMenu(QString userId)
{
    const QString key = QStringLiteral("message:") + userId;
    if (!markBusy(key))
        co_return;
    QPointer<FriendsModule> self(this);
    const Friend *f = m_store->findFriend(userId);
    // A friend's stored conversation id skips the create request. Non-friends, and friends without
    // one, go through the API.
    const QString known = f ? f->directConversationId.value_or(QString()) : QString();
    co_await openConversation(userId, known);
    // The busy key is held for the whole open, including any create request.
    if (self)
        clearBusy(key);
}

QCoro::Task<QString> FriendsModule::openConversation(QString userId, QString knownConversationId)
{
    QPointer<FriendsModule> self(this);
    if (!knownConversationId.isEmpty()) {
        // Only id and type are filled, and no request is made for a conversation that is already
        // known.
        Conversation known;
        known.id = knownConversationId;
        known.type = ConversationType::Direct;
        if (m_hooks.showConversation)
            m_hooks.showConversation(known);
        co_return knownConversationId;
    }
    const ApiResult<Conversation> result = co_await m_api->conversations().createDirectConversation(userId);
    if (!self)
        co_return QString();
    if (!result) {
        toast(m_hooks.error,
              i18n::errorText(result.error(), QStringLiteral("social.directMessageOpenFailed")));
        co_return QString();
    }
    if (m_hooks.showConversation)
        m_hooks.showConversation(result.value());
    // The opened id is returned. Creation failure, or the module going away, gives an empty string
    // instead.
    co_return result->id;
}

// ---- settings

void FriendsModule::toggleDirectMessages(bool allowed)
{
    // Saves the opposite of allowed, so callers pass the setting's current value. A press while a
    // save runs is ignored.
    if (!m_directMessagesSaving)
        saveDirectMessages(!allowed);
}

QCoro::Task<> FriendsModule::saveDirectMessages(bool allow)
{
    QPointer<FriendsModule> self(this);
    m_directMessagesSaving = true;
    emit directMessagesSavingChanged();
    UserUpdate update;
    update.allowDirectMessagesFromNonFriends = allow;
    const ApiResult<User> result = co_await m_api->users().updateMe(update);
    if (!self)
        co_return;
    // The saving flag is cleared before the result is checked, so it drops on failure too.
    m_directMessagesSaving = false;
    emit directMessagesSavingChanged();
    if (!result) {
        toast(m_hooks.error,
              i18n::errorText(result.error(), QStringLiteral("settings.toast.directMessagesFailed")));
        co_return;
    }
    // The hook and toast follow the value the server returned, not the one that was requested.
    const bool now = result->allowDirectMessagesFromNonFriends;
    if (m_hooks.ownUserChanged)
        m_hooks.ownUserChanged(QJsonObject{{QStringLiteral("allowDirectMessagesFromNonFriends"), now}});
    toast(m_hooks.success, i18n::translate(now ? QStringLiteral("settings.toast.directMessagesEnabled")
                                               : QStringLiteral("settings.toast.directMessagesDisabled")));
}
