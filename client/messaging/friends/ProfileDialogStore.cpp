/*
 * Holds the state of the single open profile dialog and drives its requests through coroutines.
 * openProfile() bumps a generation counter and starts the summary and note loads. Each coroutine
 * keeps a QPointer to the store and the generation it started with, and it drops its result if the
 * store is gone or the generation moved on, so a late answer never lands on another profile. The
 * note is edited through setNoteText() and saved by saveNoteNow(), which lets only one save run at
 * a time; close() saves first and then resets. The message button finds or opens a direct
 * conversation through the friends module and closes the dialog when one opens.
 */
#include "friends/ProfileDialogStore.h"

#include "api/ApiClient.h"
#include "api/UserApi.h"
#include "friends/FriendsModule.h"
#include "i18n/Localisation.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace {

// An absent optional becomes an invalid QVariant, so the map holds no value rather than an empty
// string.
QVariant nullable(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

ProfileDialogStore::ProfileDialogStore(ApiClient *api, FriendsModule *module, QObject *parent)
    : QObject(parent), m_api(api), m_module(module),
      m_servers(
          std::make_unique<KeyedListModel>(QList<QByteArray>{"serverId", "name", "iconUrl", "memberCount"})),
      m_friends(std::make_unique<KeyedListModel>(
          QList<QByteArray>{"userId", "username", "displayName", "avatarUrl"}))
{
}

ProfileDialogStore::~ProfileDialogStore() = default;

QVariantMap ProfileDialogStore::summaryMap() const
{
    // An empty map while loading or closed.
    if (!m_summary)
        return {};
    const ProfileSummary &s = *m_summary;
    return {{QStringLiteral("userId"), s.userId},
            {QStringLiteral("username"), s.username},
            {QStringLiteral("displayName"), s.displayName},
            {QStringLiteral("avatarUrl"), nullable(s.avatarUrl)},
            {QStringLiteral("status"), toWire(s.status)},
            {QStringLiteral("isCurrentUser"), s.isCurrentUser},
            {QStringLiteral("isBot"), s.isBot},
            {QStringLiteral("isFriend"), s.isFriend},
            {QStringLiteral("friendsSince"), nullable(s.friendsSince)},
            {QStringLiteral("directConversationId"), nullable(s.directConversationId)}};
}

void ProfileDialogStore::openProfile(const QString &userId, const QString &serverId)
{
    // An empty id closes the dialog, which saves the note first.
    if (userId.isEmpty()) {
        closeProfile();
        return;
    }
    // Reopening the same user in the same server keeps the loaded data and starts no request.
    if (userId == m_userId && serverId == m_serverId)
        return;
    // Bumping the generation first makes any load, note load or close still running for the
    // previous profile drop its result.
    ++m_generation;
    m_userId = userId;
    m_serverId = serverId;
    m_summary.reset();
    m_servers->setRows({});
    m_friends->setRows({});
    m_noteText.clear();
    m_savedNote.clear();
    m_noteLoading = true;
    emit profileChanged();
    emit summaryChanged();
    emit noteChanged();
    // Both loads start here and run side by side; each call returns at its first co_await.
    load(userId, m_generation);
    loadNote(userId, m_generation);
}

QCoro::Task<> ProfileDialogStore::load(QString userId, quint64 generation)
{
    QPointer<ProfileDialogStore> self(this);
    const ApiResult<ProfileSummary> result = co_await m_api->users().getProfileSummary(userId);
    // reset() also bumps the generation, so this check drops results that arrive after the dialog
    // closed.
    if (!self || generation != m_generation)
        co_return;
    if (!result) {
        if (m_module && m_module->hooks().error)
            m_module->hooks().error(i18n::translate(QStringLiteral("profile.toast.loadFailed")));
        // A failed summary closes the dialog without saving the note.
        reset();
        emit loadFailed();
        co_return;
    }
    m_summary = result.value();
    QList<QVariantMap> servers;
    for (const MutualServer &server : std::as_const(m_summary->mutualServers))
        servers.append({{QStringLiteral("serverId"), server.serverId},
                        {QStringLiteral("name"), server.name},
                        {QStringLiteral("iconUrl"), nullable(server.iconUrl)},
                        {QStringLiteral("memberCount"), server.memberCount}});
    m_servers->setRows(servers);
    QList<QVariantMap> friends;
    for (const UserRef &person : std::as_const(m_summary->mutualFriends))
        friends.append({{QStringLiteral("userId"), person.userId},
                        {QStringLiteral("username"), person.username},
                        {QStringLiteral("displayName"), person.displayName},
                        {QStringLiteral("avatarUrl"), nullable(person.avatarUrl)}});
    m_friends->setRows(friends);
    emit summaryChanged();
}

QCoro::Task<> ProfileDialogStore::loadNote(QString userId, quint64 generation)
{
    QPointer<ProfileDialogStore> self(this);
    const ApiResult<QString> result = co_await m_api->users().getNote(userId);
    if (!self || generation != m_generation)
        co_return;
    m_noteLoading = false;
    // A failed load leaves the note empty. Text typed meanwhile is kept.
    if (result && m_noteText.isEmpty()) {
        m_noteText = result.value();
        m_savedNote = result.value();
    }
    emit noteChanged();
}

void ProfileDialogStore::setNoteText(const QString &text)
{
    // Cuts to 512 UTF-16 code units; e.g. pasting 600 characters keeps the first 512.
    const QString limited = text.left(noteMaximumLength);
    if (limited == m_noteText)
        return;
    m_noteText = limited;
    emit noteChanged();
}

void ProfileDialogStore::saveNote()
{
    saveNoteNow();
}

QCoro::Task<> ProfileDialogStore::saveNoteNow()
{
    QPointer<ProfileDialogStore> self(this);
    // A second caller waits for the running save and then returns without sending its own text,
    // even if the text changed meanwhile.
    if (m_noteSaving) {
        co_await qCoro(this, &ProfileDialogStore::noteSaveFinished);
        co_return;
    }
    // Nothing to send when closed or when the text equals the last loaded or saved note.
    if (!isOpen() || m_noteText == m_savedNote)
        co_return;
    m_noteSaving = true;
    emit noteChanged();
    // Copied before the await because the dialog may switch profile while the request runs.
    const QString userId = m_userId;
    const quint64 generation = m_generation;
    // The trimmed text is sent, and the server's answer replaces both the text and the saved note,
    // so trimmed whitespace disappears from the field.
    const ApiResult<QString> result = co_await m_api->users().saveNote(userId, m_noteText.trimmed());
    if (!self)
        co_return;
    m_noteSaving = false;
    // Only the profile that started the save takes its answer; after a switch, only a failure
    // still shows the toast.
    if (generation == m_generation) {
        if (result) {
            m_savedNote = result.value();
            m_noteText = result.value();
        } else {
            // A failed save puts the field back to the last saved note.
            m_noteText = m_savedNote;
            if (m_module && m_module->hooks().error)
                m_module->hooks().error(i18n::translate(QStringLiteral("profile.toast.noteSaveFailed")));
        }
    } else if (!result && m_module && m_module->hooks().error) {
        m_module->hooks().error(i18n::translate(QStringLiteral("profile.toast.noteSaveFailed")));
    }
    emit noteChanged();
    // Wakes every caller waiting in saveNoteNow() or close().
    emit noteSaveFinished();
}

void ProfileDialogStore::closeProfile()
{
    close();
}

QCoro::Task<> ProfileDialogStore::close()
{
    QPointer<ProfileDialogStore> self(this);
    // Remembered before the save so that a profile opened while the save runs is not closed.
    const quint64 generation = m_generation;
    co_await saveNoteNow();
    if (self && generation == m_generation)
        reset();
}

void ProfileDialogStore::reset()
{
    // Already closed: no state to clear and no signals.
    if (!isOpen() && !m_summary)
        return;
    ++m_generation;
    m_userId.clear();
    m_serverId.clear();
    m_summary.reset();
    m_servers->setRows({});
    m_friends->setRows({});
    m_noteText.clear();
    m_savedNote.clear();
    m_noteLoading = false;
    m_messageOpening = false;
    emit profileChanged();
    emit summaryChanged();
    emit noteChanged();
    emit messageOpeningChanged();
}

void ProfileDialogStore::openMessage()
{
    // Own profile, bots and presses while one is opening do nothing; message() relies on m_summary
    // being set here.
    if (!m_messageOpening && m_summary && !m_summary->isCurrentUser && !m_summary->isBot)
        message();
}

QCoro::Task<> ProfileDialogStore::message()
{
    QPointer<ProfileDialogStore> self(this);
    const quint64 generation = m_generation;
    const QString userId = m_userId;
    // Lookup order: the summary's conversation, then the friends list, then the hook; an empty
    // result lets openConversation create one.
    QString known = m_summary->directConversationId.value_or(QString());
    if (known.isEmpty() && m_module) {
        if (const Friend *f = m_module->store()->findFriend(userId))
            known = f->directConversationId.value_or(QString());
        if (known.isEmpty() && m_module->hooks().knownDirectConversation)
            known = m_module->hooks().knownDirectConversation(userId);
    }
    m_messageOpening = true;
    emit messageOpeningChanged();
    // Without a module no conversation opens, and the dialog stays open after the flag is cleared.
    const QString conversationId = m_module ? co_await m_module->openConversation(userId, known) : QString();
    if (!self || generation != m_generation)
        co_return;
    m_messageOpening = false;
    emit messageOpeningChanged();
    if (conversationId.isEmpty())
        co_return;
    // Recorded so that the summary shows the conversation; close() then saves the note and resets.
    m_summary->directConversationId = conversationId;
    emit summaryChanged();
    co_await close();
}
