#pragma once

#include "api/ApiModule.h"
#include "api/LegalDocument.h"

// The legal catalogue (/legal).
class LegalApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<LegalCatalog> getCatalog();
};
