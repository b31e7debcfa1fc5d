/*
 * Parses RESP2 replies out of a buffer that grows with each feed() and encodes commands the same
 * way. next() parses from m_offset using a scratch position and moves m_offset only when a whole
 * value is read, so a value cut short is parsed again from its first byte once more bytes arrive.
 * parse() reads each value's header line through readLine() and calls itself for array items, one
 * depth level per nesting. Any fail() records the reason and drops the buffer; the reader stays
 * failed until reset().
 */
#include "service/RespReader.h"

#include <limits>

namespace parlora::service {

namespace {

// A RESP length or integer: an optional minus and at most 18 digits, nothing else.
std::optional<qint64> parseInteger(const QByteArray &line)
{
    // An empty line or a lone "-" is refused. The 18-digit cap keeps value * 10 from overflowing
    // qint64, whose maximum has 19 digits. "-0" gives 0.
    qsizetype i = 0;
    const bool negative = !line.isEmpty() && line.front() == '-';
    if (negative)
        ++i;
    if (i == line.size() || line.size() - i > 18)
        return std::nullopt;
    qint64 value = 0;
    for (; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

} // namespace

std::optional<RespValue> RespReader::next()
{
    // A failed reader returns nothing however much is fed afterwards, because m_error is cleared
    // only by reset().
    if (failed() || buffered() == 0)
        return std::nullopt;
    // The call depth starts at 1. On NeedMore or Failed, m_offset is left alone, so nothing
    // half-read is taken as consumed.
    qsizetype position = m_offset;
    RespValue value;
    switch (parse(position, 1, value)) {
    case Step::Done:
        m_offset = position;
        // Read values are dropped from the front once they make up most of the buffer.
        if (m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
        } else if (m_offset > 4096 && m_offset * 2 > m_buffer.size()) {
            m_buffer.remove(0, m_offset);
            m_offset = 0;
        }
        return value;
    case Step::NeedMore:
    case Step::Failed:
        break;
    }
    return std::nullopt;
}

void RespReader::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_error.clear();
}

QByteArray RespReader::command(const QList<QByteArray> &arguments)
{
    // {"GET", "k"} gives "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n"; each bulk length counts bytes, so
    // arguments may hold CR or LF.
    QByteArray out = '*' + QByteArray::number(arguments.size()) + "\r\n";
    for (const QByteArray &argument : arguments)
        out += '$' + QByteArray::number(argument.size()) + "\r\n" + argument + "\r\n";
    return out;
}

RespReader::Step RespReader::fail(const char *why)
{
    m_error = why;
    // The buffer is dropped so that a refused stream leaves no peer bytes behind.
    m_buffer.clear();
    m_offset = 0;
    return Step::Failed;
}

RespReader::Step RespReader::readLine(qsizetype &position, QByteArray &line)
{
    const qsizetype end = m_buffer.indexOf("\r\n", position);
    if (end < 0) {
        // The last byte may be the line's CR.
        if (m_buffer.size() - position > m_limits.maxLineBytes + 1)
            return fail("a reply line is too long");
        return Step::NeedMore;
    }
    if (end - position > m_limits.maxLineBytes)
        return fail("a reply line is too long");
    line = m_buffer.mid(position, end - position);
    position = end + 2;
    return Step::Done;
}

RespReader::Step RespReader::parse(qsizetype &position, int depth, RespValue &out)
{
    // With maxDepth 4, a top-level array may hold arrays nested three levels deeper.
    if (depth > m_limits.maxDepth)
        return fail("replies are nested too deep");
    if (position >= m_buffer.size())
        return Step::NeedMore;
    const char kind = m_buffer.at(position);
    qsizetype cursor = position + 1;
    QByteArray line;
    // Every kind starts with a header line; for '$' and '*' that line holds the length or count.
    if (const Step step = readLine(cursor, line); step != Step::Done)
        return step;
    switch (kind) {
    case '+':
    case '-':
        out.type = kind == '+' ? RespValue::Type::SimpleString : RespValue::Type::Error;
        out.text = line;
        break;
    case ':': {
        const auto value = parseInteger(line);
        if (!value)
            return fail("an integer reply is malformed");
        out.type = RespValue::Type::Integer;
        out.integer = *value;
        break;
    }
    case '$': {
        const auto length = parseInteger(line);
        if (!length || *length < -1)
            return fail("a bulk length is malformed");
        if (*length > m_limits.maxBulkBytes)
            return fail("a bulk string is longer than allowed");
        out.type = RespValue::Type::BulkString;
        if (*length == -1) {
            out.null = true;
            break;
        }
        // The length was checked against maxBulkBytes before this point, so waiting costs no
        // allocation beyond the bytes fed.
        if (m_buffer.size() - cursor < *length + 2)
            return Step::NeedMore;
        if (m_buffer.at(cursor + *length) != '\r' || m_buffer.at(cursor + *length + 1) != '\n')
            return fail("a bulk string does not end its line");
        out.text = m_buffer.mid(cursor, *length);
        cursor += *length + 2;
        break;
    }
    case '*': {
        const auto count = parseInteger(line);
        if (!count || *count < -1)
            return fail("an array length is malformed");
        if (*count > m_limits.maxArrayItems)
            return fail("an array is longer than allowed");
        out.type = RespValue::Type::Array;
        if (*count == -1) {
            out.null = true;
            break;
        }
        // The count is at most maxArrayItems here, which bounds this reservation.
        out.items.reserve(*count);
        for (qint64 i = 0; i < *count; ++i) {
            RespValue item;
            // A NeedMore from a nested item goes straight up. The partly built array lives in
            // next()'s local value and is discarded, then rebuilt from the start later.
            if (const Step step = parse(cursor, depth + 1, item); step != Step::Done)
                return step;
            out.items.append(std::move(item));
        }
        break;
    }
    default:
        return fail("a reply has an unknown type");
    }
    // The caller's position moves only on Done, past the header, the bulk payload and its CRLF, or
    // past all array items.
    position = cursor;
    return Step::Done;
}

} // namespace parlora::service
