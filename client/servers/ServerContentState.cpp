/*
 * Derives what the centre of the server workspace shows from the ServerStore. A small State value
 * is recomputed whenever any store signal that affects it fires. setModule rewires those
 * connections, of() depends only on the store, and update() emits changed only when the new State
 * differs from the last one.
 */
#include "servers/ServerContentState.h"

#include "servers/ServerStore.h"

ServerContentState::ServerContentState(QObject *parent) : QObject(parent) {}

void ServerContentState::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    // Every connection from the old store to this object is cut, so the previous module's store no
    // longer triggers updates.
    if (m_module)
        disconnect(m_module->store(), nullptr, this, nullptr);
    m_module = module;
    if (module) {
        ServerStore *store = module->store();
        connect(store, &ServerStore::activeServerIdChanged, this, &ServerContentState::update);
        connect(store, &ServerStore::activeChannelIdChanged, this, &ServerContentState::update);
        connect(store, &ServerStore::activeTextChannelIdChanged, this, &ServerContentState::update);
        connect(store, &ServerStore::structureChanged, this, &ServerContentState::update);
        connect(store, &ServerStore::serverRemoved, this, &ServerContentState::update);
        connect(store, &ServerStore::serversReset, this, &ServerContentState::update);
        connect(store, &ServerStore::membersChanged, this, &ServerContentState::update);
    }
    // This recomputes even for a null module, where update falls back to a default State, that is
    // NoServer.
    update();
    emit moduleChanged();
}

ServerContentState::State ServerContentState::of(const ServerStore &store)
{
    State state;
    const QString serverId = store.activeServerId();
    // An active id naming a server that is not stored yields the same default state as having no
    // active server.
    if (serverId.isEmpty() || !store.server(serverId))
        return state;
    const auto show = [&state](View view, const Channel &channel) {
        state.view = view;
        state.channelId = channel.id;
        state.channelName = channel.name;
        state.topic = channel.topic.value_or(QString());
    };
    const Channel *active = store.channel(serverId, store.activeChannelId());
    const Channel *activeText = store.channel(serverId, store.activeTextChannelId());
    // The active channel wins over the active text channel, and each must have the matching type.
    // An active channel of another type falls through to the next test.
    if (active && active->type == ChannelType::Voice)
        show(Voice, *active);
    else if (active && active->type == ChannelType::Text)
        show(Text, *active);
    else if (activeText && activeText->type == ChannelType::Text)
        show(Text, *activeText);
    else
        state.view = Waiting;
    // Counts only the members currently stored for the server.
    state.memberCount = int(store.members(serverId).size());
    const QList<Channel> channels = store.channels(serverId);
    for (const Channel &channel : channels) {
        // Store order decides which topic becomes the focus text. Blank topics are skipped, but
        // the chosen topic is kept untrimmed.
        if (channel.type == ChannelType::Text && channel.topic && !channel.topic->trimmed().isEmpty()) {
            state.focusText = *channel.topic;
            break;
        }
    }
    return state;
}

void ServerContentState::update()
{
    const State state = m_module ? of(*m_module->store()) : State();
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}
