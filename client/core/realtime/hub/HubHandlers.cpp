/*
 * Keeps server-to-client handlers in a hash keyed by the lower-cased method name, so registration,
 * removal and lookup all ignore case, and calls a method's handlers in the order they were added
 * when it is dispatched.
 */
#include "hub/HubHandlers.h"

#include "hub/HubLog.h"

#include <exception>

void HubHandlerRegistry::on(const QString &method, HubHandler handler)
{
    // An empty std::function is dropped here, so dispatch never calls an empty handler.
    if (!handler)
        return;
    m_handlers[method.toLower()].append(std::move(handler));
}

void HubHandlerRegistry::off(const QString &method)
{
    m_handlers.remove(method.toLower());
}

bool HubHandlerRegistry::contains(const QString &method) const
{
    return m_handlers.contains(method.toLower());
}

int HubHandlerRegistry::dispatch(const QString &method, const QJsonArray &arguments) const
{
    const auto it = m_handlers.constFind(method.toLower());
    if (it == m_handlers.constEnd())
        return 0;
    // A copy (shared, not deep) keeps the iteration valid if a handler registers or removes
    // handlers while it runs.
    const QList<HubHandler> handlers = it.value();
    for (const HubHandler &handler : handlers) {
        try {
            handler(arguments);
        } catch (const std::exception &e) {
            qCWarning(lcHub, "[realtime] handler for '%s' threw: %s", qPrintable(method), e.what());
        } catch (...) {
            qCWarning(lcHub, "[realtime] handler for '%s' threw", qPrintable(method));
        }
    }
    // The count comes from the copy taken before any handler ran, so a handler added during
    // dispatch is neither called nor counted.
    return int(handlers.size());
}
