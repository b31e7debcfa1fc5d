#pragma once

#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The notification center and the unread counts of one signed-in client.
class NotificationsModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(NotificationStore *notifications READ notifications CONSTANT)
    Q_PROPERTY(UnreadStore *unread READ unread CONSTANT)

public:
    explicit NotificationsModule(QObject *parent = nullptr);
    ~NotificationsModule() override;

    NotificationStore *notifications() const { return m_notifications.get(); }
    UnreadStore *unread() const { return m_unread.get(); }

    // Back to the initial state (sign-out).
    void reset();

private:
    std::unique_ptr<NotificationStore> m_notifications;
    std::unique_ptr<UnreadStore> m_unread;
};
