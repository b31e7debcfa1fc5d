#include "attachments/ThumbnailProvider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QQuickTextureFactory>
#include <QThreadPool>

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
    const QSize size = reader.size();
    if (size.isValid() && bound.width() > 0 && bound.height() > 0 &&
        (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    return reader.read();
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbnailResponse;
    const std::shared_ptr<ThumbnailResponse::Slot> slot = response->slot();
    const QString key =
        id + u'@' + QString::number(requestedSize.width()) + u'x' + QString::number(requestedSize.height());
    const std::shared_ptr<Shared> shared = m_shared;
    if (const std::shared_ptr<ThumbnailCache> cache = shared->cache.lock()) {
        const QMutexLocker lock(&cache->mutex);
        if (const QImage *cached = cache->images.object(key)) {
            ThumbnailResponse::answer(slot, *cached);
            return response;
        }
    }
    const QStringList parts = id.split(u'/');
    if (parts.size() != 4) {
        ThumbnailResponse::answer(slot, QImage());
        return response;
    }
    const QString storedUrl = QString::fromUtf8(QByteArray::fromBase64(
        parts.at(3).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The network lives on the GUI thread; decoding runs on the provider's workers.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, slot, parts, storedUrl, key, requestedSize] {
            if (!shared->source) {
                ThumbnailResponse::answer(slot, QImage());
                return;
            }
            shared->source->fetch(
                parts.at(0), parts.at(1), parts.at(2), storedUrl,
                [shared, slot, key, requestedSize](const QByteArray &bytes) {
                    QThreadPool::globalInstance()->start([shared, slot, key, requestedSize, bytes] {
                        const QImage image = decode(bytes, requestedSize);
                        const std::shared_ptr<ThumbnailCache> cache = shared->cache.lock();
                        if (cache && !image.isNull()) {
                            const QMutexLocker lock(&cache->mutex);
                            cache->images.insert(key, new QImage(image),
                                                 qMax<qsizetype>(1, image.sizeInBytes()));
                        }
                        ThumbnailResponse::answer(slot, image);
                    });
                });
        },
        Qt::QueuedConnection);
    return response;
}

#include "ThumbnailProvider.moc"
