#pragma once

// Handlers of server-to-client invocations, looked up by method name without regard to case.

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>

using HubHandler = std::function<void(const QJsonArray &arguments)>;

class HubHandlerRegistry
{
public:
    // Adds a handler; a method may have several, called in registration order.
    void on(const QString &method, HubHandler handler);
    // Removes every handler of the method.
    void off(const QString &method);
    bool contains(const QString &method) const;

    // Calls every handler of `method` with `arguments` and returns how many were called.
    // A handler that throws is logged and does not stop the others.
    int dispatch(const QString &method, const QJsonArray &arguments) const;

private:
    QHash<QString, QList<HubHandler>> m_handlers; // key: method name in lower case
};
