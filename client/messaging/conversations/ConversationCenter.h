#pragma once

#include "conversations/DirectContact.h"
#include "records/Message.h"
#include "timeline/TimelineModel.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class ApiClient;
struct ApiError;
class ConversationStore;
class NotificationStore;
class RealtimeClient;
struct Conversation;

// What the center asks of the workspace around it.
struct ConversationCenterServices
{
    std::function<QString()> currentUserId;
    std::function<void(const QString &text)> toastError;
    // Selects a conversation (the draft is cleared by it).
    std::function<void(const QString &conversationId)> select;
    // Reloads the friends overview and waits for it (block states, new direct lines).
    std::function<QCoro::Task<>()> refreshFriends;
    // Reloads the people in the conversation's call.
    std::function<void(const QString &conversationId)> refreshVoiceParticipants;
};

// The conversation center: the open conversation (or a draft direct conversation with a
// person who has none yet), its loading, older pages, the composer with its typing notices,
// and the texts of its header. The view always follows new messages.
class ConversationCenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversations module")
    Q_PROPERTY(QString conversationId READ conversationId NOTIFY viewChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY viewChanged)
    Q_PROPERTY(bool isDraft READ isDraft NOTIFY viewChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY headerChanged)
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY headerChanged)
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
    Q_PROPERTY(QString kicker READ kicker NOTIFY headerChanged)
    Q_PROPERTY(QString avatarLabel READ avatarLabel NOTIFY headerChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY headerChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY headerChanged)
    Q_PROPERTY(QString leadText READ leadText NOTIFY headerChanged)
    Q_PROPERTY(QString leadLabel READ leadLabel NOTIFY headerChanged)
    Q_PROPERTY(QString lastMessageAtText READ lastMessageAtText NOTIFY headerChanged)
    Q_PROPERTY(QStringList memberPills READ memberPills NOTIFY headerChanged)
    Q_PROPERTY(QString sharedServerLabel READ sharedServerLabel NOTIFY headerChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY headerChanged)
    Q_PROPERTY(bool canRename READ canRename NOTIFY headerChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY sendingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(TimelineModel *rows READ rows CONSTANT)

public:
    ConversationCenter(ConversationStore *store, ApiClient *api, RealtimeClient *realtime,
                       NotificationStore *notifications, ConversationCenterServices services,
                       QObject *parent = nullptr);
    ~ConversationCenter() override;

    // ---- the view
    QString conversationId() const { return m_conversationId; }
    std::optional<DirectContact> draft() const { return m_draft; }
    bool empty() const { return m_conversationId.isEmpty() && !m_draft; }
    bool isDraft() const { return m_conversationId.isEmpty() && m_draft.has_value(); }
    // Shows a conversation (empty: none) or, without one, the draft with a person. Joins the
    // conversation's hub group (leaving the previous one) and loads it.
    void show(const QString &conversationId, const std::optional<DirectContact> &draft);
    // The center closes: the hub group is left and no conversation is active.
    void close();

    // ---- header texts
    bool hasSummary() const;
    bool isGroup() const;
    QString title() const;
    QString subtitle() const;
    QString kicker() const;
    QString avatarLabel() const;
    // The other person's picture (empty: none, or a group).
    QString avatarUrl() const;
    QString summaryText() const;
    QString leadText() const;
    QString leadLabel() const;
    QString lastMessageAtText() const;
    QStringList memberPills() const;
    QString sharedServerLabel() const;
    QString placeholder() const;
    bool canRename() const;

    // ---- composer
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool sending() const { return m_sendingCount > 0; }
    bool canSend() const { return !sending() && !m_text.trimmed().isEmpty(); }
    QCoro::Task<> send();
    Q_INVOKABLE void sendText();

    // ---- timeline
    bool loading() const;
    bool hasMore() const;
    TimelineModel *rows() const { return m_rows.get(); }
    QCoro::Task<> load(QString conversationId);
    QCoro::Task<> loadOlder();
    Q_INVOKABLE void requestOlder();

    // Adds a message that arrived (a send's answer, a hub event) to its conversation's list.
    // One that arrives while the conversation's page loads is added again after the page
    // replaced the list, so that a page served before it does not lose it.
    bool addArrived(const Message &message);

    // The texts of the header depend on the language, the summary and the friends.
    void refreshHeader() { emit headerChanged(); }
    void reset();

signals:
    void viewChanged();
    void headerChanged();
    void textChanged();
    void sendingChanged();
    void stateChanged();
    // The view should show the newest row without animation (the next frame).
    void scrollToBottomRequested();

private:
    const Conversation *summary() const;
    QString me() const;
    QString t(const QString &key, const QVariantMap &params = {}) const;
    void follow();
    void sendTypingNotice();
    void failSend(const ApiError &error, const QString &content);

    ConversationStore *m_store;
    ApiClient *m_api;
    QPointer<RealtimeClient> m_realtime;
    QPointer<NotificationStore> m_notifications;
    ConversationCenterServices m_services;
    std::unique_ptr<TimelineModel> m_rows;
    QString m_conversationId;
    QString m_joined; // the conversation whose hub group this center joined
    std::optional<DirectContact> m_draft;
    QString m_text;
    int m_sendingCount = 0;
    bool m_prepending = false;
    bool m_followScheduled = false;
    QElapsedTimer m_lastTyping;
    QHash<QString, QList<Message>> m_arrivedWhileLoading; // conversation id -> messages
};
