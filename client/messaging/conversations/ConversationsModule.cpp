/*
 * Gathers the conversation store, inbox, center, group picker, invite cards and typing line into
 * one module, and carries the page operations and hub events that act on them. The workspace state
 * (current workspace, selected conversation id, draft contact) lives behind the shell's callbacks
 * and is read fresh on each use. workspaceChanged() runs the selection rule, which may move the
 * selection, and then showSelection() opens or closes the center to match. Group creation, adding
 * members and renaming are coroutines sharing the m_saving flag, so only one runs at a time and
 * the picker and rename dialog stay open until it ends.
 */
#include "conversations/ConversationsModule.h"

#include "api/ApiClient.h"
#include "api/ConversationApi.h"
#include "conversations/ConversationRules.h"
#include "conversations/ConversationsLog.h"
#include "friends/FriendsStore.h"
#include "i18n/Localisation.h"
#include "notifications/NotificationStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServerStore.h"
#include "voice/VoiceStore.h"

#include <QSet>

// Only warnings and above are printed for this category unless logging rules enable more.
Q_LOGGING_CATEGORY(lcConversations, "parlora.conversations", QtWarningMsg)

namespace {

// Short helper so lambdas and texts below can translate a key, with named parameters when needed.
QString tr_(const QString &key, const QVariantMap &params = {})
{
    return i18n::translate(key, params);
}

} // namespace

// The store is built before the inbox because the inbox is handed m_store.get(). The typing line
// has no Qt parent and is owned by its unique_ptr.
ConversationsModule::ConversationsModule(ApiClient *api, RealtimeClient *realtime,
                                         NotificationStore *notifications, FriendsStore *friends,
                                         ServerStore *servers, VoiceStore *voiceStore,
                                         ConversationsShell shell, QObject *parent)
    : QObject(parent), m_api(api), m_realtime(realtime), m_notifications(notifications), m_friends(friends),
      m_servers(servers), m_voiceStore(voiceStore), m_shell(std::move(shell)),
      m_store(std::make_unique<ConversationStore>()), m_inbox(std::make_unique<InboxModel>(m_store.get())),
      m_picker(std::make_unique<ContactPickerModel>()), m_invites(std::make_unique<InviteCards>(api)),
      m_typing(std::make_unique<TypingLine>(nullptr))
{
    // The inbox reads the current user, translations, unread counts and call counts through these
    // callbacks. A missing notification or voice store yields 0.
    InboxContext inbox;
    inbox.currentUserId = [this] { return me(); };
    inbox.translate = [](const QString &key) { return tr_(key); };
    inbox.unreadCount = [this](const QString &conversationId) {
        return m_notifications ? m_notifications->conversationUnreadCount(conversationId) : 0;
    };
    inbox.voiceCount = [this](const QString &conversationId) {
        return m_voiceStore ? int(m_voiceStore->conversationParticipants(conversationId).size()) : 0;
    };
    m_inbox->setContext(std::move(inbox));

    // These services let the center act back on the module. select goes through selectConversation
    // so the selection rule runs, and toastError does nothing when the shell has no toast.
    ConversationCenterServices services;
    services.currentUserId = [this] { return me(); };
    services.toastError = [this](const QString &text) {
        if (m_shell.toastError)
            m_shell.toastError(text);
    };
    services.select = [this](const QString &conversationId) { selectConversation(conversationId); };
    services.refreshFriends = [this]() { return refreshFriends(); };
    services.refreshVoiceParticipants = [this](const QString &conversationId) {
        if (m_voice.refreshParticipants)
            m_voice.refreshParticipants(conversationId);
    };
    // Built in the body rather than the initializer list, because the services capture this and
    // call members such as me().
    m_center = std::make_unique<ConversationCenter>(m_store.get(), api, realtime, notifications,
                                                    std::move(services));

    // The typing line follows whichever conversation the center shows, so its scope changes with
    // each view change.
    connect(m_center.get(), &ConversationCenter::viewChanged, this,
            [this] { m_typing->setScopeId(m_center->conversationId()); });
    // A change in the summaries can remove the selected conversation or add one for a draft, so
    // the rule runs again and the texts that depend on counts, members and contacts are refreshed.
    connect(m_store.get(), &ConversationStore::summariesChanged, this, [this] {
        applySelectionRule();
        emit inboxTextChanged();
        emit centerActionsChanged();
        emit selectedContactChanged();
    });
    // Unread counts affect only the inbox rows, so the rows are refreshed directly.
    if (m_notifications)
        connect(m_notifications, &NotificationStore::conversationCountsChanged, m_inbox.get(),
                &InboxModel::refreshRows);
    // Call participants feed both the rows' voice counts and the subtitle's active count, so both
    // are refreshed.
    if (m_voiceStore)
        connect(m_voiceStore, &VoiceStore::conversationParticipantsChanged, this, [this] {
            m_inbox->refreshRows();
            emit inboxTextChanged();
        });
    // A friend list change alters canAddPeople (friends who are not yet members), the center
    // header, and whether the selected contact appears as a friend.
    if (m_friends) {
        connect(m_friends, &FriendsStore::friendsChanged, this, &ConversationsModule::centerActionsChanged);
        connect(m_friends, &FriendsStore::friendsChanged, m_center.get(), &ConversationCenter::refreshHeader);
        connect(m_friends, &FriendsStore::friendsChanged, this, &ConversationsModule::selectedContactChanged);
    }
    // Answers whether the user belongs to a server by scanning the loaded server list for the id.
    // Without a server store the answer is false.
    m_invites->setIsMember([this](const QString &serverId) {
        if (!m_servers)
            return false;
        for (const Server &server : m_servers->servers()) {
            if (server.id == serverId)
                return true;
        }
        return false;
    });
}

ConversationsModule::~ConversationsModule() = default;

void ConversationsModule::setConnection(ConnectionStore *connection)
{
    m_typing->setConnection(connection);
}

// Empty when the shell gives no current-user callback.
QString ConversationsModule::me() const
{
    return m_shell.currentUserId ? m_shell.currentUserId() : QString();
}

// Does nothing when no refresh was set.
QCoro::Task<> ConversationsModule::refreshFriends()
{
    if (m_friendsRefresh)
        co_await m_friendsRefresh();
}

// ---- page operations

QCoro::Task<> ConversationsModule::loadAll()
{
    // The module can be destroyed during the await; the guard stops the code after it from
    // touching members that no longer exist.
    QPointer<ConversationsModule> self(this);
    const ApiResult<QList<Conversation>> result = co_await m_api->conversations().getAll();
    if (!self)
        co_return;
    // On failure the summaries are replaced by an empty list, so no stale conversations remain,
    // and call participants are not loaded.
    if (!result) {
        qCWarning(lcConversations) << "[conversations] list failed:" << result.error().status;
        m_store->setConversationSummaries({});
        co_return;
    }
    // Call participants for every conversation are requested in one call, in the inbox's sort
    // order.
    m_store->setConversationSummaries(result.value());
    if (m_voice.loadParticipants)
        m_voice.loadParticipants(m_inbox->sortedIds());
}

// The workspace is switched before anything is selected.
void ConversationsModule::enterFriendsWorkspace()
{
    if (m_shell.setWorkspace)
        m_shell.setWorkspace(QStringLiteral("friends"));
    // A missing shell callback counts as nothing selected and no draft.
    const bool selected = m_shell.selectedConversationId && !m_shell.selectedConversationId().isEmpty();
    const bool draft = m_shell.draftContact && !m_shell.draftContact().isEmpty();
    // Only then is the first id in the inbox's sort order selected. With an empty inbox nothing is
    // selected.
    if (!selected && !draft) {
        const QStringList ids = m_inbox->sortedIds();
        if (!ids.isEmpty())
            selectConversation(ids.first());
    }
}

// The shell stores the id; workspaceChanged then runs the rule and updates the center.
void ConversationsModule::selectConversation(const QString &conversationId)
{
    if (m_shell.setSelectedConversationId)
        m_shell.setSelectedConversationId(conversationId);
    workspaceChanged();
}

// The workspace is set to friends before selecting, because showSelection closes the center in any
// other workspace. The summary is fetched after the selection, so the view does not wait on the
// request.
QCoro::Task<> ConversationsModule::openFromNotification(QString conversationId)
{
    if (m_shell.setWorkspace)
        m_shell.setWorkspace(QStringLiteral("friends"));
    selectConversation(conversationId);
    co_await refreshConversation(conversationId);
}

// Finds the servers a user shares with us, skipping servers whose member lists are not loaded. The
// break keeps each server to one entry. Example: the user is in A (loaded) and B (not loaded), so
// only A is returned.
QList<SharedServer> ConversationsModule::sharedServersOf(const QString &userId) const
{
    QList<SharedServer> shared;
    if (!m_servers)
        return shared;
    // Only servers whose member list is loaded count.
    for (const Server &server : m_servers->servers()) {
        if (!m_servers->membersLoaded(server.id))
            continue;
        for (const ServerMember &member : m_servers->members(server.id)) {
            if (member.userId == userId) {
                shared.append({server.id, server.name, server.iconUrl, server.memberCount});
                break;
            }
        }
    }
    return shared;
}

// With no friends store the list is empty. sharedServersOf fills each friend's shared servers.
QList<DirectContact> ConversationsModule::friendContacts() const
{
    if (!m_friends)
        return {};
    return contacts::fromFriends(m_friends->friends(),
                                 [this](const QString &userId) { return sharedServersOf(userId); });
}

// A contact for someone who need not be a friend, with shared servers computed the same way.
DirectContact ConversationsModule::contactFor(const QString &userId, const QString &username,
                                              const QString &displayName,
                                              const std::optional<QString> &avatarUrl,
                                              const QString &directConversationId) const
{
    return contacts::stranger(userId, username, displayName, avatarUrl, directConversationId,
                              [this](const QString &id) { return sharedServersOf(id); });
}

// A friend's contact wins over the passed contact. If the user matches more than one friend, the
// last match is kept.
void ConversationsModule::openDirectMessage(const DirectContact &contact)
{
    if (m_shell.setWorkspace)
        m_shell.setWorkspace(QStringLiteral("friends"));
    std::optional<DirectContact> friendContact;
    for (const DirectContact &c : friendContacts()) {
        if (c.userId == contact.userId)
            friendContact = c;
    }
    // The friend's direct conversation id takes precedence. Example: friend with an empty id,
    // passed contact with "c1", so "c1" is selected.
    const QString conversationId = friendContact && !friendContact->directConversationId.isEmpty()
                                       ? friendContact->directConversationId
                                       : contact.directConversationId;
    // With an existing conversation there is no draft; it is simply selected.
    if (!conversationId.isEmpty()) {
        selectConversation(conversationId);
        return;
    }
    // Otherwise a draft is built: the friend's contact, or a stranger contact with an empty
    // conversation id, which marks it as not yet existing.
    DirectContact draft = friendContact ? *friendContact
                                        : contactFor(contact.userId, contact.username, contact.displayName,
                                                     contact.avatarUrl, QString());
    if (m_shell.setDraftContact)
        m_shell.setDraftContact(draft.toMap());
    workspaceChanged();
}

// Maps that DirectContact::fromMap cannot parse are ignored.
void ConversationsModule::openDirectMessage(const QVariantMap &contact)
{
    if (const std::optional<DirectContact> parsed = DirectContact::fromMap(contact))
        openDirectMessage(*parsed);
}

// ---- selection

void ConversationsModule::applySelectionRule()
{
    // Setting the selection through the shell can call back into workspaceChanged. The flag makes
    // that nested run return at once, and the outer run shows the selection afterwards.
    if (m_applyingRule)
        return;
    m_applyingRule = true;
    const QString selected = m_shell.selectedConversationId ? m_shell.selectedConversationId() : QString();
    const QVariantMap draftMap = m_shell.draftContact ? m_shell.draftContact() : QVariantMap();
    const std::optional<DirectContact> draft = DirectContact::fromMap(draftMap);
    // selectionChange returns a new id only when the selection must move. nullopt keeps the
    // current selection.
    const std::optional<QString> change = conversations::selectionChange(
        m_inbox->sortedIds(), selected, draft.has_value(), draft ? draft->directConversationId : QString());
    if (change && m_shell.setSelectedConversationId)
        m_shell.setSelectedConversationId(*change);
    // The flag is cleared before showSelection, which does not run the rule again.
    m_applyingRule = false;
    showSelection();
}

void ConversationsModule::showSelection()
{
    const QString selected = m_shell.selectedConversationId ? m_shell.selectedConversationId() : QString();
    const std::optional<DirectContact> draft =
        DirectContact::fromMap(m_shell.draftContact ? m_shell.draftContact() : QVariantMap());
    // The conversation in view: the selected one, else the draft's existing one.
    const QString inView = !selected.isEmpty() ? selected : draft ? draft->directConversationId : QString();
    // The inbox highlights only the selected id, never the draft's conversation.
    m_inbox->setSelectedId(selected);
    // Away from the friends workspace the center is closed (its conversation is not on
    // screen); the selection stays and opens again on return.
    if (m_shell.workspace && m_shell.workspace() != QStringLiteral("friends"))
        m_center->close();
    else
        m_center->show(inView, inView.isEmpty() ? draft : std::nullopt);
    // The draft row and the center actions depend on the selection just shown.
    emit draftRowChanged();
    emit centerActionsChanged();
}

void ConversationsModule::workspaceChanged()
{
    applySelectionRule();
    emit selectedContactChanged();
}

// With no selection, the draft map is returned as the shell holds it.
QVariantMap ConversationsModule::selectedContact() const
{
    const QString selectedId = m_shell.selectedConversationId ? m_shell.selectedConversationId() : QString();
    if (selectedId.isEmpty())
        return m_shell.draftContact ? m_shell.draftContact() : QVariantMap();
    const Conversation *conversation = m_store->summary(selectedId);
    // Group conversations and conversations without a loaded summary have no single contact.
    if (!conversation || conversation->type != ConversationType::Direct)
        return {};
    const QString me = m_shell.currentUserId ? m_shell.currentUserId() : QString();
    // Returns the first member who is not us: their friend contact if they are a friend, else a
    // stranger contact carrying this conversation's id. If me is empty, the first member is used.
    for (const ConversationMember &member : conversation->members) {
        if (member.userId == me)
            continue;
        for (const DirectContact &contact : friendContacts()) {
            if (contact.userId == member.userId)
                return contact.toMap();
        }
        return contactFor(member.userId, member.username, member.displayName, member.avatarUrl,
                          conversation->id)
            .toMap();
    }
    return {};
}

// ---- inbox texts

QString ConversationsModule::inboxSubtitle() const
{
    // Example: 5 conversations, 2 with someone in the call, so count 5 and activeCount 2. Without
    // a voice store activeCount is 0.
    const int count = m_store->count();
    if (count == 0)
        return tr_(QStringLiteral("social.inbox.emptySubtitle"));
    int active = 0;
    if (m_voiceStore) {
        for (auto it = m_store->summaries().cbegin(); it != m_store->summaries().cend(); ++it)
            active += m_voiceStore->conversationParticipants(it.key()).isEmpty() ? 0 : 1;
    }
    return tr_(QStringLiteral("social.inbox.subtitle"),
               {{QStringLiteral("count"), count}, {QStringLiteral("activeCount"), active}});
}

// A row exists only when the draft parses and nothing is selected.
QVariantMap ConversationsModule::draftRow() const
{
    const QString selected = m_shell.selectedConversationId ? m_shell.selectedConversationId() : QString();
    const std::optional<DirectContact> draft =
        DirectContact::fromMap(m_shell.draftContact ? m_shell.draftContact() : QVariantMap());
    if (!draft || !selected.isEmpty())
        return {};
    QVariantMap row = draft->toMap();
    // The first character of the trimmed display name, upper-cased: "  ana" gives "A", an empty
    // name gives "".
    row.insert(QStringLiteral("avatarLetter"), draft->displayName.trimmed().left(1).toUpper());
    row.insert(QStringLiteral("label"), tr_(QStringLiteral("social.inbox.newDirectMessage")));
    return row;
}

QString ConversationsModule::draftLine() const
{
    const QVariantMap row = draftRow();
    if (row.isEmpty())
        return {};
    // Joins the label with the contact map's sharedServerLabel field.
    return row.value(QStringLiteral("label")).toString() + QStringLiteral(" • ") +
           row.value(QStringLiteral("sharedServerLabel")).toString();
}

// ---- group picker

bool ConversationsModule::canAddPeople() const
{
    // Works on the conversation the center shows, not on the shell's selection.
    const Conversation *c = m_store->summary(m_center->conversationId());
    if (!c)
        return false;
    // In a group only an owner may add people. In a direct conversation anyone may.
    if (c->type == ConversationType::Group) {
        bool owner = false;
        for (const ConversationMember &member : c->members)
            owner = owner || (member.userId == me() && member.isOwner);
        if (!owner)
            return false;
    }
    if (!m_friends)
        return false;
    // True when at least one friend is not yet a member. Example: members are us and B, friends
    // are B and C, so C makes it true.
    for (const Friend &person : m_friends->friends()) {
        const bool member =
            std::any_of(c->members.cbegin(), c->members.cend(),
                        [&person](const ConversationMember &m) { return m.userId == person.userId; });
        if (!member)
            return true;
    }
    return false;
}

QString ConversationsModule::pickerTitle() const
{
    // In AddMembers mode the direct-to-group text is used when the picker was opened on a direct
    // conversation. A closed picker has no title.
    switch (m_pickerMode) {
    case CreateGroup:
        return tr_(QStringLiteral("app.page.groupModal.title"));
    case AddMembers:
        return tr_(m_pickerWasDirect
                       ? QStringLiteral("social.conversationCenter.modal.directToGroupTitle")
                       : QStringLiteral("social.conversationCenter.modal.groupAddMembersTitle"));
    case PickerClosed:
        break;
    }
    return {};
}

QString ConversationsModule::pickerDescription() const
{
    switch (m_pickerMode) {
    case CreateGroup:
        return tr_(QStringLiteral("app.page.groupModal.description"));
    case AddMembers:
        return tr_(m_pickerWasDirect
                       ? QStringLiteral("social.conversationCenter.modal.directToGroupDescription")
                       : QStringLiteral("social.conversationCenter.modal.groupAddMembersDescription"));
    case PickerClosed:
        break;
    }
    return {};
}

QString ConversationsModule::pickerConfirm() const
{
    // While saving, the confirm text is the saving text in every mode.
    if (m_saving)
        return tr_(QStringLiteral("social.groupPicker.saving"));
    switch (m_pickerMode) {
    case CreateGroup:
        return tr_(QStringLiteral("app.page.groupModal.confirm"));
    case AddMembers:
        return tr_(m_pickerWasDirect
                       ? QStringLiteral("social.conversationCenter.modal.directToGroupConfirm")
                       : QStringLiteral("social.conversationCenter.modal.groupAddMembersConfirm"));
    case PickerClosed:
        break;
    }
    return {};
}

// Every friend is a candidate. The name and the direct flag are cleared from any earlier opening.
void ConversationsModule::openCreateGroup()
{
    m_picker->setContacts(friendContacts());
    m_pickerMode = CreateGroup;
    m_pickerWasDirect = false;
    m_pickerName.clear();
    emit pickerChanged();
}

void ConversationsModule::openAddPeople()
{
    // Uses the same checks as canAddPeople, so the picker never opens when it would have no one to
    // offer.
    const Conversation *c = m_store->summary(m_center->conversationId());
    if (!c || !canAddPeople())
        return;
    QSet<QString> members;
    for (const ConversationMember &member : c->members)
        members.insert(member.userId);
    QList<DirectContact> eligible = friendContacts();
    // Friends who are already members are removed from the candidates.
    eligible.removeIf([&members](const DirectContact &contact) { return members.contains(contact.userId); });
    m_picker->setContacts(eligible);
    m_pickerMode = AddMembers;
    m_pickerWasDirect = c->type == ConversationType::Direct;
    // Prefilled with the group's name, or empty for a direct conversation.
    m_pickerName = m_pickerWasDirect ? QString() : c->name.value_or(QString());
    emit pickerChanged();
}

void ConversationsModule::closePicker()
{
    // Closing is refused while a request runs. On success createGroup and addMembers close the
    // picker themselves.
    if (m_saving || m_pickerMode == PickerClosed)
        return;
    m_pickerMode = PickerClosed;
    emit pickerChanged();
}

void ConversationsModule::confirmPicker(const QString &name)
{
    // Ignored while saving or with nobody picked. A closed picker dispatches nothing.
    if (m_saving || m_picker->pickedCount() == 0)
        return;
    if (m_pickerMode == CreateGroup)
        createGroup(m_picker->picked(), name);
    else if (m_pickerMode == AddMembers)
        addMembers(m_picker->picked(), name);
}

void ConversationsModule::setSaving(bool saving)
{
    // Signals only on a real change. pickerChanged is emitted too because pickerConfirm depends on
    // m_saving.
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
    emit pickerChanged();
}

QCoro::Task<bool> ConversationsModule::createGroup(QStringList userIds, QString name)
{
    if (m_saving)
        co_return false;
    QPointer<ConversationsModule> self(this);
    setSaving(true);
    // The name is trimmed and cut to MaxNameLength. A blank name is sent as no name at all.
    // Example: "  Team  " becomes "Team".
    const QString trimmed = name.trimmed().left(conversations::MaxNameLength);
    // A named value: GCC 12 destroys a conditional temporary handed to a coroutine twice.
    std::optional<QString> sentName;
    if (!trimmed.isEmpty())
        sentName = trimmed;
    const ApiResult<Conversation> result =
        co_await m_api->conversations().createGroupConversation(userIds, sentName);
    if (!self)
        co_return false;
    // Cleared before branching so both outcomes unlock the picker. On failure the picker stays
    // open for another try.
    setSaving(false);
    if (!result) {
        if (m_shell.toastError)
            m_shell.toastError(i18n::errorText(result.error(), QStringLiteral("social.groupCreateFailed")));
        co_return false;
    }
    m_store->upsertConversationSummary(result.value());
    if (m_voice.refreshParticipants)
        m_voice.refreshParticipants(result->id);
    // Friends workspace first so that selecting opens the center.
    if (m_shell.setWorkspace)
        m_shell.setWorkspace(QStringLiteral("friends"));
    selectConversation(result->id);
    m_pickerMode = PickerClosed;
    emit pickerChanged();
    if (m_shell.toastSuccess)
        m_shell.toastSuccess(tr_(QStringLiteral("app.page.groupCreated")));
    co_return true;
}

QCoro::Task<bool> ConversationsModule::addMembers(QStringList userIds, QString name)
{
    // The target is the center's conversation at call time. wasDirect is read before the await
    // because the summary pointer is not used after the store may have changed.
    const QString conversationId = m_center->conversationId();
    const Conversation *c = m_store->summary(conversationId);
    if (m_saving || !c)
        co_return false;
    const bool wasDirect = c->type == ConversationType::Direct;
    QPointer<ConversationsModule> self(this);
    setSaving(true);
    const QString trimmed = name.trimmed().left(conversations::MaxNameLength);
    std::optional<QString> sentName;
    if (!trimmed.isEmpty())
        sentName = trimmed;
    const ApiResult<Conversation> result =
        co_await m_api->conversations().addMembers(conversationId, userIds, sentName);
    if (!self)
        co_return false;
    setSaving(false);
    if (!result) {
        if (m_shell.toastError)
            m_shell.toastError(i18n::errorText(result.error(), QStringLiteral("social.addMembersFailed")));
        co_return false;
    }
    m_store->upsertConversationSummary(result.value());
    // Selects the id the response carries.
    selectConversation(result->id);
    m_pickerMode = PickerClosed;
    emit pickerChanged();
    if (m_shell.toastSuccess)
        m_shell.toastSuccess(tr_(wasDirect ? QStringLiteral("social.conversationCenter.directUpgradedToGroup")
                                           : QStringLiteral("social.conversationCenter.membersAdded")));
    co_return true;
}

void ConversationsModule::openRename()
{
    // Opens only when the center allows renaming.
    if (!m_center->canRename())
        return;
    m_renameOpen = true;
    emit renameChanged();
}

void ConversationsModule::closeRename()
{
    if (m_saving || !m_renameOpen)
        return;
    m_renameOpen = false;
    emit renameChanged();
}

void ConversationsModule::confirmRename(const QString &name)
{
    // The task is not awaited. rename closes the dialog itself on success.
    rename(name);
}

QCoro::Task<bool> ConversationsModule::rename(QString name)
{
    // Unlike group creation, a name over MaxNameLength is rejected, not cut. Blank names, and
    // having no conversation in the center, also return false.
    const QString trimmed = name.trimmed();
    const QString conversationId = m_center->conversationId();
    if (m_saving || trimmed.isEmpty() || trimmed.size() > conversations::MaxNameLength ||
        conversationId.isEmpty())
        co_return false;
    QPointer<ConversationsModule> self(this);
    setSaving(true);
    const ApiResult<Conversation> result =
        co_await m_api->conversations().updateConversation(conversationId, trimmed);
    if (!self)
        co_return false;
    // On failure the dialog stays open.
    setSaving(false);
    if (!result) {
        if (m_shell.toastError)
            m_shell.toastError(i18n::errorText(result.error(), QStringLiteral("social.groupRenameFailed")));
        co_return false;
    }
    m_store->upsertConversationSummary(result.value());
    m_renameOpen = false;
    emit renameChanged();
    if (m_shell.toastSuccess)
        m_shell.toastSuccess(tr_(QStringLiteral("social.conversationCenter.groupRenamed")));
    co_return true;
}

// ---- hub events

QCoro::Task<> ConversationsModule::refreshConversation(QString conversationId)
{
    QPointer<ConversationsModule> self(this);
    const ApiResult<Conversation> result = co_await m_api->conversations().getConversation(conversationId);
    // The summary is stored only if the module still exists and the request succeeded. A failure
    // is silently dropped.
    if (self && result)
        m_store->upsertConversationSummary(result.value());
}

// Returns false when the conversation's list is not loaded, so the message is not counted as
// added. Otherwise the center decides.
bool ConversationsModule::appendConversationMessage(const Message &message)
{
    // Only lists that are loaded grow; a conversation opened later loads its page.
    if (!m_store->messageStore()->hasList(message.conversationId))
        return false;
    return m_center->addArrived(message);
}

void ConversationsModule::updateConversationMessage(const Message &message)
{
    // Forwarded to the store. The store's result is not passed on.
    m_store->updateMessage(message);
}

void ConversationsModule::deleteConversationMessage(const QString &conversationId, const QString &messageId)
{
    m_store->deleteMessage(conversationId, messageId);
}

void ConversationsModule::setConversationMessageReactions(const QString &conversationId,
                                                          const QString &messageId,
                                                          const QList<Reaction> &reactions)
{
    m_store->setConversationMessageReactions(conversationId, messageId, reactions);
}

// Copies the change's three profile fields into a patch applied for that user.
void ConversationsModule::updateConversationProfiles(const ProfileChange &change)
{
    AuthorProfilePatch patch;
    patch.displayName = change.displayName;
    patch.avatarUrl = change.avatarUrl;
    patch.username = change.username;
    m_store->updateUserProfile(change.userId, patch);
}

// Rebuilds every translated text after a language change: inbox rows, the center header, the
// typing line and the texts bound to the signals below.
void ConversationsModule::refreshTexts()
{
    m_inbox->refreshRows();
    m_center->refreshHeader();
    m_typing->refresh();
    emit inboxTextChanged();
    emit draftRowChanged();
    emit pickerChanged();
}

// The flags are set directly rather than through setSaving, so each signal is emitted once at the
// end. The shell's selection and draft are left as they are.
void ConversationsModule::reset()
{
    m_pickerMode = PickerClosed;
    m_renameOpen = false;
    m_saving = false;
    m_center->reset();
    m_store->reset();
    emit pickerChanged();
    emit renameChanged();
    emit savingChanged();
}
