/*
 * Holds one pending http(s) link between the user's request and their confirmation, then opens it
 * through the injected open service and clears it on success; while an open is under way, new
 * requests and cancellations are ignored.
 */
#include "shell/LinkOpenStore.h"

#include "timeline/MessageLinks.h"

LinkOpenStore::LinkOpenStore(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

QVariant LinkOpenStore::pendingLink() const
{
    return m_pending ? QVariant(*m_pending) : QVariant::fromValue(nullptr);
}

void LinkOpenStore::requestLinkOpen(const QVariantMap &link)
{
    const QString url = link.value(QStringLiteral("url")).toString();
    if (m_opening || !isWebLink(url))
        return;
    // Blank titles or hosts, after trimming, become null so QML can tell them from text.
    const auto orNull = [&](const char *key) {
        const QString value = link.value(QString::fromLatin1(key)).toString().trimmed();
        return value.isEmpty() ? QVariant() : QVariant(value);
    };
    m_pending = QVariantMap{{QStringLiteral("title"), orNull("title")},
                            {QStringLiteral("url"), url},
                            {QStringLiteral("host"), orNull("host")}};
    emit pendingLinkChanged();
}

void LinkOpenStore::requestUrlOpen(const QString &url)
{
    const LinkTarget target = linkTarget(url);
    requestLinkOpen({{QStringLiteral("title"), target.title},
                     {QStringLiteral("url"), target.url},
                     {QStringLiteral("host"), target.host}});
}

void LinkOpenStore::clearPendingLink()
{
    if (m_opening || !m_pending)
        return;
    m_pending.reset();
    emit pendingLinkChanged();
}

void LinkOpenStore::openPending()
{
    // The returned task is not kept; runOpen guards itself against the store going away mid-await.
    runOpen();
}

QCoro::Task<> LinkOpenStore::runOpen()
{
    if (m_opening || !m_pending || !m_services.open)
        co_return;
    const QString url = m_pending->value(QStringLiteral("url")).toString();
    QPointer<LinkOpenStore> self(this);
    setOpening(true);
    const std::optional<QString> failure = co_await m_services.open(url);
    // The store may be destroyed while the open runs; the guard stops any member access then.
    if (!self)
        co_return;
    setOpening(false);
    if (failure) {
        if (m_services.toastError)
            m_services.toastError(QStringLiteral("externalLink.error.openFailed"));
        co_return;
    }
    // Opening is reset first because clearPendingLink does nothing while m_opening is set; on
    // failure the link stays pending so the dialog can try again.
    clearPendingLink();
}

void LinkOpenStore::setOpening(bool opening)
{
    if (m_opening == opening)
        return;
    m_opening = opening;
    emit openingChanged();
}
