/*
 * Reads the numeric exp claim from the second dot-separated segment of a token without checking
 * any signature, and decides whether that time falls within a margin of a given now.
 */
#include "session/TokenExpiry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tokenexpiry {

std::optional<double> expiry(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return std::nullopt;
    QByteArray middle = parts.at(1).toLatin1();
    // Rewrites the URL-safe alphabet to standard Base64 and pads to a multiple of four for the
    // strict decoder; for example, a 22-character segment gets two '=' signs.
    middle.replace('-', '+').replace('_', '/');
    while (middle.size() % 4 != 0)
        middle.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(middle, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue exp = document.object().value(QLatin1String("exp"));
    if (!exp.isDouble() || !std::isfinite(exp.toDouble()))
        return std::nullopt;
    return exp.toDouble();
}

bool isTokenExpiring(const QString &token, double marginSeconds, double nowSeconds)
{
    const std::optional<double> exp = expiry(token);
    if (!exp)
        return false;
    // The margin is inclusive: with exp 1000, now 940 and margin 60, the difference 60 is at most
    // 60, so the token counts as expiring. A past exp gives a negative difference and also counts.
    return *exp - nowSeconds <= marginSeconds;
}

double wallClockSeconds()
{
    // Converts milliseconds to seconds, so 1500 ms gives 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace tokenexpiry
