/*
 * Parses a list of chat messages straight from JSON bytes into `Message` records in one pass,
 * without building an intermediate document. `Reader` holds a byte cursor that only moves forward,
 * a nesting depth and an `m_ok` flag. Any error clears the flag and nothing sets it again.
 * `object` and `array` hand each key or element to a callback that must consume exactly one value,
 * and callbacks return nothing, so failure is detected through `m_ok`. The record readers dispatch
 * on raw key bytes and use field helpers that consume a value of any type. `readMessageListFast`
 * returns nullopt on any malformed input or trailing data, letting the caller fall back to a
 * general parser.
 */
#include "records/FastMessageReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Limits how deeply objects and arrays may nest, so deeply nested input fails instead of recursing
// without bound. It is checked in `enter()`.
constexpr int MaxDepth = 256;

class Reader
{
public:
    explicit Reader(QByteArrayView json) : m_p(json.data()), m_end(json.data() + json.size()) {}

    bool ok() const { return m_ok; }
    // Returns false so callers can write `return fail();`. The cleared flag makes every later
    // check of `ok()` report failure.
    bool fail()
    {
        m_ok = false;
        return false;
    }

    // Skips only the four JSON whitespace bytes.
    void ws()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // Next significant byte, or 0 at the end.
    char peek()
    {
        ws();
        return m_p < m_end ? *m_p : '\0';
    }
    // Consumes `c` only if it is the next significant byte. Otherwise the cursor stays just past
    // the whitespace.
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }
    bool atEnd()
    {
        // Used to reject trailing content after the top-level value.
        ws();
        return m_p == m_end;
    }

    // Calls member(key) for each member of the object at the cursor; member must
    // consume the value. Keys with escapes are not handled (fail).
    template <typename F> bool object(F &&member)
    {
        // Short-circuiting means `enter()` runs only once a '{' has been consumed.
        if (!take('{') || !enter())
            return fail();
        // An empty object returns here without ever calling `member`.
        if (take('}'))
            return leave();
        do {
            if (peek() != '"')
                return fail();
            ++m_p;
            const char *start = m_p;
            while (m_p < m_end && *m_p != '"') {
                const auto c = static_cast<unsigned char>(*m_p);
                // Keys are kept as raw bytes, so any control or non-ASCII byte in a key also
                // fails. That makes the whole fast parse fail and sends the input to the fallback.
                if (c == '\\' || c < 0x20 || c >= 0x80)
                    return fail();
                ++m_p;
            }
            if (m_p == m_end)
                return fail();
            const QByteArrayView key(start, m_p - start);
            ++m_p;
            if (!take(':'))
                return fail();
            // If `member` leaves part of the value unread, the following `take(',')` or
            // `take('}')` sees it and the object fails.
            member(key);
            if (!m_ok)
                return false;
        } while (take(','));
        if (!take('}'))
            return fail();
        return leave();
    }

    template <typename F> bool array(F &&element)
    {
        if (!take('[') || !enter())
            return fail();
        if (take(']'))
            return leave();
        do {
            // Same contract as `object`: each element callback must consume one whole value and
            // reports failure only through `m_ok`.
            element();
            if (!m_ok)
                return false;
        } while (take(','));
        if (!take(']'))
            return fail();
        return leave();
    }

    // Fast path: the string is scanned without copying. At the first backslash, control passes to
    // `escapedString` with the original start, so the prefix already checked is reused.
    bool string(QString &out)
    {
        if (!take('"'))
            return fail();
        const char *start = m_p;
        bool ascii = true;
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '\\')
                return escapedString(start, out);
            if (c < 0x20)
                return fail();
            if (c >= 0x80) {
                ascii = false;
                // `utf8Sequence` validates and advances over the whole multi-byte sequence itself,
                // hence the `continue`.
                if (!utf8Sequence())
                    return fail();
                continue;
            }
            ++m_p;
        }
        if (m_p == m_end)
            return fail();
        const qsizetype n = m_p - start;
        // Pure ASCII bytes equal their code points, so `fromLatin1` is exact. Otherwise the bytes
        // were already validated as UTF-8.
        out = ascii ? QString::fromLatin1(start, n) : QString::fromUtf8(start, n);
        ++m_p;
        return true;
    }

    // Checks the JSON number grammar by hand before conversion: no leading '+', digits required
    // after '.' and after an exponent. In "012", only "0" is taken and the leftover '1' then fails
    // in the enclosing object or array.
    bool number(double &out)
    {
        ws();
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else if (!digits()) {
            return fail();
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return fail();
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return fail();
        }
        // Converts exactly the validated span. A value out of range for double, such as 1e999,
        // makes the number fail.
        const auto [end, ec] = std::from_chars(start, m_p, out);
        if (ec != std::errc() || end != m_p || !std::isfinite(out))
            return fail();
        return true;
    }

    // Compares bytes only, so "trueX" consumes "true" and leaves 'X' for the enclosing container
    // to reject.
    bool literal(const char *word)
    {
        ws();
        const auto n = static_cast<qsizetype>(std::strlen(word));
        if (m_end - m_p < n || std::memcmp(m_p, word, static_cast<size_t>(n)) != 0)
            return fail();
        m_p += n;
        return true;
    }

    // Consumes one value of any type. Any unexpected byte falls to the default branch, where
    // `number` fails.
    bool skip()
    {
        switch (peek()) {
        case '{':
            // Recursion is bounded because each nested container passes through `enter()`.
            return object([this](QByteArrayView) { skip(); });
        case '[':
            return array([this] { skip(); });
        case '"': {
            QString ignored;
            return string(ignored);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            double ignored;
            return number(ignored);
        }
        }
    }

private:
    // The depth is incremented before the check. A failure leaves it unbalanced, but the reader is
    // unusable by then.
    bool enter() { return ++m_depth <= MaxDepth || fail(); }
    bool leave()
    {
        --m_depth;
        return true;
    }

    bool digits()
    {
        const char *start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        // Requires at least one digit.
        return m_p != start;
    }

    // One well-formed UTF-8 sequence of two to four bytes (Unicode table 3-7).
    bool utf8Sequence()
    {
        const auto b = [this](qsizetype i) { return static_cast<unsigned char>(m_p[i]); };
        // Checks the buffer bound before reading a continuation byte, so a sequence cut off at the
        // end of the input fails.
        const auto cont = [&](qsizetype i) { return m_p + i < m_end && (b(i) & 0xC0) == 0x80; };
        const unsigned char c = b(0);
        qsizetype n;
        // Leads 0xC0, 0xC1 and above 0xF4 are rejected. For example, "é" is C3 A9, with n = 2 and
        // A9 a continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            // E0 needs a second byte of at least A0 to exclude overlong forms. ED needs one of at
            // most 9F to exclude encoded surrogates.
            if (!cont(1) || (c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
                return false;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            // F0 needs at least 90 to exclude overlong forms. F4 needs at most 8F, which keeps
            // code points within U+10FFFF.
            if (!cont(1) || (c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
                return false;
        } else {
            return false;
        }
        for (qsizetype i = 1; i < n; ++i) {
            if (!cont(i))
                return false;
        }
        m_p += n;
        return true;
    }

    // Reads exactly four hex digits of either case. For example, "00e9" gives 0x00E9.
    bool hex4(char16_t &unit)
    {
        if (m_end - m_p < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            unit = static_cast<char16_t>(unit << 4);
            if (c >= '0' && c <= '9')
                unit |= static_cast<char16_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= static_cast<char16_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= static_cast<char16_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // The slow part of string(): the string from `start` holds escapes.
    bool escapedString(const char *start, QString &out)
    {
        out.clear();
        const char *run = start;
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20)
                return fail();
            if (c >= 0x80) {
                if (!utf8Sequence())
                    return fail();
                continue;
            }
            if (c != '\\') {
                ++m_p;
                continue;
            }
            // Flushes the plain run before the escape. Its bytes were already validated when they
            // were scanned.
            out.append(QString::fromUtf8(run, m_p - run));
            ++m_p;
            if (m_p == m_end)
                return fail();
            const char e = *m_p++;
            switch (e) {
            case '"':
                out.append(u'"');
                break;
            case '\\':
                out.append(u'\\');
                break;
            case '/':
                out.append(u'/');
                break;
            case 'b':
                out.append(u'\b');
                break;
            case 'f':
                out.append(u'\f');
                break;
            case 'n':
                out.append(u'\n');
                break;
            case 'r':
                out.append(u'\r');
                break;
            case 't':
                out.append(u'\t');
                break;
            case 'u': {
                char16_t unit;
                if (!hex4(unit))
                    return fail();
                // A lone low surrogate is rejected.
                if (QChar::isLowSurrogate(unit))
                    return fail();
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return fail();
                    m_p += 2;
                    if (!hex4(low) || !QChar::isLowSurrogate(low))
                        return fail();
                    out.append(QChar(unit));
                    out.append(QChar(low));
                } else {
                    out.append(QChar(unit));
                }
                break;
            }
            default:
                // Any other escape letter, such as \x, fails.
                return fail();
            }
            // The next plain run starts after the escape.
            run = m_p;
        }
        if (m_p == m_end)
            return fail();
        out.append(QString::fromUtf8(run, m_p - run));
        ++m_p;
        return true;
    }

    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    bool m_ok = true;
};

// Field readers: a value of the wrong JSON type is consumed and reads as missing,
// exactly as the QJsonValue readers treat it. A later duplicate key wins.

void readString(Reader &r, QString &field)
{
    // A value of another type clears the field and is skipped. A broken string leaves the reader
    // failed.
    if (r.peek() == '"')
        r.string(field);
    else
        field.clear(), r.skip();
}

void readOptString(Reader &r, std::optional<QString> &field)
{
    // Null or any non-string resets the field. If the string itself is malformed, the field keeps
    // its old value but the whole parse fails.
    if (r.peek() == '"') {
        QString s;
        if (r.string(s))
            field = std::move(s);
    } else {
        field.reset();
        r.skip();
    }
}

void readBool(Reader &r, bool &field, bool fallback = false)
{
    switch (r.peek()) {
    case 't':
        // If the literal is broken, such as "tru", the field becomes false and the reader fails.
        field = r.literal("true");
        break;
    case 'f':
        r.literal("false");
        field = false;
        break;
    // Null, numbers and other types read as `fallback`.
    default:
        field = fallback;
        r.skip();
    }
}

template <typename Int> void readInt(Reader &r, Int &field)
{
    const char c = r.peek();
    // A value that is not a number reads as 0.
    if (c != '-' && (c < '0' || c > '9')) {
        field = 0;
        r.skip();
        return;
    }
    double d = 0;
    if (!r.number(d))
        return;
    // Truncates toward zero and clamps to `Int`. For 32-bit, 3.9 gives 3, -3.9 gives -3 and 1e10
    // gives the maximum. The upper test uses -lo because `max` equals -lo - 1.
    const double t = std::trunc(d);
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    if (t < lo)
        field = std::numeric_limits<Int>::min();
    else if (t >= -lo)
        field = std::numeric_limits<Int>::max();
    else
        field = static_cast<Int>(t);
}

template <typename T, typename ReadObject>
void readOptObject(Reader &r, std::optional<T> &field, ReadObject readObject)
{
    // Null or any non-object resets the field. If a nested object fails, the field is left as it
    // was and the parse fails.
    if (r.peek() != '{') {
        field.reset();
        r.skip();
        return;
    }
    T value;
    if (readObject(r, value))
        field = std::move(value);
}

template <typename T, typename ReadObject> void readList(Reader &r, QList<T> &list, ReadObject readObject)
{
    // Clearing first makes a duplicate key replace the list. A non-array value leaves the list
    // empty, and elements that are not objects are dropped.
    list.clear();
    if (r.peek() != '[') {
        r.skip();
        return;
    }
    r.array([&] {
        if (r.peek() != '{') {
            r.skip();
            return;
        }
        T value;
        if (readObject(r, value))
            list.append(std::move(value));
    });
}

bool readCustomEmoji(Reader &r, CustomEmoji &e)
{
    return r.object([&](QByteArrayView k) {
        if (k == "id")
            readString(r, e.id);
        else if (k == "name")
            readString(r, e.name);
        else if (k == "imageUrl")
            readString(r, e.imageUrl);
        else if (k == "isAnimated")
            readBool(r, e.isAnimated);
        else
            r.skip();
    });
}

bool readReaction(Reader &r, Reaction &x)
{
    return r.object([&](QByteArrayView k) {
        if (k == "key") {
            readString(r, x.key);
        } else if (k == "kind") {
            QString kind;
            readString(r, kind);
            // An unknown kind reads as `Unicode`, matching `Reaction::fromJson`.
            x.kind = reactionKindFromWire(kind).value_or(ReactionKind::Unicode);
        } else if (k == "unicodeEmoji") {
            readOptString(r, x.unicodeEmoji);
        } else if (k == "customEmoji") {
            readOptObject(r, x.customEmoji, readCustomEmoji);
        } else if (k == "count") {
            // `readInt` takes its range from the field's own type.
            readInt(r, x.count);
        } else if (k == "reactedByCurrentUser") {
            readBool(r, x.reactedByCurrentUser);
        } else {
            r.skip();
        }
    });
}

bool readAttachment(Reader &r, Attachment &a)
{
    return r.object([&](QByteArrayView k) {
        if (k == "id")
            readString(r, a.id);
        else if (k == "fileName")
            readString(r, a.fileName);
        else if (k == "sizeBytes")
            readInt(r, a.sizeBytes);
        else if (k == "contentType")
            readString(r, a.contentType);
        else if (k == "isImage")
            readBool(r, a.isImage);
        else if (k == "url")
            readString(r, a.url);
        else
            r.skip();
    });
}

bool readReplyReference(Reader &r, ReplyReference &x)
{
    return r.object([&](QByteArrayView k) {
        if (k == "authorId")
            readString(r, x.authorId);
        else if (k == "authorDisplayName")
            readString(r, x.authorDisplayName);
        else if (k == "authorAvatarUrl")
            readOptString(r, x.authorAvatarUrl);
        else if (k == "content")
            readString(r, x.content);
        else if (k == "isDeleted")
            readBool(r, x.isDeleted);
        else
            r.skip();
    });
}

bool readLinkPreview(Reader &r, LinkPreview &p)
{
    return r.object([&](QByteArrayView k) {
        if (k == "url")
            readString(r, p.url);
        else if (k == "siteName")
            readOptString(r, p.siteName);
        else if (k == "title")
            readOptString(r, p.title);
        else if (k == "description")
            readOptString(r, p.description);
        else if (k == "imageUrl")
            readOptString(r, p.imageUrl);
        else
            r.skip();
    });
}

// Keys are matched by exact bytes, and unknown keys are skipped, so new fields from the service do
// not break parsing.
bool readMessage(Reader &r, Message &m)
{
    return r.object([&](QByteArrayView k) {
        if (k == "id")
            readString(r, m.id);
        else if (k == "channelId")
            readString(r, m.channelId);
        else if (k == "conversationId")
            readString(r, m.conversationId);
        else if (k == "authorId")
            readString(r, m.authorId);
        else if (k == "authorDisplayName")
            readString(r, m.authorDisplayName);
        else if (k == "authorAvatarUrl")
            readOptString(r, m.authorAvatarUrl);
        else if (k == "authorUsername")
            readOptString(r, m.authorUsername);
        else if (k == "content")
            readString(r, m.content);
        else if (k == "createdAt")
            readString(r, m.createdAt);
        else if (k == "editedAt")
            readOptString(r, m.editedAt);
        else if (k == "pinnedAt")
            readOptString(r, m.pinnedAt);
        else if (k == "isDeleted")
            readBool(r, m.isDeleted);
        else if (k == "replyTo")
            readOptObject(r, m.replyTo, readReplyReference);
        else if (k == "linkPreview")
            readOptObject(r, m.linkPreview, readLinkPreview);
        else if (k == "attachments")
            readList(r, m.attachments, readAttachment);
        else if (k == "reactions")
            readList(r, m.reactions, readReaction);
        else
            r.skip();
    });
}

} // namespace

std::optional<QList<Message>> readMessageListFast(QByteArrayView json)
{
    Reader r(json);
    QList<Message> messages;
    // Only a capacity hint and not a limit.
    messages.reserve(50);
    const char first = r.peek();
    if (first == '[') {
        readList(r, messages, readMessage);
    } else if (first == '{') {
        // Only "messages" is read. A valid object without it gives an empty list, not nullopt.
        r.object([&](QByteArrayView k) {
            if (k == "messages")
                readList(r, messages, readMessage);
            else
                r.skip();
        });
    } else {
        // Any top-level value other than an array or object is left to the fallback parser.
        return std::nullopt;
    }
    // Input with extra bytes after the value, such as "[] x", is rejected as a whole.
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return messages;
}
