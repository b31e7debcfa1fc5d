#include "attachments/ThumbnailProvider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QQuickTextureFactory>
#include <QThread>

struct ThumbnailProvider::Shared
{
    QPointer<ThumbnailSource> source; // read on the GUI thread only
    std::weak_ptr<ThumbnailCache> cache;
};

namespace {

// A finished response's image; the reader may drop a response before it is answered,
// so the answer goes through a guarded slot.
class ThumbnailResponse : public QQuickImageResponse
{
    Q_OBJECT

public:
    struct Slot
    {
        QMutex mutex;
        ThumbnailResponse *target = nullptr;
    };

    ThumbnailResponse() : m_slot(std::make_shared<Slot>()) { m_slot->target = this; }
    ~ThumbnailResponse() override
    {
        const QMutexLocker lock(&m_slot->mutex);
        m_slot->target = nullptr;
    }
    std::shared_ptr<Slot> slot() const { return m_slot; }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_image.isNull() ? QStringLiteral("no image") : QString(); }

    static void answer(const std::shared_ptr<Slot> &slot, const QImage &image)
    {
        const QMutexLocker lock(&slot->mutex);
        if (slot->target)
            QMetaObject::invokeMethod(slot->target, "deliver", Qt::QueuedConnection, Q_ARG(QImage, image));
    }

    Q_INVOKABLE void deliver(const QImage &image)
    {
        m_image = image;
        emit finished();
    }

private:
    std::shared_ptr<Slot> m_slot;
    QImage m_image;
};

} // namespace

ThumbnailProvider::ThumbnailProvider(ThumbnailSource *source) : m_shared(std::make_shared<Shared>())
{
    m_shared->source = source;
    if (source)
        m_shared->cache = source->cache();
}

ThumbnailProvider::~ThumbnailProvider() = default;

QString ThumbnailProvider::sourceFor(const QString &channelId, const QString &messageId,
                                     const QString &attachmentId, const QString &storedUrl)
{
    const QByteArray stored =
        storedUrl.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("image://attachments/%1/%2/%3/%4")
        .arg(channelId, messageId, attachmentId, QString::fromLatin1(stored));
}

QImage ThumbnailProvider::decode(const QByteArray &bytes, const QSize &bound)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const bool bounded = bound.width() > 0 && bound.height() > 0;
    const auto tooBig = [&](const QSize &size) {
        return bounded && (size.width() > bound.width() || size.height() > bound.height());
    };
    // Most readers scale while decoding (JPEG through its DCT), never holding the full image.
    const QSize size = reader.size();
    if (size.isValid() && tooBig(size))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (tooBig(image.size())) // a reader that could not tell its size first
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The scene graph uploads these formats as they are; any other is converted when the
    // texture is made, on the GUI or render thread.
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted)
        image.convertTo(wanted);
    return image;
}

namespace {

// Hands a decoded thumbnail to the cache and to everyone waiting for it.
void settle(const std::shared_ptr<ThumbnailCache> &cache, const QString &key, const QImage &image)
{
    std::vector<std::function<void(const QImage &)>> waiting;
    {
        const QMutexLocker lock(&cache->mutex);
        if (!image.isNull())
            cache->images.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
        waiting = cache->waiting.take(key);
    }
    for (const auto &answer : waiting)
        answer(image);
}

// A fetch on its way: one that ends without handing over bytes (its callback dropped
// unanswered) settles the thumbnail as missing, so later requests do not wait on it forever.
struct PendingFetch
{
    std::weak_ptr<ThumbnailCache> cache;
    QString key;
    bool handedOver = false;

    PendingFetch(std::weak_ptr<ThumbnailCache> cache, QString key)
        : cache(std::move(cache)), key(std::move(key))
    {
    }
    PendingFetch(const PendingFetch &) = delete;
    PendingFetch &operator=(const PendingFetch &) = delete;
    ~PendingFetch()
    {
        if (handedOver)
            return;
        if (const std::shared_ptr<ThumbnailCache> alive = cache.lock())
            settle(alive, key, QImage());
    }
};

} // namespace

ThumbnailSource::ThumbnailSource(ThumbnailFetch fetch, QObject *parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_cache(std::make_shared<ThumbnailCache>())
{
    m_decoders.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

ThumbnailSource::~ThumbnailSource()
{
    m_decoders.clear(); // thumbnails not yet started; the running ones finish
    // Requests still waiting get an empty answer rather than none.
    QHash<QString, std::vector<std::function<void(const QImage &)>>> waiting;
    {
        const QMutexLocker lock(&m_cache->mutex);
        waiting = std::exchange(m_cache->waiting, {});
    }
    for (const auto &answers : std::as_const(waiting)) {
        for (const auto &answer : answers)
            answer(QImage());
    }
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbnailResponse;
    const std::shared_ptr<ThumbnailResponse::Slot> slot = response->slot();
    const std::shared_ptr<ThumbnailCache> cache = m_shared->cache.lock();
    const QStringList parts = id.split(u'/');
    if (!cache || parts.size() != 4) {
        ThumbnailResponse::answer(slot, QImage());
        return response;
    }
    const QString key =
        id + u'@' + QString::number(requestedSize.width()) + u'x' + QString::number(requestedSize.height());
    {
        const QMutexLocker lock(&cache->mutex);
        if (const QImage *cached = cache->images.object(key)) {
            ThumbnailResponse::answer(slot, *cached);
            return response;
        }
        // Only the weak slot waits: a response the reader dropped is simply not answered.
        auto answer = [slot](const QImage &image) { ThumbnailResponse::answer(slot, image); };
        const auto pending = cache->waiting.find(key);
        if (pending != cache->waiting.end()) {
            pending->push_back(std::move(answer));
            return response;
        }
        cache->waiting[key].push_back(std::move(answer));
    }
    const QString storedUrl = QString::fromUtf8(QByteArray::fromBase64(
        parts.at(3).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The network lives on the GUI thread; decoding runs on the source's decoding threads.
    const std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, parts, storedUrl, key, requestedSize] {
            const std::shared_ptr<ThumbnailCache> cache = shared->cache.lock();
            if (!cache)
                return;
            if (!shared->source) {
                settle(cache, key, QImage());
                return;
            }
            auto pending = std::make_shared<PendingFetch>(shared->cache, key);
            const auto decodeLater = [shared, pending, requestedSize](const QByteArray &bytes) {
                if (std::exchange(pending->handedOver, true))
                    return;
                const std::shared_ptr<ThumbnailCache> cache = pending->cache.lock();
                if (!cache)
                    return;
                if (bytes.isEmpty() || !shared->source) {
                    settle(cache, pending->key, QImage());
                    return;
                }
                shared->source->decoders()->start(
                    [weak = pending->cache, key = pending->key, requestedSize, bytes] {
                        const QImage image = decode(bytes, requestedSize);
                        if (const std::shared_ptr<ThumbnailCache> alive = weak.lock())
                            settle(alive, key, image);
                    });
            };
            shared->source->fetch(parts.at(0), parts.at(1), parts.at(2), storedUrl, decodeLater);
        },
        Qt::QueuedConnection);
    return response;
}

#include "ThumbnailProvider.moc"
