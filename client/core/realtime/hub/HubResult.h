#pragma once

// Outcome of hub operations: a value or a typed error, never an exception.

#include <QJsonValue>
#include <QMetaType>
#include <QString>

struct HubError
{
    enum class Kind
    {
        None,         // no error
        Negotiation,  // the negotiate request failed (see httpStatus) or its answer was unusable
        Transport,    // the WebSocket could not be opened or was lost
        Handshake,    // the hub refused or garbled the protocol handshake
        Invocation,   // the hub completed an invocation with an error
        Closed,       // the connection closed (by stop(), by the server, or while a call was pending)
        Timeout,      // nothing was received from the server within the server timeout
        InvalidState, // the operation is not allowed in the current connection state
        Protocol,     // the server sent a malformed message
    };

    Kind kind = Kind::None;
    QString message;
    int httpStatus = 0; // the HTTP status of a failed negotiation, else 0

    bool isError() const { return kind != Kind::None; }
    // The negotiation was refused with 401: the caller should refresh its token.
    bool isUnauthorized() const { return httpStatus == 401; }
};

class HubResult
{
public:
    HubResult() = default;

    static HubResult success(QJsonValue value = QJsonValue(QJsonValue::Undefined))
    {
        HubResult r;
        r.m_value = std::move(value);
        return r;
    }
    static HubResult failure(HubError error)
    {
        HubResult r;
        r.m_error = std::move(error);
        return r;
    }
    static HubResult failure(HubError::Kind kind, QString message, int httpStatus = 0)
    {
        return failure(HubError{kind, std::move(message), httpStatus});
    }

    bool isOk() const { return !m_error.isError(); }
    explicit operator bool() const { return isOk(); }

    // The invocation's result; Undefined for void methods and for failures.
    const QJsonValue &value() const { return m_value; }
    const HubError &error() const { return m_error; }
    // The error text, or empty on success.
    const QString &errorMessage() const { return m_error.message; }

private:
    QJsonValue m_value = QJsonValue(QJsonValue::Undefined);
    HubError m_error;
};

Q_DECLARE_METATYPE(HubError)
Q_DECLARE_METATYPE(HubResult)
