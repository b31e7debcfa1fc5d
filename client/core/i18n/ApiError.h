#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// A failed call of the REST client: either an HTTP response (status and the parsed
// error body) or a transport failure that never got a response (no connection, DNS
// failure, aborted). `Other` stands for a failure that did not come from the REST
// client at all; errorText() shows the caller's fallback for it.
struct ApiError
{
    enum class Kind
    {
        Other,
        Http,
        Transport
    };

    Kind kind = Kind::Other;
    int status = 0;       // HTTP status (Http only)
    QByteArray body;      // raw response body (Http only)
    bool hasBody = false; // the body parsed as a JSON object

    // Members of the parsed error body; empty / absent when the body lacks them.
    QString code;
    std::optional<QJsonObject> metadata;
    QString message;

    QString detail; // transport error description, for log lines only

    // Parses leniently: a body that is not a JSON object, or members of the wrong
    // type, are ignored rather than rejected.
    static ApiError fromResponse(int status, const QByteArray &body);
    static ApiError transportFailure(const QString &detail = {});

    bool isTransportFailure() const { return kind == Kind::Transport; }
    bool hasResponse() const { return kind == Kind::Http; }
};
