/*
 * Registers one public GET route that answers with the legal catalogue read from the context's
 * database, under a "documents" key.
 */
#include "service/api/LegalApi.h"

#include "service/LegalCatalog.h"
#include "service/Router.h"
#include "service/ServiceContext.h"

namespace parlora::service {

void registerLegalRoutes(Router &router, ServiceContext &context)
{
    router.add(Router::Method::Get, QStringLiteral("/api/legal/catalog"), Access::Public,
               [&context](RequestContext &) {
                   return Reply::json(QJsonObject{{QStringLiteral("documents"), legalCatalog(context.db)}});
               });
}

} // namespace parlora::service
