#pragma once

#include <QByteArray>
#include <QString>

namespace parlora::service {

// The token signing secret kept in the data directory ("signing.key", 64 random
// bytes, mode 0600). Created on first start; never part of the code.
// Returns an empty array with *error set on failure.
QByteArray loadOrCreateSigningSecret(const QString &dataDir, QString *error);

// The same for another secret file of the data directory (the object storage's form and
// address signing key, "storage.key").
QByteArray loadOrCreateSecret(const QString &dataDir, const QString &fileName, QString *error);

} // namespace parlora::service
