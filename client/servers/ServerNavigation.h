#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class ServersModule;

// Moving between servers and channels and loading what they hold.
class ServerNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the servers module")

public:
    explicit ServerNavigation(ServersModule &module, QObject *parent = nullptr);

private:
    [[maybe_unused]] ServersModule &m_module;
};
