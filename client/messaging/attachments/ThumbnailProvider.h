#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

// Where a thumbnail's bytes come from: a fresh access URL of the attachment, else its
// stored address. Runs on the GUI thread; `done` gets the bytes (empty: nothing loaded).
using ThumbnailFetch =
    std::function<void(const QString &channelId, const QString &messageId, const QString &attachmentId,
                       const QString &storedUrl, std::function<void(QByteArray)> done)>;

// Decoded thumbnails by source and size, shared with the reader and decoding threads.
// A thumbnail is kept at the size it is shown (the box of 248x150 holds ~145 KiB at a
// device pixel ratio of 1), so the budget holds a long channel's worth: about 1,100 at
// 1x, 280 at 2x; the encoded bytes are dropped once decoded.
struct ThumbnailCache
{
    static constexpr qsizetype kBudgetBytes = 160 * 1024 * 1024;

    QMutex mutex;
    QCache<QString, QImage> images{kBudgetBytes}; // cost: bytes
    // Thumbnails on their way (fetched or being decoded), with everyone waiting for them:
    // one fetch and one decode per key however many rows ask meanwhile.
    QHash<QString, std::vector<std::function<void(const QImage &)>>> waiting;
};

// The GUI-thread side of the thumbnails: it fetches the bytes with the client's network
// and owns the decoded thumbnails. The provider reaches both through guarded pointers:
// Qt 6.4's pixmap reader keeps an asynchronous provider alive past its engine, and such
// a provider then answers empty images and holds no thumbnails.
class ThumbnailSource : public QObject
{
    Q_OBJECT

public:
    explicit ThumbnailSource(ThumbnailFetch fetch, QObject *parent = nullptr);
    ~ThumbnailSource() override;
    std::weak_ptr<ThumbnailCache> cache() const { return m_cache; }
    // The decoding threads: one core fewer than the machine has (at least one), so that
    // a screenful of new thumbnails never takes every core from the GUI thread.
    QThreadPool *decoders() { return &m_decoders; }
    void fetch(const QString &channelId, const QString &messageId, const QString &attachmentId,
               const QString &storedUrl, std::function<void(QByteArray)> done) const
    {
        m_fetch(channelId, messageId, attachmentId, storedUrl, std::move(done));
    }

private:
    ThumbnailFetch m_fetch;
    std::shared_ptr<ThumbnailCache> m_cache;
    QThreadPool m_decoders;
};

// Thumbnails of message attachments as "image://attachments/<channel>/<message>/<attachment>/<stored url>"
// (the stored url in base64url). The bytes are fetched on the GUI thread and decoded,
// scaled to the requested size and in a format the scene graph takes as it is, on a worker
// thread; the source keeps the scaled thumbnails, so a row scrolled back into view shows
// its thumbnail without a new download. A request for a thumbnail already on its way joins
// it; a cancelled request leaves the fetch to the others (and to the cache).
class ThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    explicit ThumbnailProvider(ThumbnailSource *source);
    ~ThumbnailProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The source of a thumbnail for QML.
    static QString sourceFor(const QString &channelId, const QString &messageId, const QString &attachmentId,
                             const QString &storedUrl);
    // Decodes image bytes scaled down to fit `bound` (an empty bound keeps the size), as
    // RGB32 or, with transparency, premultiplied ARGB32.
    static QImage decode(const QByteArray &bytes, const QSize &bound);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
