/*
 * Converts hub messages to and from JSON text, with each record ending in the record separator.
 * Parsing goes through parseObject, which accepts only a JSON object. It then checks the fields
 * that any type may carry, and after those the fields of the message's own type. serialize writes
 * only the fields its type uses, and the serialize helpers fill a HubMessage and pass it to
 * serialize, so every outgoing record shares one framing path.
 */
#include "hub/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace HubProtocol {

namespace {

QByteArray frame(const QJsonObject &object)
{
    // Compact form keeps each record short, and the separator appended next marks its end for
    // HubFrameReader.
    QByteArray out = QJsonDocument(object).toJson(QJsonDocument::Compact);
    out.append(RecordSeparator);
    return out;
}

// Lets each check set the error text and return false in one statement; a null error pointer is
// allowed.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QJsonObject parseObject(QByteArrayView record, QString *error, bool *ok)
{
    QJsonParseError parseError;
    // fromRawData wraps the view's bytes without copying, so the record must stay alive until
    // parsing ends.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(record.data(), record.size()), &parseError);
    // An array or scalar document is rejected as well as invalid JSON; ok tells the caller which
    // case it got, since an empty object is also a valid return.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *ok = false;
        if (error) {
            *error = parseError.error != QJsonParseError::NoError
                         ? QStringLiteral("Invalid JSON in hub message: %1").arg(parseError.errorString())
                         : QStringLiteral("Hub message is not a JSON object.");
        }
        return {};
    }
    *ok = true;
    return doc.object();
}

} // namespace

QByteArray handshakeRequest()
{
    return QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}\x1e");
}

bool parseHandshakeResponse(QByteArrayView record, QString *error)
{
    bool ok = false;
    const QJsonObject object = parseObject(record, error, &ok);
    // Any parse failure is reported with this one generic text, replacing the detail parseObject
    // wrote.
    if (!ok)
        return fail(error, QStringLiteral("Invalid handshake response from the server."));
    const QJsonValue err = object.value(QLatin1String("error"));
    // A string error means the server refused the handshake, and its text is passed on.
    if (err.isString()) {
        return fail(error, QStringLiteral("Server returned handshake error: %1").arg(err.toString()));
    }
    // An error field of any other non-null type is malformed; absent or null means the handshake
    // succeeded.
    if (!err.isUndefined() && !err.isNull()) {
        return fail(error, QStringLiteral("Invalid handshake response from the server."));
    }
    return true;
}

bool parseMessage(QByteArrayView record, HubMessage *message, QString *error)
{
    bool ok = false;
    const QJsonObject object = parseObject(record, error, &ok);
    if (!ok)
        return false;

    *message = HubMessage();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isDouble())
        return fail(error, QStringLiteral("Hub message has no type."));
    // toInt(-1) returns -1 for a non-integral number such as 1.5, which then fails the range
    // check; 7 becomes Close, while 10 is reported as unknown.
    const int typeNumber = type.toInt(-1);
    // Type 0 (Invalid) is rejected too, because the range starts at Invocation.
    if (typeNumber < int(HubMessageType::Invocation) || typeNumber > int(HubMessageType::Sequence)) {
        return fail(error, QStringLiteral("Unknown hub message type %1.").arg(type.toDouble()));
    }
    message->type = HubMessageType(typeNumber);

    const QJsonValue id = object.value(QLatin1String("invocationId"));
    // invocationId and error are optional for every type, but when present they must be strings.
    if (!id.isUndefined() && !id.isNull()) {
        if (!id.isString())
            return fail(error, QStringLiteral("Invalid invocationId."));
        message->invocationId = id.toString();
    }
    const QJsonValue err = object.value(QLatin1String("error"));
    if (!err.isUndefined() && !err.isNull()) {
        if (!err.isString())
            return fail(error, QStringLiteral("Invalid error field."));
        message->error = err.toString();
        message->hasError = true;
    }

    switch (message->type) {
    case HubMessageType::Invocation:
    case HubMessageType::StreamInvocation: {
        const QJsonValue target = object.value(QLatin1String("target"));
        // An invocation must name a non-empty target.
        if (!target.isString() || target.toString().isEmpty()) {
            return fail(error, QStringLiteral("Invalid target in invocation."));
        }
        message->target = target.toString();
        const QJsonValue args = object.value(QLatin1String("arguments"));
        // Missing arguments become an empty array, because toArray of Undefined returns an empty
        // one.
        if (!args.isUndefined() && !args.isArray()) {
            return fail(error, QStringLiteral("Invalid arguments in invocation."));
        }
        message->arguments = args.toArray();
        break;
    }
    case HubMessageType::Completion:
        // A completion must say which invocation it finishes.
        if (message->invocationId.isEmpty()) {
            return fail(error, QStringLiteral("Completion without invocationId."));
        }
        // result stays Undefined when the field is absent, which tells a void completion apart
        // from one whose result is null.
        message->result = object.value(QLatin1String("result"));
        break;
    case HubMessageType::StreamItem:
        message->result = object.value(QLatin1String("item"));
        break;
    case HubMessageType::Close:
        // allowReconnect is false when it is missing or not a boolean.
        message->allowReconnect = object.value(QLatin1String("allowReconnect")).toBool(false);
        break;
    // Ping, CancelInvocation, Ack and Sequence carry no further fields here.
    default:
        break;
    }
    return true;
}

QByteArray serialize(const HubMessage &message)
{
    QJsonObject object;
    // type is written for every message; the remaining fields depend on it.
    object.insert(QLatin1String("type"), int(message.type));
    switch (message.type) {
    case HubMessageType::Invocation:
    case HubMessageType::StreamInvocation:
        // An empty invocationId marks a non-blocking call, so the field is left out and no
        // completion is expected.
        if (!message.invocationId.isEmpty()) {
            object.insert(QLatin1String("invocationId"), message.invocationId);
        }
        object.insert(QLatin1String("target"), message.target);
        object.insert(QLatin1String("arguments"), message.arguments);
        break;
    case HubMessageType::Completion:
        object.insert(QLatin1String("invocationId"), message.invocationId);
        // error takes precedence over result, and an Undefined result is omitted, so a void
        // completion carries neither field.
        if (message.hasError) {
            object.insert(QLatin1String("error"), message.error);
        } else if (!message.result.isUndefined()) {
            object.insert(QLatin1String("result"), message.result);
        }
        break;
    case HubMessageType::StreamItem:
        object.insert(QLatin1String("invocationId"), message.invocationId);
        object.insert(QLatin1String("item"), message.result);
        break;
    case HubMessageType::CancelInvocation:
        object.insert(QLatin1String("invocationId"), message.invocationId);
        break;
    case HubMessageType::Close:
        // Close writes error and allowReconnect only when they are set.
        if (message.hasError)
            object.insert(QLatin1String("error"), message.error);
        if (message.allowReconnect)
            object.insert(QLatin1String("allowReconnect"), true);
        break;
    // Ping and the remaining types get just the type field.
    default:
        break;
    }
    return frame(object);
}

QByteArray serializeInvocation(const QString &target, const QJsonArray &arguments,
                               const QString &invocationId)
{
    HubMessage m;
    m.type = HubMessageType::Invocation;
    m.target = target;
    m.arguments = arguments;
    m.invocationId = invocationId;
    return serialize(m);
}

QByteArray serializeCompletion(const QString &invocationId, const QJsonValue &result)
{
    HubMessage m;
    m.type = HubMessageType::Completion;
    m.invocationId = invocationId;
    m.result = result;
    return serialize(m);
}

QByteArray serializeCompletionError(const QString &invocationId, const QString &error)
{
    HubMessage m;
    m.type = HubMessageType::Completion;
    m.invocationId = invocationId;
    m.error = error;
    m.hasError = true;
    return serialize(m);
}

QByteArray serializePing()
{
    // A fixed literal that matches what serialize produces for a Ping message.
    return QByteArrayLiteral("{\"type\":6}\x1e");
}

QByteArray serializeClose(const QString &error, bool allowReconnect)
{
    HubMessage m;
    m.type = HubMessageType::Close;
    m.error = error;
    // An empty error text gives a Close without an error field.
    m.hasError = !error.isEmpty();
    m.allowReconnect = allowReconnect;
    return serialize(m);
}

} // namespace HubProtocol
