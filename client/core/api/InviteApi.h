#pragma once

#include "api/ApiModule.h"

// Invite previews and joining by code (/invites).
class InviteApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<InvitePreview> get(QString code);
    ApiTask<Server> join(QString code);
};
