#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace parlora::service {

// One RESP2 value as Redis sends it: a simple string, an error, an integer, a bulk string
// (possibly null) or an array of values (possibly null).
struct RespValue
{
    enum class Type
    {
        SimpleString,
        Error,
        Integer,
        BulkString,
        Array
    };

    Type type = Type::SimpleString;
    bool null = false;
    QByteArray text;        // simple string, error or bulk string
    qint64 integer = 0;     // integer
    QList<RespValue> items; // array

    bool isText() const { return (type == Type::SimpleString || type == Type::BulkString) && !null; }
};

// Reads RESP2 values from a byte stream fed in pieces. Whatever the peer sends, it allocates no
// more than the limits allow: a bulk string longer than maxBulkBytes, an array of more than
// maxArrayItems, values nested deeper than maxDepth or a line longer than maxLineBytes put the
// reader in a failed state (the connection is then to be dropped).
class RespReader
{
public:
    struct Limits
    {
        qint64 maxBulkBytes = 64 * 1024 * 1024;
        qint64 maxArrayItems = 1024;
        int maxDepth = 4;
        qint64 maxLineBytes = 64 * 1024;
    };

    RespReader() = default;
    explicit RespReader(Limits limits) : m_limits(limits) {}

    void feed(const QByteArray &bytes) { m_buffer.append(bytes); }
    // The next whole value, or nothing while more bytes are needed or once failed().
    std::optional<RespValue> next();
    bool failed() const { return !m_error.isEmpty(); }
    // Why the stream was refused (names no content of it).
    QByteArray error() const { return m_error; }
    // Bytes fed and not yet read as a value.
    qsizetype buffered() const { return m_buffer.size() - m_offset; }
    void reset();

    // The command as a RESP array of bulk strings.
    static QByteArray command(const QList<QByteArray> &arguments);

private:
    enum class Step
    {
        Done,
        NeedMore,
        Failed
    };
    Step parse(qsizetype &position, int depth, RespValue &out);
    Step readLine(qsizetype &position, QByteArray &line);
    Step fail(const char *why);

    Limits m_limits;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QByteArray m_error;
};

} // namespace parlora::service
