#pragma once

#include "attachments/AttachmentActions.h"
#include "attachments/AttachmentUpload.h"
#include "attachments/DropTracker.h"
#include "composer/Composer.h"
#include "composer/ComposerTransport.h"
#include "composer/MessageEditor.h"
#include "composer/TypingLine.h"
#include "timeline/MessageStore.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ApiClient;
class Clock;
class ConnectionStore;
class MentionDirectory;
class NotificationsModule;
class RealtimeClient;
class ServersModule;
class TimelineEvents;

// Messaging of one signed-in client: the channel message store, the open channel's
// timeline and its rows, wired to the hub, the unread counts and the servers.
class MessagingModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(MessageStore *store READ store CONSTANT)
    Q_PROPERTY(TimelineController *timeline READ timeline CONSTANT)
    Q_PROPERTY(TimelineModel *rows READ rows CONSTANT)
    Q_PROPERTY(Composer *composer READ composer CONSTANT)
    Q_PROPERTY(MessageEditor *editor READ editor CONSTANT)
    Q_PROPERTY(TypingLine *typing READ typing CONSTANT)
    Q_PROPERTY(AttachmentActions *attachmentActions READ attachmentActions CONSTANT)
    Q_PROPERTY(DropTracker *drops READ drops CONSTANT)

public:
    // `translate` resolves dictionary keys (the fallback labels of mentions); `transport`
    // null: the service through `api`. `realtime`, `servers` and `clock` may be null.
    MessagingModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                    ServersModule *servers, std::function<QString(const QString &key)> translate,
                    Clock *clock = nullptr, std::unique_ptr<MessageTransport> transport = nullptr,
                    QObject *parent = nullptr,
                    std::unique_ptr<ComposerTransport> composerTransport = nullptr);
    ~MessagingModule() override;

    MessageStore *store() const { return m_store.get(); }
    TimelineController *timeline() const { return m_timeline.get(); }
    TimelineModel *rows() const { return m_rows.get(); }
    TimelineEvents *events() const { return m_events.get(); }
    Composer *composer() const { return m_composer.get(); }
    MessageEditor *editor() const { return m_editor.get(); }
    TypingLine *typing() const { return m_typing.get(); }
    AttachmentActions *attachmentActions() const { return m_attachmentActions.get(); }
    DropTracker *drops() const { return m_drops.get(); }

    // Where files travel: through the desktop host's commands when present, else over
    // `route.network` (set by the client before the first send).
    void setTransferRoute(TransferRoute route);
    // Success toasts (a saved file).
    void setSuccessToast(std::function<void(const QString &text)> toast)
    {
        m_successToast = std::move(toast);
    }
    // Replaces the upload-session call (tests).
    void setUploadTransport(std::unique_ptr<AttachmentUploadTransport> transport);

    // Where failed sends and edits show their text (an error toast).
    void setErrorToast(std::function<void(const QString &text)> toast) { m_errorToast = std::move(toast); }
    // Whether the chat panel can show (the server workspace is on screen). A hidden panel
    // closes its channel (hub group left, no timeline on screen); one that comes back opens
    // it again with an empty draft.
    void setChatPanelShown(bool shown);
    // The typing map the typing line reads.
    void setConnection(ConnectionStore *connection);

    // The language changed: rows read the fallback labels of mentions again.
    void refreshTexts();
    // Back to the initial state (sign-out).
    void reset();

private:
    void followActiveChannel();
    void followCommands();
    void rebuildDirectory();
    void scheduleDirectory();
    MentionResolver draftResolver() const;
    TimelineRowContext rowContext() const;

    QPointer<ServersModule> m_servers;
    std::function<QString(const QString &)> m_translate;
    std::unique_ptr<MessageTransport> m_transport;
    std::unique_ptr<MessageStore> m_store;
    std::unique_ptr<TimelineController> m_timeline;
    std::unique_ptr<TimelineModel> m_rows;
    std::unique_ptr<TimelineEvents> m_events;
    std::unique_ptr<ComposerTransport> m_composerTransport;
    std::function<void(const QString &)> m_errorToast;
    std::function<void(const QString &)> m_successToast;
    TransferRoute m_route;
    std::unique_ptr<AttachmentUploadTransport> m_uploadTransport;
    std::unique_ptr<AttachmentActions> m_attachmentActions;
    std::unique_ptr<DropTracker> m_drops;
    std::shared_ptr<const MentionDirectory> m_directory;
    bool m_directoryScheduled = false;
    bool m_chatPanelShown = true;
    std::unique_ptr<Composer> m_composer;
    std::unique_ptr<MessageEditor> m_editor;
    std::unique_ptr<TypingLine> m_typing;
};
