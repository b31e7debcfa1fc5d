#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/legal: the catalogue of legal documents.
void registerLegalRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
