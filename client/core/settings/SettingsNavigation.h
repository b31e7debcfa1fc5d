#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// Which tab of the settings screen shows: "profile", "server", "audio" or "app".
// The server tab is listed only while a server is active; asking for it (or having
// it open) without an active server shows the profile tab.
class SettingsNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString requestedTab READ requestedTab WRITE setRequestedTab NOTIFY changed)
    Q_PROPERTY(bool serverActive READ serverActive WRITE setServerActive NOTIFY changed)
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY changed)
    Q_PROPERTY(QStringList tabs READ tabs NOTIFY changed)

public:
    explicit SettingsNavigation(QObject *parent = nullptr) : QObject(parent) {}

    static QString effectiveTab(const QString &requested, bool serverActive);

    QString requestedTab() const { return m_requested; }
    void setRequestedTab(const QString &tab);
    bool serverActive() const { return m_serverActive; }
    void setServerActive(bool active);
    QString currentTab() const { return effectiveTab(m_requested, m_serverActive); }
    QStringList tabs() const;

    // The dictionary key of a tab's label.
    Q_INVOKABLE QString labelKey(const QString &tab) const;

signals:
    void changed();

private:
    QString m_requested = QStringLiteral("profile");
    bool m_serverActive = false;
};
