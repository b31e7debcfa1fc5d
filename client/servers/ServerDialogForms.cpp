/*
 * Backs the server dialogs with QML-facing form objects that hold field state, decide whether
 * submission is allowed and run the matching ServerActions coroutine. Each form is given a
 * ServersModule and then started or reset for one item. On submit, a form raises a busy flag,
 * awaits the action and emits done on success so the dialog can close. Signals are split into
 * setup, field and state changes. stateChanged accompanies every change that can alter canSubmit,
 * such as busy, error, name, invite, tab or confirmation.
 */
#include "servers/ServerDialogForms.h"

#include "servers/ServerStore.h"
#include "servers/ServersModule.h"

#include <limits>

// --- CreateOrJoinForm

CreateOrJoinForm::CreateOrJoinForm(QObject *parent) : QObject(parent) {}

void CreateOrJoinForm::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    m_module = module;
    emit moduleChanged();
}

// Switching tabs clears the previous tab's error.
void CreateOrJoinForm::setTab(Tab tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    emit tabChanged();
    setError({});
    emit stateChanged();
}

void CreateOrJoinForm::setName(const QString &name)
{
    // The name is cut to NameMax characters before comparing, so typing past the limit changes
    // nothing. The invite text, by contrast, is kept whole.
    const QString cut = name.left(NameMax);
    if (cut == m_name)
        return;
    m_name = cut;
    emit fieldsChanged();
    emit stateChanged();
}

void CreateOrJoinForm::setInvite(const QString &invite)
{
    if (invite == m_invite)
        return;
    m_invite = invite;
    emit fieldsChanged();
    emit stateChanged();
}

bool CreateOrJoinForm::canSubmit() const
{
    if (m_busy)
        return false;
    // Only the field of the current tab has to be non-blank.
    return !(m_tab == CreateTab ? m_name : m_invite).trimmed().isEmpty();
}

void CreateOrJoinForm::reset()
{
    setTab(CreateTab);
    setName({});
    setInvite({});
    setError({});
}

void CreateOrJoinForm::submit()
{
    // Fire-and-forget entry point for QML; the outcome arrives through the error state and the
    // done signal.
    submitAsync();
}

QCoro::Task<bool> CreateOrJoinForm::submitAsync()
{
    if (!canSubmit() || !m_module)
        co_return false;
    QPointer<CreateOrJoinForm> self(this);
    ServerActions *actions = m_module->actions();
    // The old error is cleared and busy is raised before awaiting, so canSubmit refuses a second
    // submit meanwhile.
    setError({});
    setBusy(true);
    std::optional<QString> failure;
    if (m_tab == CreateTab)
        failure = co_await actions->createServer(m_name);
    else
        failure = co_await actions->joinServer(m_invite);
    // If the form was destroyed while waiting, no member is touched.
    if (!self)
        co_return !failure;
    setBusy(false);
    if (failure) {
        setError(*failure);
        co_return false;
    }
    emit done();
    co_return true;
}

void CreateOrJoinForm::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit stateChanged();
}

void CreateOrJoinForm::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit stateChanged();
}

// --- ChannelItemForm

ChannelItemForm::ChannelItemForm(QObject *parent) : QObject(parent) {}

void ChannelItemForm::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    m_module = module;
    emit moduleChanged();
    // categoryName reads the module's store, so setupChanged is emitted along with the module
    // change.
    emit setupChanged();
}

void ChannelItemForm::startCreate(const QString &serverId, ItemKind kind, const QString &categoryId,
                                  const QString &targetCategoryId, int targetIndex)
{
    InsertTarget target;
    // An empty target category leaves the target's default scope. A negative index becomes the
    // largest int; for example, -1 gives INT_MAX.
    if (!targetCategoryId.isEmpty()) {
        target.scope = InsertTarget::Category;
        target.categoryId = targetCategoryId;
    }
    target.index = targetIndex < 0 ? std::numeric_limits<int>::max() : targetIndex;
    startCreate(serverId, kind, categoryId.isEmpty() ? std::nullopt : std::optional<QString>(categoryId),
                target);
}

void ChannelItemForm::startCreate(const QString &serverId, ItemKind kind,
                                  const std::optional<QString> &categoryId, InsertTarget target)
{
    m_mode = Create;
    m_kind = kind;
    m_serverId = serverId;
    m_itemId.clear();
    // The parent category id is kept only for channels; a category form always gets none.
    m_categoryId = kind == ChannelItem ? categoryId : std::nullopt;
    m_target = std::move(target);
    m_name.clear();
    m_topic.clear();
    m_channelKind = TextChannel;
    emit setupChanged();
    emit fieldsChanged();
    emit stateChanged();
}

// Reads the item from the store. When the item is missing, this returns false and leaves every
// field of the form as it was.
bool ChannelItemForm::startEdit(const QString &serverId, ItemKind kind, const QString &itemId)
{
    if (!m_module)
        return false;
    const ServerStore *store = m_module->store();
    QString name, topic;
    std::optional<QString> categoryId;
    ChannelKind channelKind = TextChannel;
    if (kind == ChannelItem) {
        const Channel *channel = store->channel(serverId, itemId);
        if (!channel)
            return false;
        name = channel->name;
        topic = channel->topic.value_or(QString());
        categoryId = channel->categoryId;
        channelKind = channel->type == ChannelType::Voice ? VoiceChannel : TextChannel;
    } else {
        bool found = false;
        for (const ChannelCategory &category : store->categories(serverId)) {
            if (category.id == itemId) {
                name = category.name;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    m_mode = Edit;
    m_kind = kind;
    m_serverId = serverId;
    m_itemId = itemId;
    m_categoryId = categoryId;
    m_target = {};
    m_name = name;
    // The loaded topic is cut to TopicMax to match what setTopic allows, while the name is taken
    // whole.
    m_topic = topic.left(TopicMax);
    m_channelKind = channelKind;
    emit setupChanged();
    emit fieldsChanged();
    emit stateChanged();
    return true;
}

QString ChannelItemForm::categoryName() const
{
    if (!m_module || !m_categoryId)
        return {};
    for (const ChannelCategory &category : m_module->store()->categories(m_serverId)) {
        if (category.id == *m_categoryId)
            return category.name;
    }
    return {};
}

void ChannelItemForm::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit fieldsChanged();
    emit stateChanged();
}

void ChannelItemForm::setTopic(const QString &topic)
{
    const QString cut = topic.left(TopicMax);
    if (cut == m_topic)
        return;
    m_topic = cut;
    // The topic does not affect canSubmit, so no stateChanged is emitted.
    emit fieldsChanged();
}

QString ChannelItemForm::topicCounter() const
{
    // Counts the trimmed length, so "  ab " counts as 2.
    return QStringLiteral("%1/%2").arg(m_topic.trimmed().size()).arg(TopicMax);
}

void ChannelItemForm::setChannelKind(ChannelKind kind)
{
    if (kind == m_channelKind)
        return;
    m_channelKind = kind;
    emit fieldsChanged();
}

bool ChannelItemForm::canSubmit() const
{
    // A server id and a non-blank name are enough, since nothing compares the fields against the
    // values loaded by startEdit.
    return !m_busy && !m_serverId.isEmpty() && !m_name.trimmed().isEmpty();
}

void ChannelItemForm::submit()
{
    submitAsync();
}

QCoro::Task<bool> ChannelItemForm::submitAsync()
{
    if (!canSubmit() || !m_module)
        co_return false;
    QPointer<ChannelItemForm> self(this);
    ServerActions *actions = m_module->actions();
    setBusy(true);
    const QString name = m_name.trimmed();
    // The channel type is used only when creating; updates send just the name and topic.
    const ChannelType channelType = m_channelKind == VoiceChannel ? ChannelType::Voice : ChannelType::Text;
    bool ok = false;
    if (m_mode == Create) {
        if (m_kind == CategoryItem)
            ok = co_await actions->createCategory(m_serverId, name, m_target);
        else
            ok = co_await actions->createChannel(m_serverId, name, m_topic, channelType, m_categoryId,
                                                 m_target);
    } else {
        if (m_kind == CategoryItem)
            ok = co_await actions->updateCategory(m_serverId, m_itemId, name);
        else
            ok = co_await actions->updateChannel(m_serverId, m_itemId, name, m_topic);
    }
    if (!self)
        co_return ok;
    setBusy(false);
    if (ok)
        emit done();
    co_return ok;
}

void ChannelItemForm::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit stateChanged();
}

// --- DeleteItemForm

DeleteItemForm::DeleteItemForm(QObject *parent) : QObject(parent) {}

void DeleteItemForm::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    m_module = module;
    emit moduleChanged();
}

// The name shown in the dialog comes from the store. With no matching item, start returns false
// and the form keeps its previous target.
bool DeleteItemForm::start(const QString &serverId, ChannelItemForm::ItemKind kind, const QString &itemId)
{
    if (!m_module)
        return false;
    const ServerStore *store = m_module->store();
    std::optional<QString> name;
    if (kind == ChannelItemForm::ChannelItem) {
        if (const Channel *channel = store->channel(serverId, itemId))
            name = channel->name;
    } else {
        for (const ChannelCategory &category : store->categories(serverId)) {
            if (category.id == itemId)
                name = category.name;
        }
    }
    if (!name)
        return false;
    m_kind = kind;
    m_serverId = serverId;
    m_itemId = itemId;
    m_name = *name;
    emit setupChanged();
    return true;
}

void DeleteItemForm::submit()
{
    submitAsync();
}

QCoro::Task<bool> DeleteItemForm::submitAsync()
{
    // While busy, or before any item was started, nothing is sent.
    if (m_busy || !m_module || m_itemId.isEmpty())
        co_return false;
    QPointer<DeleteItemForm> self(this);
    ServerActions *actions = m_module->actions();
    m_busy = true;
    emit stateChanged();
    bool ok = false;
    if (m_kind == ChannelItemForm::CategoryItem)
        ok = co_await actions->deleteCategory(m_serverId, m_itemId);
    else
        ok = co_await actions->deleteChannel(m_serverId, m_itemId);
    if (!self)
        co_return ok;
    m_busy = false;
    emit stateChanged();
    if (ok)
        emit done();
    co_return ok;
}

// --- ServerExitForm

ServerExitForm::ServerExitForm(QObject *parent) : QObject(parent) {}

bool ServerExitForm::confirms(const QString &typed, const QString &serverName)
{
    // Compares the trimmed input exactly and case-sensitively. An empty server name never
    // confirms, so such a server never passes the delete check.
    return !serverName.isEmpty() && typed.trimmed() == serverName;
}

void ServerExitForm::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    m_module = module;
    emit moduleChanged();
}

bool ServerExitForm::start(const QString &serverId, bool deleteIt, ServerActions::ExitOrigin origin)
{
    if (!m_module)
        return false;
    const Server *server = m_module->store()->server(serverId);
    if (!server)
        return false;
    m_serverId = serverId;
    m_serverName = server->name;
    m_delete = deleteIt;
    m_origin = origin;
    emit setupChanged();
    // Each start clears any confirmation typed in an earlier dialog.
    setConfirmation({});
    emit stateChanged();
    return true;
}

void ServerExitForm::setConfirmation(const QString &text)
{
    if (text == m_confirmation)
        return;
    m_confirmation = text;
    emit confirmationChanged();
    emit stateChanged();
}

bool ServerExitForm::canSubmit() const
{
    if (m_busy || m_serverId.isEmpty())
        return false;
    // Leaving needs no typed confirmation; only deletion does.
    return !m_delete || confirms(m_confirmation, m_serverName);
}

void ServerExitForm::submit()
{
    submitAsync();
}

QCoro::Task<bool> ServerExitForm::submitAsync()
{
    if (!canSubmit() || !m_module)
        co_return false;
    QPointer<ServerExitForm> self(this);
    ServerActions *actions = m_module->actions();
    m_busy = true;
    emit stateChanged();
    const bool ok = co_await actions->exitServer(m_serverId, m_delete, m_origin);
    if (!self)
        co_return ok;
    m_busy = false;
    emit stateChanged();
    if (ok)
        emit done();
    co_return ok;
}
