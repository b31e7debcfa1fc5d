/*
 * Holds each channel's messages as compact rows. Ids in the service's lower-case UUID form become
 * two 64-bit halves, and times that writeIsoTime reproduces exactly become milliseconds. Content
 * goes into a per-channel byte arena, while authors and reaction lists are interned into shared
 * tables and referenced by index. Rarely set fields live in a RowExtra and its Unusual part,
 * created only on demand. A channel maps each id to a key, and a row's position is its key minus
 * frontKey, so prepending lowers frontKey instead of renumbering. Every writer bumps m_revision
 * and wraps its change in about-to and done signals so a model can follow; build turns a row back
 * into a Message.
 */
#include "timeline/MessageStore.h"

#include "records/Timestamp.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

MessageStore::~MessageStore() = default;

size_t qHash(const MessageStore::Author &author, size_t seed) noexcept
{
    // An absent avatar or username hashes like an empty string.
    return qHashMulti(seed, author.id, author.displayName, author.avatarUrl.value_or(QString()),
                      author.username.value_or(QString()));
}

namespace {

// Only lower-case hex digits count, so an id with upper-case digits fails binaryId and is kept as
// text, reading back unchanged.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

// The bytes of an id in the service's UUID form; other ids (upper-case digits, braces,
// anything shorter) are kept as text, so every id reads back as it was written.
std::optional<MessageStore::BinaryId> MessageStore::binaryId(QStringView id)
{
    // 36 characters: 32 hex digits plus hyphens at 8, 13, 18 and 23.
    if (id.size() != 36)
        return std::nullopt;
    BinaryId out;
    int nibbles = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (id[i] != u'-')
                return std::nullopt;
            continue;
        }
        const int value = hexValue(id[i].unicode());
        if (value < 0)
            return std::nullopt;
        // The first 16 digits fill high and the next 16 fill low. Each shift pushes earlier digits
        // up, so after 16 digits the first one sits in the top four bits.
        quint64 &half = nibbles < 16 ? out.high : out.low;
        half = half << 4 | quint64(value);
        ++nibbles;
    }
    return out;
}

QString MessageStore::idText(const BinaryId &id)
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString out(36, Qt::Uninitialized);
    QChar *at = out.data();
    int nibble = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            at[i] = u'-';
            continue;
        }
        const quint64 half = nibble < 16 ? id.high : id.low;
        // The inverse of binaryId: digit k of a half is read at shift 60 - 4 * (k % 16), most
        // significant first.
        at[i] = digits[(half >> (60 - 4 * (nibble % 16))) & 0xf];
        ++nibble;
    }
    return out;
}

namespace {

constexpr qint64 MsPerDay = 86'400'000;

qint64 floorDiv(qint64 a, qint64 b)
{
    // Rounds toward minus infinity. Example: floorDiv(-1, MsPerDay) is -1, so a time one
    // millisecond before the epoch falls on day -1 with rest MsPerDay - 1 and prints as
    // 23:59:59.999 of the previous day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ", or with ".mmm" before the Z; `out` holds 24 units.
qsizetype writeIsoTime(qint64 ms, bool millis, char16_t *out)
{
    const qint64 days = floorDiv(ms, MsPerDay);
    qint64 rest = ms - days * MsPerDay;
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const qint64 z = days + 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // A year that does not fit four digits writes nothing and returns 0. encodeTime then finds no
    // match and keeps the text.
    if (year < 0 || year > 9999)
        return 0;
    qsizetype n = 0;
    // Writes value right to left into a fixed width, zero padded; e.g. month 3 with width 2 gives
    // "03". The result is 20 units, or 24 with ".mmm".
    const auto put = [&](qint64 value, int digits) {
        for (int d = digits - 1; d >= 0; --d) {
            out[n + d] = char16_t(u'0' + value % 10);
            value /= 10;
        }
        n += digits;
    };
    put(year, 4);
    out[n++] = u'-';
    put(month, 2);
    out[n++] = u'-';
    put(day, 2);
    out[n++] = u'T';
    put(rest / 3'600'000, 2);
    rest %= 3'600'000;
    out[n++] = u':';
    put(rest / 60'000, 2);
    rest %= 60'000;
    out[n++] = u':';
    put(rest / 1000, 2);
    if (millis) {
        out[n++] = u'.';
        put(rest % 1000, 3);
    }
    out[n++] = u'Z';
    return n;
}

// `text` as UTF-8, or as its UTF-16 units when it holds an unpaired surrogate (which UTF-8
// cannot carry); either way it reads back as it was.
QByteArray packText(const QString &text, bool &utf16)
{
    // The flag tells unpackText which form to read back.
    utf16 = !QStringView(text).isValidUtf16();
    QByteArray packed =
        utf16 ? QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2) : text.toUtf8();
    packed.squeeze(); // the conversion leaves room for three bytes a character
    return packed;
}

QString unpackText(QByteArrayView packed, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(packed);
    // Two bytes per UTF-16 unit, as packText wrote them.
    return QString(reinterpret_cast<const QChar *>(packed.constData()), packed.size() / 2);
}

} // namespace

// ---- the compact rows

int MessageStore::Channel::rowOf(const QString &messageId) const
{
    // The position is the stored key minus frontKey. Example: after three rows are prepended to an
    // empty channel, frontKey is -3 and the front row's key is -3, so rowOf returns 0.
    if (const std::optional<BinaryId> id = binaryId(messageId)) {
        const auto it = binaryKeys.constFind(*id);
        return it == binaryKeys.cend() ? -1 : int(it.value() - frontKey);
    }
    const auto it = textKeys.constFind(messageId);
    return it == textKeys.cend() ? -1 : int(it.value() - frontKey);
}

qint64 &MessageStore::Channel::key(const Row &row)
{
    // operator[] inserts a key for an id not yet present, which lets setKey add new rows. A
    // text-id row always has extra->unusual, because makeRow creates it for that id.
    return row.flags & Row::BinaryIdFlag ? binaryKeys[row.id] : textKeys[row.extra->unusual->textId];
}

void MessageStore::Channel::setKey(const Row &row, qint64 value)
{
    key(row) = value;
}

void MessageStore::Channel::removeKey(const Row &row)
{
    if (row.flags & Row::BinaryIdFlag)
        binaryKeys.remove(row.id);
    else
        textKeys.remove(row.extra->unusual->textId);
}

MessageStore::TextSpan MessageStore::TextArena::add(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    constexpr quint32 BlockSize = 64 * 1024;
    const auto size = quint32(bytes.size());
    // A text that does not fit opens a new block, and the room left in the old block stays unused.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < size) {
        // Text longer than a block gets a block of its own size.
        const quint32 capacity = std::max(size, BlockSize);
        m_blocks.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
    }
    Block &block = m_blocks.back();
    // A span is the block index, the offset within that block and the length; an empty text gets a
    // default span.
    const TextSpan span{quint32(m_blocks.size() - 1), block.used, size};
    std::memcpy(block.data.get() + block.used, bytes.data(), size);
    block.used += size;
    m_used += size;
    return span;
}

// Once the arena reports itself wasteful, every remaining row's content is copied in row order
// into a fresh arena and swapped in. All rows' spans change, so no span may be kept across this
// call. Reply texts live outside the arena and are not touched.
void MessageStore::Channel::releaseText(TextSpan span)
{
    text.release(span);
    if (!text.wasteful())
        return;
    TextArena packed;
    for (Row &kept : rows)
        kept.content = packed.add(text.view(kept.content));
    text = std::move(packed);
}

void MessageStore::Channel::clear()
{
    text.clear();
    rows.clear();
    binaryKeys.clear();
    textKeys.clear();
    // With no rows left, keys start again at 0, which setMessages relies on.
    frontKey = 0;
}

MessageStore::RowExtra &MessageStore::extraOf(Row &row)
{
    // Created lazily, so most rows carry only a null pointer.
    if (!row.extra)
        row.extra = std::make_unique<RowExtra>();
    return *row.extra;
}

MessageStore::Unusual &MessageStore::unusualOf(Row &row)
{
    RowExtra &extra = extraOf(row);
    if (!extra.unusual)
        extra.unusual = std::make_unique<Unusual>();
    return *extra.unusual;
}

void MessageStore::encodeTime(const QString &text, qint64 &ms, TimeForm &form)
{
    form = TimeForm::Text;
    const Timestamp parsed = Timestamp::parse(text);
    // An invalid time, or one whose ticks are not a multiple of 10'000, stays text.
    if (!parsed.isValid() || parsed.ticks() % 10'000 != 0)
        return;
    const qint64 value = parsed.toMSecsSinceEpoch();
    std::array<char16_t, 24> written{};
    // The millisecond form is tried first, then the seconds form. A text without a trailing "Z"
    // never matches, because writeIsoTime always ends with one, so that text is kept verbatim.
    for (const bool millis : {true, false}) {
        const qsizetype n = writeIsoTime(value, millis, written.data());
        if (n > 0 && QStringView(written.data(), n) == QStringView(text)) {
            ms = value;
            form = millis ? TimeForm::Millis : TimeForm::Seconds;
            return;
        }
    }
}

QString MessageStore::decodeTime(qint64 ms, TimeForm form)
{
    std::array<char16_t, 24> written{};
    const qsizetype n = writeIsoTime(ms, form == TimeForm::Millis, written.data());
    return QStringView(written.data(), n).toString();
}

quint32 MessageStore::authorIndex(Author author)
{
    // Repeated authors reuse one record. A new one has its strings shared first, so equal names
    // across authors share storage.
    const auto it = m_authorIndex.constFind(author);
    if (it != m_authorIndex.cend())
        return it.value();
    share(author.id);
    share(author.displayName);
    share(author.avatarUrl);
    share(author.username);
    const auto index = quint32(m_authors.size());
    m_authorIndex.insert(author, index);
    m_authors.push_back(std::move(author));
    return index;
}

quint32 MessageStore::reactionListIndex(const QList<Reaction> &reactions)
{
    // Index 0 stands for no reactions: reset keeps an empty list in that slot.
    if (reactions.isEmpty())
        return 0;
    ReactionList key{reactions};
    const auto it = m_reactionListIndex.constFind(key);
    if (it != m_reactionListIndex.cend())
        return it.value();
    // Only the stored copy is shared. The key used for lookup still compares equal, since sharing
    // replaces strings only with equal ones.
    for (Reaction &reaction : key.list) {
        share(reaction.key);
        share(reaction.unicodeEmoji);
    }
    const auto index = quint32(m_reactionLists.size());
    m_reactionLists.push_back(key.list);
    m_reactionListIndex.insert(std::move(key), index);
    return index;
}

void MessageStore::setReactions(Row &row, const QList<Reaction> &reactions)
{
    const quint32 index = reactionListIndex(reactions);
    // A row without extras and without reactions stays without extras. A row that has extras gets
    // its index overwritten, back to 0 when its reactions are cleared.
    if (index != 0 || row.extra)
        extraOf(row).reactions = index;
}

MessageStore::Row MessageStore::makeRow(Channel &c, const Message &message)
{
    Row row;
    if (const std::optional<BinaryId> id = binaryId(message.id)) {
        row.id = *id;
        row.flags |= Row::BinaryIdFlag;
    } else {
        unusualOf(row).textId = message.id;
    }
    // The channel and conversation ids are stored only when they differ from the holding channel
    // or a conversation is set; otherwise build fills in the channel's own id.
    if (message.channelId != c.id || !message.conversationId.isEmpty()) {
        Unusual &unusual = unusualOf(row);
        row.flags |= Row::ForeignChannel;
        unusual.channelId = message.channelId;
        unusual.conversationId = message.conversationId;
        share(unusual.channelId);
        share(unusual.conversationId);
    }
    row.author = authorIndex(
        {message.authorId, message.authorDisplayName, message.authorAvatarUrl, message.authorUsername});
    // Content with an unpaired surrogate is stored as raw UTF-16 bytes under a flag. Empty valid
    // content stores no span at all.
    if (!QStringView(message.content).isValidUtf16()) {
        row.flags |= Row::ContentUtf16;
        row.content = c.text.add(QByteArrayView(reinterpret_cast<const char *>(message.content.utf16()),
                                                message.content.size() * 2));
    } else if (!message.content.isEmpty()) {
        row.content = c.text.add(message.content.toUtf8());
    }
    // An empty createdAt leaves the row's form at its default. build writes a createdAt only for
    // Text or an encoded form.
    if (!message.createdAt.isEmpty()) {
        encodeTime(message.createdAt, row.createdAtMs, row.createdAt);
        if (row.createdAt == TimeForm::Text)
            unusualOf(row).createdAt = message.createdAt;
    }
    if (message.isDeleted)
        row.flags |= Row::Deleted;
    if (message.editedAt) {
        RowExtra &extra = extraOf(row);
        encodeTime(*message.editedAt, extra.editedAtMs, extra.editedAt);
        if (extra.editedAt == TimeForm::Text)
            unusualOf(row).editedAt = *message.editedAt;
    }
    if (message.pinnedAt) {
        RowExtra &extra = extraOf(row);
        encodeTime(*message.pinnedAt, extra.pinnedAtMs, extra.pinnedAt);
        if (extra.pinnedAt == TimeForm::Text)
            unusualOf(row).pinnedAt = *message.pinnedAt;
    }
    if (message.replyTo) {
        // Reply text is kept in its own byte array rather than the channel arena, so repacking the
        // arena never moves it.
        auto reply = std::make_unique<StoredReply>();
        reply->content = packText(message.replyTo->content, reply->contentUtf16);
        // A replied author is interned without a username, so it can be a different record from
        // the same user's message author; updateAuthorProfile handles the two separately.
        reply->author = authorIndex({message.replyTo->authorId, message.replyTo->authorDisplayName,
                                     message.replyTo->authorAvatarUrl, std::nullopt});
        reply->isDeleted = message.replyTo->isDeleted;
        extraOf(row).replyTo = std::move(reply);
    }
    if (message.linkPreview)
        extraOf(row).linkPreview = std::make_unique<LinkPreview>(*message.linkPreview);
    if (!message.attachments.isEmpty())
        extraOf(row).attachments = message.attachments;
    setReactions(row, message.reactions);
    return row;
}

QString MessageStore::idOf(const Row &row)
{
    return row.flags & Row::BinaryIdFlag ? idText(row.id) : row.extra->unusual->textId;
}

Message MessageStore::build(const Channel &c, const Row &row) const
{
    Message m;
    const RowExtra *extra = row.extra.get();
    // unusual is read below only where a flag or a Text form says makeRow created it.
    const Unusual *unusual = extra ? extra->unusual.get() : nullptr;
    m.id = idOf(row);
    if (row.flags & Row::ForeignChannel) {
        m.channelId = unusual->channelId;
        m.conversationId = unusual->conversationId;
    } else {
        m.channelId = c.id;
    }
    const Author &author = m_authors[row.author];
    m.authorId = author.id;
    m.authorDisplayName = author.displayName;
    m.authorAvatarUrl = author.avatarUrl;
    m.authorUsername = author.username;
    m.content = unpackText(c.text.view(row.content), row.flags & Row::ContentUtf16);
    if (row.createdAt == TimeForm::Text)
        m.createdAt = unusual->createdAt;
    else if (row.createdAt != TimeForm::Absent)
        m.createdAt = decodeTime(row.createdAtMs, row.createdAt);
    m.isDeleted = row.flags & Row::Deleted;
    if (!extra)
        return m;
    if (extra->editedAt == TimeForm::Text)
        m.editedAt = unusual->editedAt;
    else if (extra->editedAt != TimeForm::Absent)
        m.editedAt = decodeTime(extra->editedAtMs, extra->editedAt);
    if (extra->pinnedAt == TimeForm::Text)
        m.pinnedAt = unusual->pinnedAt;
    else if (extra->pinnedAt != TimeForm::Absent)
        m.pinnedAt = decodeTime(extra->pinnedAtMs, extra->pinnedAt);
    if (const StoredReply *stored = extra->replyTo.get()) {
        const Author &to = m_authors[stored->author];
        m.replyTo = ReplyReference{to.id, to.displayName, to.avatarUrl,
                                   unpackText(stored->content, stored->contentUtf16), stored->isDeleted};
    }
    if (extra->linkPreview)
        m.linkPreview = *extra->linkPreview;
    m.attachments = extra->attachments;
    // Index 0 yields the empty list.
    m.reactions = m_reactionLists[extra->reactions];
    return m;
}

MessageStore::Channel *MessageStore::channel(const QString &channelId) const
{
    const auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? nullptr : it.value().get();
}

MessageStore::Channel &MessageStore::ensure(const QString &channelId)
{
    // operator[] inserts an empty slot for a new channel, which is filled right away.
    std::shared_ptr<Channel> &slot = m_channels[channelId];
    if (!slot) {
        slot = std::make_shared<Channel>();
        // A copy of its own (the caller's may be a literal), shared with the rows' values.
        slot->id = QString(channelId.constData(), channelId.size());
        share(slot->id);
    }
    return *slot;
}

// ---- reading

int MessageStore::count(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c ? int(c->rows.size()) : 0;
}

std::optional<Message> MessageStore::at(const QString &channelId, int row) const
{
    const Channel *c = channel(channelId);
    // A missing channel or an out-of-range row gives nullopt rather than touching rows.
    if (!c || row < 0 || std::size_t(row) >= c->rows.size())
        return std::nullopt;
    return build(*c, c->rows[std::size_t(row)]);
}

std::optional<Message> MessageStore::find(const QString &channelId, const QString &messageId) const
{
    // An unknown id gives row -1, which at turns into nullopt.
    return at(channelId, rowOf(channelId, messageId));
}

QString MessageStore::idAt(const QString &channelId, int row) const
{
    const Channel *c = channel(channelId);
    if (!c || row < 0 || std::size_t(row) >= c->rows.size())
        return QString();
    return idOf(c->rows[std::size_t(row)]);
}

int MessageStore::rowOf(const QString &channelId, const QString &messageId) const
{
    const Channel *c = channel(channelId);
    return c ? c->rowOf(messageId) : -1;
}

QList<Message> MessageStore::messages(const QString &channelId) const
{
    QList<Message> out;
    if (const Channel *c = channel(channelId)) {
        out.reserve(qsizetype(c->rows.size()));
        for (const Row &row : c->rows)
            out.append(build(*c, row));
    }
    return out;
}

bool MessageStore::hasMore(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c && c->hasMore;
}

std::optional<QString> MessageStore::oldestId(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c ? c->oldestId : std::nullopt;
}

bool MessageStore::loading(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c && c->loading;
}

std::optional<Message> MessageStore::replyTarget(const QString &channelId) const
{
    const auto it = m_replyTargets.constFind(channelId);
    if (it == m_replyTargets.cend())
        return std::nullopt;
    return it.value();
}

// ---- lists

void MessageStore::share(QString &value)
{
    // Empty strings are skipped. An equal string already in m_shared replaces value, so both share
    // one buffer; otherwise value itself becomes the shared copy.
    if (value.isEmpty())
        return;
    const auto it = m_shared.constFind(value);
    if (it != m_shared.cend())
        value = *it;
    else
        m_shared.insert(value);
}

void MessageStore::share(std::optional<QString> &value)
{
    if (value)
        share(*value);
}

void MessageStore::setCursors(const QString &channelId, Channel &c, bool hasMore,
                              const std::optional<QString> &oldestId)
{
    // channelStateChanged fires only when a cursor actually changes.
    if (c.hasMore == hasMore && c.oldestId == oldestId)
        return;
    c.hasMore = hasMore;
    c.oldestId = oldestId;
    emit channelStateChanged(channelId);
}

void MessageStore::setMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                               const std::optional<QString> &oldestId)
{
    // Listeners hear about the replacement before the rows are cleared and again after they are
    // rebuilt. The cursors are set last, so channelStateChanged comes after listReplaced.
    emit listAboutToBeReplaced(channelId);
    Channel &c = ensure(channelId);
    c.clear();
    c.binaryKeys.reserve(messages.size());
    for (const Message &message : messages) {
        // A repeated id in the list is skipped and the first copy wins. After clear frontKey is 0,
        // so each key equals the row's position.
        if (c.contains(message.id))
            continue;
        Row row = makeRow(c, message);
        c.setKey(row, qint64(c.rows.size()));
        c.rows.push_back(std::move(row));
    }
    ++m_revision;
    emit listReplaced(channelId);
    setCursors(channelId, c, hasMore, oldestId);
}

void MessageStore::prependMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                                   const std::optional<QString> &oldestId)
{
    Channel &c = ensure(channelId);
    QList<const Message *> fresh;
    fresh.reserve(messages.size());
    // seen skips ids repeated within the page, and contains skips ids the channel already holds.
    QSet<QString> seen;
    for (const Message &message : messages) {
        if (c.contains(message.id) || seen.contains(message.id))
            continue;
        seen.insert(message.id);
        fresh.append(&message);
    }
    if (!fresh.isEmpty()) {
        const int added = int(fresh.size());
        emit rowsAboutToBeInserted(channelId, 0, added);
        // Example: frontKey 0 and three fresh messages give frontKey -3. The last message goes in
        // front first with key -1, then -2, then -3, so the first page message is row 0. Existing
        // rows keep their keys but now sit three rows lower.
        c.frontKey -= added;
        for (int i = added - 1; i >= 0; --i) {
            Row row = makeRow(c, *fresh[i]);
            c.setKey(row, c.frontKey + i);
            c.rows.push_front(std::move(row));
        }
        ++m_revision;
        emit rowsInserted(channelId, 0, added);
    }
    setCursors(channelId, c, hasMore, oldestId);
}

void MessageStore::appendRows(const QString &channelId, Channel &c, const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    const int first = int(c.rows.size());
    // Nothing is deduplicated here; callers filter ids the channel already holds.
    emit rowsAboutToBeInserted(channelId, first, int(messages.size()));
    for (const Message &message : messages) {
        Row row = makeRow(c, message);
        // The key is frontKey plus the new row's position, so rowOf returns exactly that position.
        c.setKey(row, c.frontKey + qint64(c.rows.size()));
        c.rows.push_back(std::move(row));
    }
    ++m_revision;
    emit rowsInserted(channelId, first, int(messages.size()));
}

bool MessageStore::appendMessage(const Message &message)
{
    Channel &c = ensure(message.channelId);
    if (c.contains(message.id))
        return false;
    appendRows(message.channelId, c, {message});
    return true;
}

bool MessageStore::updateMessage(const Message &message)
{
    Channel *c = channel(message.channelId);
    const int row = c ? c->rowOf(message.id) : -1;
    if (row < 0)
        return false;
    Row &stored = c->rows[std::size_t(row)];
    // The old span is captured before the row is overwritten. The new content is added first, then
    // the old one is released, which may repack the arena.
    const TextSpan replaced = stored.content;
    // The key entry stays valid because the message keeps the same id and row.
    stored = makeRow(*c, message);
    c->releaseText(replaced);
    ++m_revision;
    emit rowChanged(message.channelId, row);
    return true;
}

bool MessageStore::setMessageReactions(const QString &channelId, const QString &messageId,
                                       const QList<Reaction> &reactions)
{
    Channel *c = channel(channelId);
    const int row = c ? c->rowOf(messageId) : -1;
    if (row < 0)
        return false;
    setReactions(c->rows[std::size_t(row)], reactions);
    ++m_revision;
    emit rowChanged(channelId, row);
    return true;
}

void MessageStore::updateAuthorProfile(const QString &userId, const AuthorProfilePatch &patch)
{
    // Each author record of that user maps to its patched record once: as a message's author
    // (the whole patch) and as a replied author (name and avatar; a reply has no username).
    QHash<quint32, quint32> authors;
    QHash<quint32, quint32> replyAuthors;
    // The bound re-reads the size, so records that authorIndex appends during the loop are visited
    // as well.
    for (quint32 i = 0; i < quint32(m_authors.size()); ++i) {
        if (m_authors[i].id != userId)
            continue;
        const Author before = m_authors[i];
        Author after = before;
        if (patch.displayName)
            after.displayName = *patch.displayName;
        if (patch.avatarUrl)
            after.avatarUrl = *patch.avatarUrl;
        if (!(after == before))
            replyAuthors.insert(i, authorIndex(after));
        if (patch.username)
            after.username = *patch.username;
        if (!(after == before))
            authors.insert(i, authorIndex(after));
    }
    const auto move = [](const QHash<quint32, quint32> &moves, quint32 &index) {
        const auto to = moves.constFind(index);
        if (to == moves.cend())
            return false;
        index = to.value();
        return true;
    };
    bool changed = false;
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        Channel &c = *it.value();
        for (std::size_t row = 0; row < c.rows.size(); ++row) {
            Row &stored = c.rows[row];
            const bool author = move(authors, stored.author);
            StoredReply *reply = stored.extra ? stored.extra->replyTo.get() : nullptr;
            const bool replied = reply && move(replyAuthors, reply->author);
            if (author || replied) {
                if (!changed) {
                    changed = true;
                    // m_revision rises once per call however many rows change, while rowChanged
                    // fires for each changed row.
                    ++m_revision;
                }
                emit rowChanged(it.key(), int(row));
            }
        }
    }
    // Reply targets are whole Messages, so they are patched in place rather than remapped.
    for (auto it = m_replyTargets.begin(); it != m_replyTargets.end(); ++it) {
        Message &message = it.value();
        if (message.authorId != userId)
            continue;
        const Message before = message;
        if (patch.displayName)
            message.authorDisplayName = *patch.displayName;
        if (patch.avatarUrl)
            message.authorAvatarUrl = *patch.avatarUrl;
        if (patch.username)
            message.authorUsername = *patch.username;
        if (!(before == message))
            emit replyTargetChanged(it.key());
    }
}

bool MessageStore::deleteMessage(const QString &channelId, const QString &messageId)
{
    Channel *c = channel(channelId);
    const int row = c ? c->rowOf(messageId) : -1;
    if (row < 0)
        return false;
    emit rowAboutToBeRemoved(channelId, row);
    const auto index = std::size_t(row);
    c->removeKey(c->rows[index]);
    // Renumber the shorter side: rows in front move one key up, rows behind one key down.
    if (index < c->rows.size() / 2) {
        for (std::size_t i = 0; i < index; ++i)
            ++c->key(c->rows[i]);
        ++c->frontKey;
    } else {
        for (std::size_t i = index + 1; i < c->rows.size(); ++i)
            --c->key(c->rows[i]);
    }
    // The span is read before the erase, and the arena is released after it, so a repack does not
    // copy the removed content.
    const TextSpan removed = c->rows[index].content;
    c->rows.erase(c->rows.begin() + std::ptrdiff_t(index));
    c->releaseText(removed);
    ++m_revision;
    emit rowRemoved(channelId, row);
    return true;
}

bool MessageStore::mergeLatestPage(const QString &channelId, const QList<Message> &messages, bool hasMore,
                                   const std::optional<QString> &oldestId)
{
    Channel *c = channel(channelId);
    // A page sharing no message with the list replaces it wholesale, and true reports that
    // replacement.
    const bool shares = c && std::any_of(messages.cbegin(), messages.cend(),
                                         [c](const Message &m) { return c->contains(m.id); });
    if (!shares) {
        setMessages(channelId, messages, hasMore, oldestId);
        return true;
    }
    // What changed while the hub was away. Pages leave deleted messages out, so a listed
    // message between the first and the last page message the list holds, missing from the
    // page, was deleted; one after the last may have come in live since the page was read
    // and stays. A held page message with other values was edited (or pinned, or reacted to).
    QSet<QString> pageIds;
    int firstHeld = -1;
    int lastHeld = -1;
    for (const Message &message : messages) {
        pageIds.insert(message.id);
        if (const int row = c->rowOf(message.id); row >= 0) {
            firstHeld = firstHeld < 0 ? row : std::min(firstHeld, row);
            lastHeld = std::max(lastHeld, row);
        }
    }
    QStringList gone;
    // The loop is skipped when the page holds no listed message, because firstHeld stays -1.
    // Example: the list holds A B C D and the page is B D E; held rows 1 to 3 are scanned, so C is
    // deleted while A stays.
    for (int row = firstHeld; row >= 0 && row <= lastHeld; ++row) {
        if (const QString id = idAt(channelId, row); !pageIds.contains(id))
            gone.append(id);
    }
    for (const QString &id : std::as_const(gone))
        deleteMessage(channelId, id);
    for (const Message &message : messages) {
        // The held and page copies are compared in full, so any changed field rewrites the row.
        if (const std::optional<Message> held = find(channelId, message.id); held && *held != message)
            updateMessage(message);
    }

    // Each run of missing messages goes in front of the page's next message that the list
    // holds (a live message that came in before the page), a run at the page's end at the
    // end of the list: the list keeps the service's order.
    QList<Message> run;
    QSet<QString> seen;
    for (const Message &message : messages) {
        if (seen.contains(message.id))
            continue;
        seen.insert(message.id);
        const int row = c->rowOf(message.id);
        // Example: the list holds B D and the page is X B Y D Z. X goes in before B, Y before D,
        // and Z is appended.
        if (row < 0) {
            run.append(message);
            continue;
        }
        insertRows(channelId, *c, row, run);
        run.clear();
    }
    appendRows(channelId, *c, run);
    return false;
}

void MessageStore::insertRows(const QString &channelId, Channel &c, int at, const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    // An insertion at or past the end is a plain append.
    if (at >= int(c.rows.size())) {
        appendRows(channelId, c, messages);
        return;
    }
    emit rowsAboutToBeInserted(channelId, at, int(messages.size()));
    std::vector<Row> made;
    made.reserve(std::size_t(messages.size()));
    for (const Message &message : messages)
        made.push_back(makeRow(c, message));
    c.rows.insert(c.rows.begin() + at, std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    // Every row from at onward has moved, so its key is rewritten to frontKey plus its new
    // position.
    for (std::size_t row = std::size_t(at); row < c.rows.size(); ++row)
        c.setKey(c.rows[row], c.frontKey + qint64(row));
    ++m_revision;
    emit rowsInserted(channelId, at, int(messages.size()));
}

// ---- flags and targets

void MessageStore::setLoading(const QString &channelId, bool loading)
{
    Channel *c = channel(channelId);
    // A channel is not created just to be marked as not loading.
    if (!c && !loading)
        return;
    Channel &target = c ? *c : ensure(channelId);
    if (target.loading == loading)
        return;
    target.loading = loading;
    emit channelStateChanged(channelId);
}

void MessageStore::setReplyTarget(const QString &channelId, const Message &message)
{
    m_replyTargets.insert(channelId, message);
    emit replyTargetChanged(channelId);
}

void MessageStore::clearReplyTarget(const QString &channelId)
{
    if (m_replyTargets.remove(channelId) > 0)
        emit replyTargetChanged(channelId);
}

void MessageStore::queueJumpTarget(const JumpTarget &target)
{
    // Queuing the same target again while it loads does nothing. A new target emits its change and
    // then sets loading, which emits only if it was off.
    if (m_pendingJump == target && m_jumpLoading)
        return;
    const bool targetChanged = m_pendingJump != target;
    m_pendingJump = target;
    if (targetChanged)
        emit pendingJumpTargetChanged();
    setJumpLoading(true);
}

void MessageStore::clearPendingJumpTarget()
{
    if (!m_pendingJump)
        return;
    m_pendingJump.reset();
    emit pendingJumpTargetChanged();
}

void MessageStore::setHighlightedMessageId(const QString &messageId)
{
    if (messageId == m_highlighted)
        return;
    m_highlighted = messageId;
    emit highlightedMessageIdChanged();
}

void MessageStore::setJumpLoading(bool loading)
{
    if (loading == m_jumpLoading)
        return;
    m_jumpLoading = loading;
    emit jumpLoadingChanged();
}

void MessageStore::reset()
{
    emit storeAboutToBeReset();
    m_channels.clear();
    m_authors.clear();
    m_authorIndex.clear();
    // Slot 0 holds the empty reaction list that reactionListIndex returns 0 for.
    m_reactionLists.assign(1, {});
    m_reactionListIndex.clear();
    m_shared.clear();
    ++m_revision;
    m_replyTargets.clear();
    emit storeReset();
    // The jump and highlight state is cleared after storeReset, each with its own signal.
    clearPendingJumpTarget();
    setHighlightedMessageId(QString());
    setJumpLoading(false);
}
