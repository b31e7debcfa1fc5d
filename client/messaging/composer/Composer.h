#pragma once

#include "attachments/AttachmentList.h"
#include "composer/ComposerTransport.h"
#include "composer/DraftField.h"
#include "composer/SlashCommands.h"
#include "records/Message.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class Clock;
class MessageStore;
class TypingThrottle;

// What the composer needs around it.
struct ComposerServices
{
    std::function<void(const QString &text)> toastError;
    // Sends a typing notice for the channel (the hub drops it while disconnected).
    std::function<void(const QString &channelId)> sendTyping;
    // The upload step of a send: stores the send's files not yet uploaded (marking each
    // entry's progress in the list it is given), yielding the message's attachments in
    // list order.
    std::function<QCoro::Task<ApiResult<QList<OutgoingAttachment>>>(QString channelId, AttachmentList *list)>
        uploadAttachments;
    // Labels of tokens when a draft is rebuilt from content.
    std::function<MentionResolver()> resolver;
    Clock *clock = nullptr; // null: the system clock
};

// The chat panel's composer: the draft with its mention and slash lists, the command bar,
// the reply bar, the typing signal and the send (message or command). It lives as long as
// the chat panel; the draft survives a switch to another channel of the same server. A send
// keeps the channel, text, reply target and files it started with, whatever the panel shows
// when it ends.
class Composer : public DraftField
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelChanged)
    Q_PROPERTY(QString channelName READ channelName NOTIFY channelChanged)
    Q_PROPERTY(int sendingCount READ sendingCount NOTIFY sendingChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(CommandSuggestionModel *commands READ commandModel CONSTANT)
    Q_PROPERTY(bool commandListOpen READ commandListOpen NOTIFY commandListChanged)
    Q_PROPERTY(int activeCommand READ activeCommand NOTIFY commandListChanged)
    Q_PROPERTY(bool hasCommand READ hasCommand NOTIFY commandBarChanged)
    Q_PROPERTY(QString commandBotName READ commandBotName NOTIFY commandBarChanged)
    Q_PROPERTY(QString commandSyntax READ commandSyntax NOTIFY commandBarChanged)
    Q_PROPERTY(QString commandDescription READ commandDescription NOTIFY commandBarChanged)
    Q_PROPERTY(bool hasReply READ hasReply NOTIFY replyChanged)
    Q_PROPERTY(QString replyAuthor READ replyAuthor NOTIFY replyChanged)
    Q_PROPERTY(QString replyPreview READ replyPreview NOTIFY replyChanged)
    Q_PROPERTY(AttachmentList *attachments READ attachments CONSTANT)

public:
    Composer(MessageStore *store, ComposerTransport *transport, ComposerServices services,
             QObject *parent = nullptr);
    ~Composer() override;

    QString channelId() const { return m_channelId; }
    QString channelName() const { return m_channelName; }
    int sendingCount() const { return m_sendingCount; }
    bool sending() const { return m_sendingCount > 0; }
    bool canSend() const;
    CommandSuggestionModel *commandModel() const { return m_commandModel.get(); }
    bool commandListOpen() const { return !m_commandItems.isEmpty(); }
    int activeCommand() const { return m_activeCommand; }
    bool hasCommand() const { return m_resolved.has_value(); }
    QString commandBotName() const { return m_resolved ? m_resolved->botDisplayName : QString(); }
    QString commandSyntax() const { return m_resolved ? m_resolved->syntax() : QString(); }
    QString commandDescription() const { return m_resolved ? m_resolved->description : QString(); }
    QString selectedCommandId() const { return m_selectedCommandId; }
    bool hasReply() const;
    QString replyAuthor() const;
    // The reply target's text for the bar: its deleted text, else its content with mentions
    // as labels, else its file name or file count; blanks collapsed, at most 80 characters.
    QString replyPreview() const;
    // The files picked for the next message; a successful send removes the ones it sent.
    AttachmentList *attachments() const { return m_attachments.get(); }

    // The open channel of the chat panel (empty: the panel closed). Another server, or a
    // closed panel, starts an empty draft; another channel of the same server keeps it,
    // except a draft on its way out, which leaves with its send. A channel whose send
    // failed while another one was shown gets that draft back.
    void setChannel(const QString &serverId, const QString &channelId, const QString &channelName);
    void setCommands(const QList<ServerCommand> &commands);

    void edit(const QString &text, int caret) override;
    bool handleKey(int key, int modifiers) override;
    Q_INVOKABLE void applyCommand(int index);
    Q_INVOKABLE void send();
    Q_INVOKABLE void clearReply();
    // The whole send; returns when it ended (tests await it).
    QCoro::Task<> runSend();

signals:
    void channelChanged();
    void sendingChanged();
    void canSendChanged();
    void commandListChanged();
    void commandBarChanged();
    void replyChanged();

protected:
    void submit() override { send(); }
    void afterChange() override;

private:
    // A send that failed after the panel moved on: restored when its channel opens again.
    struct FailedSend
    {
        QString content;
        QList<AttachmentDraft> files;
        std::optional<Message> reply;
    };

    void refreshCommands();
    void setSending(int count);
    void rebuild(const QString &content);
    void succeeded(const QString &channelId, const std::optional<Message> &reply, const QStringList &fileIds);
    void failed(const QString &channelId, FailedSend send);
    void restore(FailedSend send);

    QPointer<MessageStore> m_store;
    ComposerTransport *m_transport;
    ComposerServices m_services;
    std::unique_ptr<TypingThrottle> m_typing;
    std::unique_ptr<CommandSuggestionModel> m_commandModel;
    QString m_serverId;
    QString m_channelId;
    QString m_channelName;
    int m_sendingCount = 0;
    QList<ServerCommand> m_commands;
    QList<ServerCommand> m_commandItems;
    int m_activeCommand = 0;
    QString m_selectedCommandId;
    std::optional<ServerCommand> m_resolved;
    std::unique_ptr<AttachmentList> m_attachments;
    QHash<QString, FailedSend> m_failed; // by channel id
    bool m_canSend = false;
};
