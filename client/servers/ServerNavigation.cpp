#include "servers/ServerNavigation.h"

#include "servers/ServersModule.h"

ServerNavigation::ServerNavigation(ServersModule &module, QObject *parent) : QObject(parent), m_module(module)
{
}
