/*
 * Fetches the legal catalogue with one GET, read as a LegalCatalog record.
 */
#include "api/LegalApi.h"

using namespace apimodule;

ApiTask<LegalCatalog> LegalApi::getCatalog()
{
    ApiRequest request_ = req("GET", "/legal/catalog");
    co_return apiread::record<LegalCatalog>(co_await m_client.send(std::move(request_)));
}
