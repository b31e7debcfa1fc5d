#pragma once

#include "composer/TypingLine.h"
#include "conversations/ContactPickerModel.h"
#include "conversations/ConversationCenter.h"
#include "conversations/ConversationStore.h"
#include "conversations/DirectContact.h"
#include "conversations/InboxModel.h"
#include "conversations/InviteCards.h"
#include "realtime/RealtimeSinks.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ApiClient;
class ConnectionStore;
class FriendsStore;
class NotificationStore;
class RealtimeClient;
class ServerStore;
class VoiceStore;

// The workspace around the conversations: which workspace shows and what is selected in the
// friends workspace (WorkspaceStore), and the toasts.
struct ConversationsShell
{
    std::function<QString()> workspace;
    std::function<void(const QString &workspace)> setWorkspace;
    std::function<QString()> selectedConversationId;
    std::function<void(const QString &conversationId)> setSelectedConversationId;
    std::function<QVariantMap()> draftContact; // selectedDirectContact; empty: none
    std::function<void(const QVariantMap &contact)> setDraftContact;
    std::function<void(const QString &text)> toastSuccess, toastError;
    std::function<QString()> currentUserId;
};

// The voice side of the center; the voice session fills it in. Until then the call buttons
// stay disabled.
struct ConversationVoice
{
    std::function<QCoro::Task<bool>(QString conversationId)> join;
    std::function<QCoro::Task<bool>()> leave;
    std::function<QCoro::Task<bool>(QString conversationId)> ping;
    std::function<void(const QString &conversationId)> refreshParticipants;
    // The people in each conversation's call, loaded together at start.
    std::function<void(const QStringList &conversationIds)> loadParticipants;
};

// Direct and group conversations of one signed-in client, composed in one object: the
// store, the inbox, the center, the group picker, the invite cards, the hub events, and the
// page operations other places call (open a direct message, select, create a group).
class ConversationsModule : public QObject, public ConversationEventSink
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(ConversationStore *store READ store CONSTANT)
    Q_PROPERTY(InboxModel *inbox READ inbox CONSTANT)
    Q_PROPERTY(ConversationCenter *center READ center CONSTANT)
    Q_PROPERTY(ContactPickerModel *picker READ picker CONSTANT)
    Q_PROPERTY(InviteCards *invites READ invites CONSTANT)
    Q_PROPERTY(TypingLine *typing READ typing CONSTANT)
    Q_PROPERTY(QString inboxSubtitle READ inboxSubtitle NOTIFY inboxTextChanged)
    Q_PROPERTY(bool hasDraftRow READ hasDraftRow NOTIFY draftRowChanged)
    Q_PROPERTY(QString draftName READ draftName NOTIFY draftRowChanged)
    Q_PROPERTY(QString draftAvatarUrl READ draftAvatarUrl NOTIFY draftRowChanged)
    Q_PROPERTY(QString draftLine READ draftLine NOTIFY draftRowChanged)
    Q_PROPERTY(bool canAddPeople READ canAddPeople NOTIFY centerActionsChanged)
    Q_PROPERTY(bool voiceAvailable READ voiceAvailable CONSTANT)
    Q_PROPERTY(PickerMode pickerMode READ pickerMode NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerTitle READ pickerTitle NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerDescription READ pickerDescription NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerConfirm READ pickerConfirm NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerName READ pickerName NOTIFY pickerChanged)
    Q_PROPERTY(bool renameOpen READ renameOpen NOTIFY renameChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    // The person the workspace shows: the draft contact, or the other member of the selected
    // direct conversation, as a contact map (empty: none).
    Q_PROPERTY(QVariantMap selectedContact READ selectedContact NOTIFY selectedContactChanged)

public:
    enum PickerMode
    {
        PickerClosed,
        CreateGroup,
        AddMembers
    };
    Q_ENUM(PickerMode)

    // `friends`, `servers`, `notifications`, `voiceStore` and `realtime` may be null.
    ConversationsModule(ApiClient *api, RealtimeClient *realtime, NotificationStore *notifications,
                        FriendsStore *friends, ServerStore *servers, VoiceStore *voiceStore,
                        ConversationsShell shell, QObject *parent = nullptr);
    ~ConversationsModule() override;

    ConversationStore *store() const { return m_store.get(); }
    InboxModel *inbox() const { return m_inbox.get(); }
    ConversationCenter *center() const { return m_center.get(); }
    ContactPickerModel *picker() const { return m_picker.get(); }
    InviteCards *invites() const { return m_invites.get(); }
    // Who types in the open conversation.
    TypingLine *typing() const { return m_typing.get(); }
    void setConnection(ConnectionStore *connection);

    // The friends page refresh (GET /friends into the friends store), awaited after a first
    // message to someone new and run after a refused send. Unset: nothing is refreshed.
    void setFriendsRefresh(std::function<QCoro::Task<>()> refresh) { m_friendsRefresh = std::move(refresh); }
    void setVoice(ConversationVoice voice) { m_voice = std::move(voice); }
    bool voiceAvailable() const { return bool(m_voice.join); }

    // ---- page operations
    // Loads every conversation (start of the main layout); a failed request leaves none.
    QCoro::Task<> loadAll();
    // The home button: the friends workspace, with the newest conversation when nothing is
    // selected and no draft is set.
    Q_INVOKABLE void enterFriendsWorkspace();
    // A person to write to: their existing direct conversation, or a draft.
    void openDirectMessage(const DirectContact &contact);
    Q_INVOKABLE void openDirectMessage(const QVariantMap &contact);
    Q_INVOKABLE void selectConversation(const QString &conversationId);
    // From a notification: the friends workspace with that conversation, its summary fetched.
    QCoro::Task<> openFromNotification(QString conversationId);
    // Every friend as a contact (presence, then name).
    QList<DirectContact> friendContacts() const;
    DirectContact contactFor(const QString &userId, const QString &username, const QString &displayName,
                             const std::optional<QString> &avatarUrl,
                             const QString &directConversationId) const;

    // ---- group picker and rename
    PickerMode pickerMode() const { return m_pickerMode; }
    QString pickerTitle() const;
    QString pickerDescription() const;
    QString pickerConfirm() const;
    QString pickerName() const { return m_pickerName; }
    bool canAddPeople() const;
    Q_INVOKABLE void openCreateGroup();
    Q_INVOKABLE void openAddPeople();
    Q_INVOKABLE void closePicker();
    // Confirms the picker with the picked people and the name.
    Q_INVOKABLE void confirmPicker(const QString &name);
    QCoro::Task<bool> createGroup(QStringList userIds, QString name);
    QCoro::Task<bool> addMembers(QStringList userIds, QString name);
    bool renameOpen() const { return m_renameOpen; }
    Q_INVOKABLE void openRename();
    Q_INVOKABLE void closeRename();
    Q_INVOKABLE void confirmRename(const QString &name);
    QCoro::Task<bool> rename(QString name);
    bool saving() const { return m_saving; }

    // ---- inbox
    QString inboxSubtitle() const;
    // The draft row shown first while a draft is set and nothing is selected (empty: none).
    QVariantMap draftRow() const;
    bool hasDraftRow() const { return !draftRow().isEmpty(); }
    QString draftName() const { return draftRow().value(QStringLiteral("displayName")).toString(); }
    QString draftAvatarUrl() const { return draftRow().value(QStringLiteral("avatarUrl")).toString(); }
    // social.inbox.newDirectMessage and the shared servers.
    QString draftLine() const;

    // The workspace's selection or draft changed: the selection rule runs and the center
    // follows. The shell calls it on every change of WorkspaceStore.
    void workspaceChanged();
    QVariantMap selectedContact() const;
    // The language changed.
    void refreshTexts();
    void reset();

    // ---- hub events
    QCoro::Task<> refreshConversation(QString conversationId) override;
    bool appendConversationMessage(const Message &message) override;
    void updateConversationMessage(const Message &message) override;
    void deleteConversationMessage(const QString &conversationId, const QString &messageId) override;
    void setConversationMessageReactions(const QString &conversationId, const QString &messageId,
                                         const QList<Reaction> &reactions) override;
    void updateConversationProfiles(const ProfileChange &change) override;

signals:
    void inboxTextChanged();
    void draftRowChanged();
    void centerActionsChanged();
    void pickerChanged();
    void renameChanged();
    void savingChanged();
    void selectedContactChanged();

private:
    void applySelectionRule();
    void showSelection();
    void setSaving(bool saving);
    QString me() const;
    QList<SharedServer> sharedServersOf(const QString &userId) const;
    QCoro::Task<> refreshFriends();

    ApiClient *m_api;
    QPointer<RealtimeClient> m_realtime;
    QPointer<NotificationStore> m_notifications;
    QPointer<FriendsStore> m_friends;
    QPointer<ServerStore> m_servers;
    QPointer<VoiceStore> m_voiceStore;
    ConversationsShell m_shell;
    ConversationVoice m_voice;
    std::function<QCoro::Task<>()> m_friendsRefresh;
    std::unique_ptr<ConversationStore> m_store;
    std::unique_ptr<InboxModel> m_inbox;
    std::unique_ptr<ConversationCenter> m_center;
    std::unique_ptr<ContactPickerModel> m_picker;
    std::unique_ptr<InviteCards> m_invites;
    std::unique_ptr<TypingLine> m_typing;
    PickerMode m_pickerMode = PickerClosed;
    QString m_pickerName;
    bool m_pickerWasDirect = false;
    bool m_renameOpen = false;
    bool m_saving = false;
    bool m_applyingRule = false;
};
