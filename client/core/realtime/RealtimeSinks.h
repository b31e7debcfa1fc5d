#pragma once

// What the hub's event dispatch asks of the stores that own the data. Each store's module
// implements its interface and attaches it to the dispatch; the dispatch reads payloads and
// decides what runs, the sinks only change their store.

#include "records/Message.h"
#include "records/Server.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A user's changed profile as UserProfileUpdated carries it; unset fields stay as they are.
struct ProfileChange
{
    QString userId;
    std::optional<QString> displayName;
    std::optional<std::optional<QString>> avatarUrl; // set: replace (null clears)
    std::optional<QString> username;

    // The set fields as a partial user object ({displayName, avatarUrl, username}).
    QJsonObject patch() const;
};

// The signed-in session: the own user record and the end of the session.
class SessionEventSink
{
public:
    virtual ~SessionEventSink() = default;
    // Merges the fields into the signed-in user and stores it again.
    virtual void updateOwnUser(const QJsonObject &partial) = 0;
    // The account lost its access: the session ends and the client starts afresh.
    virtual void endSession() = 0;
};

// Loaded channel messages.
class MessageEventSink
{
public:
    virtual ~MessageEventSink() = default;
    // False when a message with that id is already in its channel's list.
    virtual bool appendMessage(const Message &message) = 0;
    virtual void updateMessage(const Message &message) = 0;
    virtual void deleteMessage(const QString &channelId, const QString &messageId) = 0;
    virtual void setMessageReactions(const QString &channelId, const QString &messageId,
                                     const QList<Reaction> &reactions) = 0;
    // Authors, reply references and pending reply targets of that user.
    virtual void updateAuthorProfile(const ProfileChange &change) = 0;
};

// The servers, their structure and their member entries.
class ServerEventSink
{
public:
    virtual ~ServerEventSink() = default;
    // The whole snapshot of a stored server again, repairing the active selection after it;
    // a failed load keeps what is stored.
    virtual QCoro::Task<> reloadServer(QString serverId) = 0;
    // Leaves voice, channel and server groups that belong to the server and removes it.
    virtual QCoro::Task<> dropServer(QString serverId) = 0;
    // These patch the user's entries in every server (members and directory).
    virtual void setMemberStatus(const QString &userId, PresenceStatus status) = 0;
    virtual void setMemberProfile(const ProfileChange &change) = 0;
    // These patch one member's entries in one server.
    virtual void setMemberMute(const QString &serverId, const QString &userId, bool isMuted) = 0;
    virtual void setMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted) = 0;
    virtual void setMemberTimeout(const QString &serverId, const QString &userId,
                                  const std::optional<QString> &timedOutUntil) = 0;
};

// Who is typing where; the scope is a channel or a conversation id. The entry holds
// `userId`, `username`, `displayName` and the scope's id field.
class TypingSink
{
public:
    virtual ~TypingSink() = default;
    virtual void typingStarted(const QString &scopeId, const QJsonObject &entry) = 0;
};

// The friends store: the overview (reload friends) and the entries of one person.
class FriendsEventSink
{
public:
    virtual ~FriendsEventSink() = default;
    virtual QCoro::Task<> reloadFriends() = 0;
    virtual void updateFriendStatus(const QString &userId, PresenceStatus status) = 0;
    // Drops the friend at once (a reload follows).
    virtual void removeFriendEntry(const QString &userId) = 0;
    // The person's entries in every list take the set fields.
    virtual void updateUserProfile(const ProfileChange &change) = 0;
};

// Conversation summaries (refresh conversation) and the loaded conversation messages.
class ConversationEventSink
{
public:
    virtual ~ConversationEventSink() = default;
    virtual QCoro::Task<> refreshConversation(QString conversationId) = 0;
    // False when a message with that id is already in its conversation's list.
    virtual bool appendConversationMessage(const Message &message) = 0;
    virtual void updateConversationMessage(const Message &message) = 0;
    virtual void deleteConversationMessage(const QString &conversationId, const QString &messageId) = 0;
    virtual void setConversationMessageReactions(const QString &conversationId, const QString &messageId,
                                                 const QList<Reaction> &reactions) = 0;
    // Members, last messages, authors and reply references of that user.
    virtual void updateConversationProfiles(const ProfileChange &change) = 0;
};
