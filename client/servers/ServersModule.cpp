/*
 * Builds the servers feature around one ServerStore. It passes the shell's current-user lookup to
 * the realtime dispatch, creates the navigation and the actions, which both receive this module,
 * and gives the voice session a channel-to-server lookup backed by the store; the destructor
 * removes that lookup again. reset empties the store and then signals wasReset.
 */
#include "servers/ServersModule.h"

#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"

#include "servers/ServersLog.h"

#include <QPointer>

#include <utility>

// Debug lines such as the one in reset appear only when the category is enabled below its warning
// default.
Q_LOGGING_CATEGORY(lcServers, "parlora.servers", QtWarningMsg)

ServersModule::ServersModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                             VoiceModule *voice, ShellServices shell, QObject *parent)
    : QObject(parent), m_api(api), m_realtime(realtime), m_notifications(notifications), m_voice(voice),
      m_shell(std::move(shell)), m_store(std::make_unique<ServerStore>())
{
    // The hub's events about "the signed-in user" compare with the user the shell names.
    if (m_realtime && m_shell.currentUserId)
        m_realtime->dispatch()->setCurrentUser(m_shell.currentUserId);
    // Both are created after every member they might reach through the module is set, including
    // the store.
    m_navigation = std::make_unique<ServerNavigation>(*this);
    m_actions = std::make_unique<ServerActions>(*this);
    if (m_voice) {
        // The voice session learns which server a channel belongs to from the store.
        QPointer<ServerStore> store = m_store.get();
        // Through the QPointer, a destroyed store yields an empty string instead of a dangling
        // access, just as an unknown channel does.
        m_voice->session()->setChannelServerResolver([store](const QString &channelId) {
            const Channel *channel = store ? store->findChannel(channelId) : nullptr;
            return channel ? channel->serverId : QString();
        });
    }
}

ServersModule::~ServersModule()
{
    // The resolver reads this module's store, so the session stops calling it before the module
    // goes away.
    if (m_voice)
        m_voice->session()->setChannelServerResolver({});
}

QString ServersModule::currentUserId() const
{
    return m_shell.currentUserId ? m_shell.currentUserId() : QString();
}

void ServersModule::reset()
{
    qCDebug(lcServers) << "reset";
    m_store->reset();
    emit wasReset();
}
