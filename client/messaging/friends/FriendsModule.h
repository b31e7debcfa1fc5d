#pragma once

#include "friends/FriendsStore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ApiClient;

// Friends, requests and blocks of one signed-in client, composed in one object.
class FriendsModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(FriendsStore *store READ store CONSTANT)

public:
    explicit FriendsModule(ApiClient *api, QObject *parent = nullptr);
    ~FriendsModule() override;

    FriendsStore *store() const { return m_store.get(); }

    // Back to the initial state (sign-out).
    void reset();

private:
    ApiClient *m_api;
    std::unique_ptr<FriendsStore> m_store;
};
