#include "servers/ServerActions.h"

#include "servers/ServersModule.h"

ServerActions::ServerActions(ServersModule &module, QObject *parent) : QObject(parent), m_module(module) {}
