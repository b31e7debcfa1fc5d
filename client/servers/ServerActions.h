#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class ServersModule;

// The changes the user makes to servers, channels and categories.
class ServerActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the servers module")

public:
    explicit ServerActions(ServersModule &module, QObject *parent = nullptr);

private:
    [[maybe_unused]] ServersModule &m_module;
};
