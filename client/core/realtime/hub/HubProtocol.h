#pragma once

// The SignalR JSON hub protocol: messages, their JSON form and the record-separator framing.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <cstring>
#include <utility>

enum class HubMessageType : int
{
    Invalid = 0,
    Invocation = 1,
    StreamItem = 2,
    Completion = 3,
    StreamInvocation = 4,
    CancelInvocation = 5,
    Ping = 6,
    Close = 7,
    Ack = 8,
    Sequence = 9,
};

// One hub message. Only the fields of its type are meaningful.
struct HubMessage
{
    HubMessageType type = HubMessageType::Invalid;
    QString invocationId; // Invocation (empty: non-blocking), StreamItem, Completion, CancelInvocation
    QString target;       // Invocation, StreamInvocation
    QJsonArray arguments; // Invocation, StreamInvocation
    QJsonValue result =
        QJsonValue(QJsonValue::Undefined); // Completion result / StreamItem item; Undefined when absent
    QString error;                         // Completion, Close
    bool hasError = false;                 // Completion, Close: an `error` field was present
    bool allowReconnect = false;           // Close
};

namespace HubProtocol {

inline constexpr char RecordSeparator = '\x1e';

// {"protocol":"json","version":1} followed by the record separator.
QByteArray handshakeRequest();

// Reads the server's handshake answer (one record, separator removed). Returns false with a
// readable `error` when the answer is not JSON or carries an `error` field.
bool parseHandshakeResponse(QByteArrayView record, QString *error);

// Reads one record (separator removed). Returns false with `error` set on malformed input.
bool parseMessage(QByteArrayView record, HubMessage *message, QString *error = nullptr);

// The JSON form of a message followed by the record separator.
QByteArray serialize(const HubMessage &message);

QByteArray serializeInvocation(const QString &target, const QJsonArray &arguments,
                               const QString &invocationId = {});
QByteArray serializeCompletion(const QString &invocationId, const QJsonValue &result);
QByteArray serializeCompletionError(const QString &invocationId, const QString &error);
QByteArray serializePing();
QByteArray serializeClose(const QString &error = {}, bool allowReconnect = false);

} // namespace HubProtocol

// Splits a byte stream into records at the record separator. Several records may arrive in one
// transport message and one record may be spread over several: the unfinished tail is kept
// until its separator arrives.
class HubFrameReader
{
public:
    // Calls `sink(QByteArrayView record)` for every complete record in the buffered data plus
    // `data`. The sink returns false to stop: the rest of `data` is then dropped.
    template <typename Sink> void feed(QByteArrayView data, Sink &&sink)
    {
        const char *begin = data.data();
        const char *end = begin + data.size();
        const char *pos = begin;
        if (!m_buffer.isEmpty()) {
            const auto *sep =
                static_cast<const char *>(std::memchr(pos, HubProtocol::RecordSeparator, size_t(end - pos)));
            if (!sep) {
                m_buffer.append(pos, end - pos);
                return;
            }
            m_buffer.append(pos, sep - pos);
            const QByteArray record = std::exchange(m_buffer, QByteArray());
            if (!sink(QByteArrayView(record)))
                return;
            pos = sep + 1;
        }
        while (pos < end) {
            const auto *sep =
                static_cast<const char *>(std::memchr(pos, HubProtocol::RecordSeparator, size_t(end - pos)));
            if (!sep) {
                m_buffer.append(pos, end - pos);
                return;
            }
            if (!sink(QByteArrayView(pos, sep - pos)))
                return;
            pos = sep + 1;
        }
    }

    qsizetype bufferedSize() const { return m_buffer.size(); }
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};
