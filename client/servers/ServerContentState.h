#pragma once

#include "servers/ServersModule.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the centre of the server workspace shows, first match wins: the empty state
// without an active server, the voice view when the active channel is a voice channel,
// the chat panel of the active channel or else of the active text channel when that is a
// text channel, otherwise the waiting panel with the server's focus text.
class ServerContentState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    Q_PROPERTY(View view READ view NOTIFY changed)
    Q_PROPERTY(QString channelId READ channelId NOTIFY changed)
    Q_PROPERTY(QString channelName READ channelName NOTIFY changed)
    Q_PROPERTY(QString topic READ topic NOTIFY changed)
    // The topic of the first text channel that has one; empty for the default text.
    Q_PROPERTY(QString focusText READ focusText NOTIFY changed)
    // Under the channel name of the chat header: the channel's topic, else the focus text;
    // empty for the default text.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // Members of the active server loaded so far.
    Q_PROPERTY(int memberCount READ memberCount NOTIFY changed)

public:
    enum View
    {
        NoServer,
        Voice,
        Text,
        Waiting
    };
    Q_ENUM(View)

    explicit ServerContentState(QObject *parent = nullptr);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    View view() const { return m_state.view; }
    QString channelId() const { return m_state.channelId; }
    QString channelName() const { return m_state.channelName; }
    QString topic() const { return m_state.topic; }
    QString focusText() const { return m_state.focusText; }
    QString subtitle() const { return m_state.topic.trimmed().isEmpty() ? m_state.focusText : m_state.topic; }
    int memberCount() const { return m_state.memberCount; }

    struct State
    {
        View view = NoServer;
        QString channelId, channelName, topic, focusText;
        int memberCount = 0;
        bool operator==(const State &) const = default;
    };
    static State of(const ServerStore &store);

signals:
    void moduleChanged();
    void changed();

private:
    void update();

    QPointer<ServersModule> m_module;
    State m_state;
};
