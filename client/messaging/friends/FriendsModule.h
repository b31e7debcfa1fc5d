#pragma once

#include "api/ApiResult.h"
#include "friends/FriendsStore.h"
#include "friends/ProfileDialogStore.h"
#include "realtime/RealtimeSinks.h"
#include "records/Conversation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ApiClient;

// A person to open a direct message with, as the social panel and the menus know them.
struct DirectMessageTarget
{
    QString userId;
    QString username;
    QString displayName;
    std::optional<QString> avatarUrl;
    PresenceStatus status = PresenceStatus::Offline;
    std::optional<QString> directConversationId; // the friend's, when known
};

// What the friends module asks of the client around it. Unset hooks do nothing.
struct FriendsHooks
{
    std::function<void(const QString &text)> success, error, info; // toasts
    // The conversations' openDirectMessage: the existing conversation, or a draft with the person.
    std::function<void(const DirectMessageTarget &target)> openDirectMessage;
    // Inserts or replaces the conversation, switches to the friends workspace (clearing the
    // viewed screen share) and selects it.
    std::function<void(const Conversation &conversation)> showConversation;
    // The id of an existing direct conversation with that user in the conversation list, or
    // empty.
    std::function<QString(const QString &userId)> knownDirectConversation;
    // The signed-in user's record changed on the service (fields of a partial User).
    std::function<void(const QJsonObject &partial)> ownUserChanged;
    std::function<QString()> currentUserId;
};

// Friends, requests and blocks of one signed-in client, composed in one object: the store,
// the profile dialog, the refreshes of the overview, the user search and every action that
// makes or ends a relationship. It is the friends store's sink for the hub's events.
class FriendsModule : public QObject, public FriendsEventSink
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(FriendsStore *store READ store CONSTANT)
    Q_PROPERTY(ProfileDialogStore *profile READ profile CONSTANT)
    // Buttons whose action runs: "send:" + user id, "accept:" / "reject:" / "cancel:" +
    // friendship id, "remove:" + user id, "block:" / "message:" + user id.
    Q_PROPERTY(QVariantMap busy READ busy NOTIFY busyKeysChanged)
    Q_PROPERTY(bool directMessagesSaving READ directMessagesSaving NOTIFY directMessagesSavingChanged)

public:
    static constexpr int searchDelayMs = 240;
    static constexpr int searchMinimumLength = 2;

    explicit FriendsModule(ApiClient *api, QObject *parent = nullptr);
    ~FriendsModule() override;

    FriendsStore *store() const { return m_store.get(); }
    ProfileDialogStore *profile() const { return m_profile.get(); }
    // The running keys, each mapped to true.
    QVariantMap busy() const;
    bool directMessagesSaving() const { return m_directMessagesSaving; }
    void setHooks(FriendsHooks hooks);
    const FriendsHooks &hooks() const { return m_hooks; }

    // Back to the initial state (sign-out).
    void reset();

    // The page refresh: loading on, GET /friends, the overview applied (an empty one on
    // failure), loading off; the applied overview is handed back.
    QCoro::Task<FriendsOverview> refreshPage();
    // The quiet refresh of the hub's events: the overview applied only when it arrived.
    QCoro::Task<> reloadFriends() override;
    void updateFriendStatus(const QString &userId, PresenceStatus status) override;
    void removeFriendEntry(const QString &userId) override;
    void updateUserProfile(const ProfileChange &change) override;

    // ---- user search (social panel)
    // The field's text; the search runs 240 ms after the last change (2 characters or more).
    Q_INVOKABLE void setSearchText(const QString &text);
    // The effective query: the trimmed text.
    QString effectiveQuery() const { return m_store->searchQuery().trimmed(); }
    Q_INVOKABLE bool searchTooShort() const { return effectiveQuery().size() < searchMinimumLength; }
    // Runs the search for the current query now (after request actions).
    QCoro::Task<> searchNow();

    // ---- request actions (social panel); each marks its own busy key
    Q_INVOKABLE void sendRequest(const QString &userId);
    Q_INVOKABLE void acceptRequest(const QString &friendshipId, const QString &userId);
    Q_INVOKABLE void rejectRequest(const QString &friendshipId);
    Q_INVOKABLE void cancelRequest(const QString &friendshipId);
    Q_INVOKABLE void removeFriend(const QString &userId);
    // "Open" / "Start message" of a search result or the selected person.
    Q_INVOKABLE void openDirectMessageWith(const QString &userId);

    // ---- blocks
    // The page operation (member menu, conversation views): app.page.blocked / unblocked.
    QCoro::Task<bool> setBlocked(QString userId, QString displayName, bool block);
    Q_INVOKABLE void setBlockedFromPage(const QString &userId, const QString &displayName, bool block);
    // The message-author menu's entry: moderation.toast.userBlocked / userUnblocked.
    Q_INVOKABLE void setBlockedFromMenu(const QString &userId, const QString &displayName, bool block);
    // The settings screen's unblock button: settings.toast.unblockSuccess / unblockFailed.
    Q_INVOKABLE void unblockFromSettings(const QString &userId);

    // ---- the message-author menu's send message: the friend's conversation, else a new one
    Q_INVOKABLE void sendMessageFromMenu(const QString &userId);
    // Whether the menus offer their send-message and block entries for that person.
    Q_INVOKABLE bool offersSocialEntries(const QString &userId, bool isBot) const;

    // ---- settings: the direct-messages switch; `allowed` is the current value
    Q_INVOKABLE void toggleDirectMessages(bool allowed);

    // The conversation with that person: the known one, else POST /conversations/direct;
    // shown through the hook. Empty on failure (the toast is shown).
    QCoro::Task<QString> openConversation(QString userId, QString knownConversationId);

signals:
    void busyKeysChanged();
    void directMessagesSavingChanged();

private:
    QCoro::Task<> runSearch(QString query);
    QCoro::Task<> requestAction(QString busyKey, std::function<QCoro::Task<ApiResult<void>>()> call,
                                QString successKey, bool successIsInfo, QString failureKey, bool searchAgain,
                                std::function<void()> after = {});
    QCoro::Task<> blockFromMenu(QString userId, QString displayName, bool block);
    QCoro::Task<> unblockSettings(QString userId);
    QCoro::Task<> saveDirectMessages(bool allow);
    QCoro::Task<> messageFromMenu(QString userId);
    bool markBusy(const QString &key);
    void clearBusy(const QString &key);
    void toast(const std::function<void(const QString &)> &kind, const QString &text) const;
    DirectMessageTarget targetFor(const QString &userId) const;

    ApiClient *m_api;
    std::unique_ptr<FriendsStore> m_store;
    std::unique_ptr<ProfileDialogStore> m_profile;
    FriendsHooks m_hooks;
    QTimer m_searchTimer;
    quint64 m_searchGeneration = 0;
    QSet<QString> m_busy;
    bool m_directMessagesSaving = false;
};
