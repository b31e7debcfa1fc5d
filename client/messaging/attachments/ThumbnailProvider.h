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

// Decoded thumbnails by source and size, shared with the decoding threads.
struct ThumbnailCache
{
    QMutex mutex;
    QCache<QString, QImage> images{48 * 1024 * 1024}; // cost: bytes
};

// The GUI-thread side of the thumbnails: it fetches the bytes with the client's network
// and owns the decoded thumbnails. The provider reaches both through guarded pointers:
// Qt 6.4's pixmap reader keeps an asynchronous provider alive past its engine, and such
// a provider then answers empty images and holds no thumbnails.
class ThumbnailSource : public QObject
{
    Q_OBJECT

public:
    explicit ThumbnailSource(ThumbnailFetch fetch, QObject *parent = nullptr)
        : QObject(parent), m_fetch(std::move(fetch)), m_cache(std::make_shared<ThumbnailCache>())
    {
    }
    std::weak_ptr<ThumbnailCache> cache() const { return m_cache; }
    void fetch(const QString &channelId, const QString &messageId, const QString &attachmentId,
               const QString &storedUrl, std::function<void(QByteArray)> done) const
    {
        m_fetch(channelId, messageId, attachmentId, storedUrl, std::move(done));
    }

private:
    ThumbnailFetch m_fetch;
    std::shared_ptr<ThumbnailCache> m_cache;
};

// Thumbnails of message attachments as "image://attachments/<channel>/<message>/<attachment>/<stored url>"
// (the stored url in base64url). The bytes are fetched on the GUI thread and decoded,
// scaled to the requested size, on a worker thread; the source keeps decoded thumbnails
// (up to 48 MiB), so a row scrolled back into view shows its thumbnail without a new download.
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
