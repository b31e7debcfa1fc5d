#pragma once

#include "api/ApiModule.h"

#include <memory>

// Link previews resolved by the service (/link-previews).
class LinkPreviewApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    // Cancelling `cancel` (ApiCancellation::cancel) aborts the request; it then fails
    // as a transport failure.
    ApiTask<LinkPreview> resolve(QString url, std::shared_ptr<ApiCancellation> cancel = {});
};
