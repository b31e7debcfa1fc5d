/*
 * Resolves a URL into a LinkPreview with one POST to the service, and can attach a cancellation
 * token to that request.
 */
#include "api/LinkPreviewApi.h"

using namespace apimodule;

ApiTask<LinkPreview> LinkPreviewApi::resolve(QString url, std::shared_ptr<ApiCancellation> cancel)
{
    ApiRequest request = req("POST", "/link-previews/resolve", QJsonObject{{"url", url}});
    request.cancel = std::move(cancel);
    co_return apiread::record<LinkPreview>(co_await m_client.send(std::move(request)));
}
