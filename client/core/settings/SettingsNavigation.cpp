/*
 * Tracks the requested settings tab and whether a server is active, and derives the shown tab and
 * the listed tabs from one fixed order. Setters emit changed only on a real change. currentTab and
 * tabs are computed from the two fields on each read, so the one signal refreshes all four
 * properties.
 */
#include "settings/SettingsNavigation.h"

namespace {
QStringList allTabs()
{
    return {QStringLiteral("profile"), QStringLiteral("server"), QStringLiteral("audio"),
            QStringLiteral("app")};
}
} // namespace

QString SettingsNavigation::effectiveTab(const QString &requested, bool serverActive)
{
    // Any unknown name, including an empty one, falls back to profile.
    if (!allTabs().contains(requested))
        return QStringLiteral("profile");
    if (requested == QLatin1String("server") && !serverActive)
        return QStringLiteral("profile");
    return requested;
}

void SettingsNavigation::setRequestedTab(const QString &tab)
{
    if (tab == m_requested)
        return;
    m_requested = tab;
    emit changed();
}

void SettingsNavigation::setServerActive(bool active)
{
    if (active == m_serverActive)
        return;
    m_serverActive = active;
    emit changed();
}

QStringList SettingsNavigation::tabs() const
{
    QStringList result;
    for (const QString &tab : allTabs()) {
        if (tab != QLatin1String("server") || m_serverActive)
            result.append(tab);
    }
    return result;
}

QString SettingsNavigation::labelKey(const QString &tab) const
{
    return QStringLiteral("settings.nav.") + tab;
}
