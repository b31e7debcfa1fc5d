#pragma once

#include "api/ApiModule.h"
#include "attachments/StorageTransfer.h"

#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ThumbnailSource;

// What the attachment views do: save a file (row and viewer), fetch fresh access URLs
// for the viewer and the thumbnails, open confirmed links, and format sizes.
class AttachmentActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(bool desktop READ desktop NOTIFY routeChanged)
    Q_PROPERTY(int savingRevision READ savingRevision NOTIFY savingChanged)

public:
    struct Services
    {
        // A fresh, short-lived address of an attachment.
        std::function<ApiTask<QString>(QString channelId, QString messageId, QString attachmentId)> accessUrl;
        TransferRoute route;
        std::function<void(const QString &text)> toastSuccess;
        std::function<void(const QString &text)> toastError;
    };

    explicit AttachmentActions(Services services, QObject *parent = nullptr);
    ~AttachmentActions() override;

    bool desktop() const { return m_services.route.desktop != nullptr; }
    int savingRevision() const { return m_savingRevision; }
    const TransferRoute &route() const { return m_services.route; }
    void setRoute(TransferRoute route)
    {
        m_services.route = std::move(route);
        emit routeChanged();
    }
    ThumbnailSource *thumbnails() const { return m_thumbnails.get(); }

    Q_INVOKABLE bool isSaving(const QString &attachmentId) const { return m_saving.contains(attachmentId); }
    Q_INVOKABLE void save(const QString &channelId, const QString &messageId, const QString &attachmentId,
                          const QString &fileName);
    QCoro::Task<> runSave(QString channelId, QString messageId, QString attachmentId, QString fileName);
    // Asks for a fresh access URL; accessUrlReady follows with it, or with an empty
    // address when it failed (silently: the view keeps the stored address).
    Q_INVOKABLE void requestAccessUrl(const QString &requestKey, const QString &channelId,
                                      const QString &messageId, const QString &attachmentId);
    Q_INVOKABLE QString thumbnailSource(const QString &channelId, const QString &messageId,
                                        const QString &attachmentId, const QString &storedUrl) const;
    Q_INVOKABLE QString formatSize(qint64 bytes) const;
    QCoro::Task<std::optional<QString>> openExternalLink(QString url);

signals:
    void routeChanged();
    void savingChanged();
    void accessUrlReady(const QString &requestKey, const QString &url);

private:
    QCoro::Task<> runAccessUrl(QString requestKey, QString channelId, QString messageId,
                               QString attachmentId);
    void fetchThumbnail(const QString &channelId, const QString &messageId, const QString &attachmentId,
                        const QString &storedUrl, std::function<void(QByteArray)> done);

    Services m_services;
    QSet<QString> m_saving;
    int m_savingRevision = 0;
    std::unique_ptr<ThumbnailSource> m_thumbnails;
};
