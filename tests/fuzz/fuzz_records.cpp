// Feeds arbitrary bytes to every record reader: the bytes are parsed as JSON and
// every reader runs on the document, on each array element and on each object
// member. Nothing may crash, leak or hit undefined behaviour.
#include "records/FastMessageReader.h"
#include "records/Records.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Each reader's result is passed to touch(), which reads whether a record was produced so that the
// result of every call is used. readAs() calls fromJson of every listed type on one value.
// readEverything() adds the list readers, the time sorts, the writer round trips and the string
// helpers. The entry point first runs the byte-level readers, checks the fast message list reader
// against the QJsonDocument path, and then walks one level into the parsed root. A mismatch
// aborts, which the fuzzer reports as a crash.
template <typename T> void touch(const std::optional<T> &record)
{
    volatile bool seen = record.has_value();
    (void)seen;
}

// The comma fold calls fromJson for each type, from left to right.
template <typename... T> void readAs(const QJsonValue &value)
{
    (touch(T::fromJson(value)), ...);
}

void readEverything(const QJsonValue &value)
{
    readAs<UserRef, User, AuthResult, ApiErrorBody, Server, ChannelCategory, Channel, ServerMember, Role,
           CustomEmoji, Reaction, Attachment, ReplyReference, LinkPreview, UploadSession, Message,
           MessagePage, MessageContext, ConversationMember, ConversationLastMessage, Conversation, Friend,
           FriendRequestUser, FriendRequest, BlockedUser, FriendsOverview, Invite, InvitePreview, ReadState,
           VoiceParticipant, ChannelVoiceSnapshot, VoiceState, NotificationItem>(value);

    (void)ChannelTagCounts::fromJson(value);
    (void)readPresenceStatus(value);
    (void)readPermissionNames(value);
    QList<Message> messages = Message::listFromJson(value);
    // Sorting exercises the time comparison on whatever createdAt values were read, in both
    // orders.
    stableSortByTime(
        messages, [](const Message &m) { return m.createdAt; }, Qt::DescendingOrder);
    QList<NotificationItem> items = NotificationItem::listFromJson(value);
    stableSortByTime(items, [](const NotificationItem &n) { return n.createdAt; });
    (void)readRecordList<Conversation>(value);

    // Writers and helpers must take whatever a reader produced.
    if (const auto user = User::fromJson(value))
        (void)User::fromJson(user->toJson());
    if (const auto preview = LinkPreview::fromJson(value)) {
        (void)preview->shownSiteName();
        (void)LinkPreview::fromJson(preview->toJson());
    }
    if (const auto invite = InvitePreview::fromJson(value))
        (void)invite->isUsable(Timestamp::now());
    if (value.isString()) {
        const Timestamp t = Timestamp::parse(value.toString());
        (void)t.toIsoString();
        (void)notificationKindFromType(value.toString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying it, so bytes must not outlive this
    // call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    // Byte-level entry points.
    (void)Message::listFromBytes(bytes);
    (void)MessagePage::fromBytes(bytes);
    (void)ApiErrorBody::fromBytes(bytes);
    (void)Timestamp::parse(QString::fromUtf8(bytes));

    const QJsonDocument doc = QJsonDocument::fromJson(bytes);

    // The direct message reader must agree with the QJsonDocument readers on every
    // input it accepts.
    if (const auto fast = readMessageListFast(bytes)) {
        // An array is read as a plain list; an object goes through Message::listFromJson.
        const QList<Message> viaDocument =
            doc.isArray() ? readRecordList<Message>(doc.array()) : Message::listFromJson(doc.object());
        // A document that is neither an array nor an object here means the fast reader accepted
        // bytes that QJsonDocument could not parse.
        if (!doc.isArray() && !doc.isObject()) {
            std::fprintf(stderr, "fast reader accepted what QJsonDocument rejects\n");
            std::abort();
        }
        if (*fast != viaDocument) {
            std::fprintf(stderr, "fast reader disagrees with QJsonDocument\n");
            std::abort();
        }
    }

    QJsonValue root;
    if (doc.isArray())
        root = doc.array();
    else if (doc.isObject())
        root = doc.object();
    else
        return 0;

    readEverything(root);
    // Only the root and its direct elements or members are read, not any deeper levels.
    if (root.isArray()) {
        const QJsonArray array = root.toArray();
        for (const QJsonValue &element : array)
            readEverything(element);
    } else {
        const QJsonObject object = root.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            readEverything(it.value());
    }
    return 0;
}
