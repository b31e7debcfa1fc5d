#pragma once

#include "composer/ComposerTransport.h"
#include "composer/DraftField.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

class MessageStore;

// The in-place editor of an own message in the open channel: its draft is decoded from
// the message's content when the edit starts and again whenever that content changes
// (a MessageUpdated event); saving unchanged content sends nothing.
class MessageEditor : public DraftField
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString messageId READ messageId NOTIFY editingChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    MessageEditor(MessageStore *store, ComposerTransport *transport,
                  std::function<MentionResolver()> resolver,
                  std::function<void(const QString &text)> toastError, QObject *parent = nullptr);

    QString messageId() const { return m_messageId; }
    QString channelId() const { return m_channelId; }
    bool saving() const { return m_saving; }

    // Starts editing a loaded message of the channel; another edit in progress ends.
    Q_INVOKABLE void start(const QString &channelId, const QString &messageId);
    Q_INVOKABLE void save();
    // Leaves edit mode without a request.
    Q_INVOKABLE void cancel() override;
    QCoro::Task<> runSave();

signals:
    void editingChanged();
    void savingChanged();

protected:
    void submit() override { save(); }
    bool isEditor() const override { return true; }

private:
    void followRow(const QString &channelId, int row);
    void stop();
    void rebuild(const QString &content);

    QPointer<MessageStore> m_store;
    ComposerTransport *m_transport;
    std::function<MentionResolver()> m_resolver;
    std::function<void(const QString &)> m_toastError;
    QString m_channelId;
    QString m_messageId;
    QString m_content; // the message's content as last seen
    bool m_saving = false;
};
