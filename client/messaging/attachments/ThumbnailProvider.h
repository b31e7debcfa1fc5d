#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>

#include <functional>
#include <memory>

// Where a thumbnail's bytes come from: a fresh access URL of the attachment, else its
// stored address. Runs on the GUI thread; `done` gets the bytes (empty: nothing loaded).
using ThumbnailFetch =
    std::function<void(const QString &channelId, const QString &messageId, const QString &attachmentId,
                       const QString &storedUrl, std::function<void(QByteArray)> done)>;

// The GUI-thread side of the thumbnails: it fetches the bytes with the client's network.
// The provider reaches it through a guarded pointer, so a provider that outlives the
// client generation answers empty images.
class ThumbnailSource : public QObject
{
    Q_OBJECT

public:
    explicit ThumbnailSource(ThumbnailFetch fetch, QObject *parent = nullptr)
        : QObject(parent), m_fetch(std::move(fetch))
    {
    }
    void fetch(const QString &channelId, const QString &messageId, const QString &attachmentId,
               const QString &storedUrl, std::function<void(QByteArray)> done) const
    {
        m_fetch(channelId, messageId, attachmentId, storedUrl, std::move(done));
    }

private:
    ThumbnailFetch m_fetch;
};

// Thumbnails of message attachments as "image://attachments/<channel>/<message>/<attachment>/<stored url>"
// (the stored url in base64url). The bytes are fetched on the GUI thread and decoded,
// scaled to the requested size, on a worker thread; decoded thumbnails are kept (up to
// 48 MiB), so a row scrolled back into view shows its thumbnail without a new download.
class ThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    explicit ThumbnailProvider(ThumbnailSource *source);
    ~ThumbnailProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The source of a thumbnail for QML.
    static QString sourceFor(const QString &channelId, const QString &messageId, const QString &attachmentId,
                             const QString &storedUrl);
    // Decodes image bytes scaled down to fit `bound` (an empty bound keeps the size).
    static QImage decode(const QByteArray &bytes, const QSize &bound);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
