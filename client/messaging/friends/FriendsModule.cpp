#include "friends/FriendsModule.h"

FriendsModule::FriendsModule(ApiClient *api, QObject *parent)
    : QObject(parent), m_api(api), m_store(std::make_unique<FriendsStore>())
{
}

FriendsModule::~FriendsModule() = default;

void FriendsModule::reset()
{
    m_store->reset();
}
