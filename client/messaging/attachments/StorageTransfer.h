#pragma once

#include "attachments/HostCommands.h"
#include "records/Message.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// A file to store: its name and media type, and its bytes in memory or on disk.
struct StorageFile
{
    QString fileName;
    QString mediaType;
    QString path; // read when the upload starts; empty: `bytes` holds the file
    QByteArray bytes;
};

// Where the transfers go: through the desktop host's commands when it is present, else
// straight over the network (`openUrl` then stands for the browser).
struct TransferRoute
{
    HostCommands *desktop = nullptr;
    QNetworkAccessManager *network = nullptr;
    std::function<bool(const QUrl &)> openUrl; // null: the system's default handler
};

// Stores one file in object storage with the session's presigned form. No value: stored;
// else the failure text (every upload of the client shows it through its own fallback).
QCoro::Task<std::optional<QString>> presignedUpload(TransferRoute route, UploadSession session,
                                                    StorageFile file);

// The result of saving a file: saved (with the chosen path inside the desktop host),
// cancelled, or failed with the failure's text.
struct SaveResult
{
    bool saved = false;
    bool cancelled = false;
    std::optional<QString> path;
    QString failure;
};
QCoro::Task<SaveResult> saveAttachment(TransferRoute route, QString url, QString fileName);

// Opens a link the user confirmed: inside the desktop host through `open_external_url`,
// else in the system browser. No value: opened; else the failure text.
QCoro::Task<std::optional<QString>> openExternalLink(TransferRoute route, QString url);
