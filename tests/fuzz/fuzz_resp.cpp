// Feeds arbitrary bytes, cut into pieces, to the reader of Redis replies with small limits:
// nothing may crash, leak or hit undefined behaviour, it reads the same values whatever the
// cuts, and it never keeps more than the input it was fed.
#include "service/RespReader.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using parlora::service::RespReader;
using parlora::service::RespValue;

namespace {

RespReader::Limits smallLimits()
{
    RespReader::Limits limits;
    limits.maxBulkBytes = 64;
    limits.maxArrayItems = 8;
    limits.maxDepth = 3;
    limits.maxLineBytes = 32;
    return limits;
}

qsizetype count(const RespValue &value)
{
    qsizetype total = 1;
    for (const RespValue &item : value.items)
        total += count(item);
    return total;
}

// The number of values (nested ones included) read, and whether the stream was refused.
std::pair<qsizetype, bool> readInPieces(const QByteArray &input, qsizetype piece)
{
    RespReader reader(smallLimits());
    qsizetype values = 0;
    qsizetype fed = 0;
    for (qsizetype at = 0; at < input.size() && !reader.failed(); at += piece) {
        const QByteArray chunk = input.mid(at, piece);
        fed += chunk.size();
        reader.feed(chunk);
        while (const auto value = reader.next())
            values += count(*value);
        if (reader.buffered() > fed)
            std::abort();
    }
    if (reader.failed() && reader.buffered() != 0)
        std::abort();
    return {values, reader.failed()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0] % 16) + 1;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    if (readInPieces(input, input.size() + 1) != readInPieces(input, piece))
        std::abort();
    return 0;
}
