#pragma once

#include <QString>

#include <optional>

// Reading the expiry of an access token without verifying it: the middle part of a
// three-part token, Base64url, as JSON with a numeric `exp` (seconds since the epoch).
namespace tokenexpiry {

// nullopt when the token carries no readable numeric `exp`.
std::optional<double> expiry(const QString &token);

// A token without a readable expiry is never expiring (it is used until a server
// answers 401); otherwise it is expiring when exp - now <= margin.
bool isTokenExpiring(const QString &token, double marginSeconds, double nowSeconds);

// Seconds since the epoch, with fractions.
double wallClockSeconds();

} // namespace tokenexpiry
