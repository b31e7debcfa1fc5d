#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

class HostBridge;

// The answer of a desktop command: a failure text, or success with an optional text.
struct CommandOutcome
{
    std::optional<QString> failure; // the host's Turkish text when the command failed
    std::optional<QString> value;   // the command's text result (a saved path), if any
    bool ok() const { return !failure.has_value(); }
};

// The desktop host's commands for links, downloads and uploads, as the client calls them.
// Absent (a null pointer) when the client runs without the host: the callers then take
// their plain path.
class HostCommands
{
public:
    virtual ~HostCommands() = default;
    // `upload_presigned_post`: succeeds once storage accepted the form.
    virtual QCoro::Task<CommandOutcome> uploadPresignedPost(QString url,
                                                            QList<std::pair<QString, QString>> fields,
                                                            QString fileName, QByteArray bytes) = 0;
    // `download_attachment_to_path`: the saved path, or no value when the user cancelled.
    virtual QCoro::Task<CommandOutcome> downloadAttachmentToPath(QString url, QString fileName) = 0;
    // `open_external_url`.
    virtual QCoro::Task<CommandOutcome> openExternalUrl(QString url) = 0;
};

// The commands through the host's bridge.
class BridgeHostCommands : public HostCommands
{
public:
    explicit BridgeHostCommands(HostBridge *bridge);
    QCoro::Task<CommandOutcome> uploadPresignedPost(QString url, QList<std::pair<QString, QString>> fields,
                                                    QString fileName, QByteArray bytes) override;
    QCoro::Task<CommandOutcome> downloadAttachmentToPath(QString url, QString fileName) override;
    QCoro::Task<CommandOutcome> openExternalUrl(QString url) override;

private:
    QPointer<HostBridge> m_bridge;
};
