#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The link the user asked to open, held while the confirmation before leaving the app is
// shown, and the opening once confirmed. Only http and https addresses are ever held.
class LinkOpenStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    // {title, url, host} (title and host null when unknown), or null.
    Q_PROPERTY(QVariant pendingLink READ pendingLink NOTIFY pendingLinkChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

public:
    struct Services
    {
        // Opens a confirmed link; no value: opened, else the failure text.
        std::function<QCoro::Task<std::optional<QString>>(QString url)> open;
        std::function<void(const QString &key)> toastError; // a dictionary key
    };

    explicit LinkOpenStore(Services services, QObject *parent = nullptr);

    QVariant pendingLink() const;
    bool opening() const { return m_opening; }

    // Asks to open `link` ({title, url, host}); an address that is not http(s) is dropped.
    Q_INVOKABLE void requestLinkOpen(const QVariantMap &link);
    // Asks to open an address found in a message's text.
    Q_INVOKABLE void requestUrlOpen(const QString &url);
    // Cancel: drops the pending link, unless it is being opened.
    Q_INVOKABLE void clearPendingLink();
    // The user confirmed: opens the pending link; the dialog stays on a failure.
    Q_INVOKABLE void openPending();
    QCoro::Task<> runOpen();

signals:
    void pendingLinkChanged();
    void openingChanged();

private:
    void setOpening(bool opening);

    Services m_services;
    std::optional<QVariantMap> m_pending;
    bool m_opening = false;
};
