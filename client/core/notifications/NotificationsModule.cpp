#include "notifications/NotificationsModule.h"

#include "notifications/NotificationsLog.h"

Q_LOGGING_CATEGORY(lcNotifications, "parlora.notifications", QtWarningMsg)

NotificationsModule::NotificationsModule(QObject *parent)
    : QObject(parent), m_notifications(std::make_unique<NotificationStore>()),
      m_unread(std::make_unique<UnreadStore>())
{
}

NotificationsModule::~NotificationsModule() = default;

void NotificationsModule::reset()
{
    qCDebug(lcNotifications) << "reset";
    m_notifications->reset();
    m_unread->reset();
}
