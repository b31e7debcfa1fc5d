#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>

namespace parlora::service {

class Database;

// Migration step: stores the first published legal documents.
void seedLegalDocuments(const Database &db);

// The catalogue served at GET /api/legal/catalog, in display order.
QJsonArray legalCatalog(const Database &db);

// slug → current version of every document required for registration.
QHash<QString, QString> requiredLegalVersions(const Database &db);

} // namespace parlora::service
