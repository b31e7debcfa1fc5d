/*
 * Checks the readers that turn the service's JSON into typed records, from users and messages to
 * invites, notifications and error bodies. Most readers take a QJsonValue and return an optional
 * that is empty for anything but an object. Within an object, null, missing or wrong-typed fields
 * fall back to defaults, and unknown fields are ignored. The helpers json, object and make let
 * inputs and expected values be written inline, and checkReader applies that common contract to
 * each record type. The fast byte reader for message lists is compared row by row with the
 * QJsonDocument path, including the inputs it declines.
 */
#include "records/FastMessageReader.h"
#include "records/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

// These three types go into QTest data columns, which need them registered as metatypes.
Q_DECLARE_METATYPE(User)
Q_DECLARE_METATYPE(NotificationKind)
Q_DECLARE_METATYPE(PresenceStatus)

// Declared before the JSON samples: moc reads "//" inside raw strings as a comment.
class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void user_data();
    void user();
    void userRoundTrip();
    void presenceStatus_data();
    void presenceStatus();
    void everyReaderRejectsNonObjectsAndDefaultsWrongTypes();
    void message();
    void messageLists();
    void fastReaderMatchesDocumentReader_data();
    void fastReaderMatchesDocumentReader();
    void serverFamily();
    void permissionNamesKeepTheServiceOrder();
    void friendsAndConversations();
    void invites_data();
    void invites();
    void voiceReadStateAndUpload();
    void notificationKind_data();
    void notificationKind();
    void notificationActor_data();
    void notificationActor();
    void notificationList();
    void channelTagCounts_data();
    void channelTagCounts();
    void apiErrorBody();
};

namespace {

// Parses inline sample text into an array value or an object value. A parse error aborts the run
// with qFatal, so a typo in a sample cannot pass silently as an empty value.
QJsonValue json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Meant for samples written as objects, since an array sample would come out here as an empty
// object.
QJsonObject object(const char *text)
{
    return json(text).toObject();
}

// Default-constructs a T and lets fill set its fields, so an expected record can be written inside
// a data-row expression.
template <typename T, typename F> T make(F fill)
{
    T t;
    fill(t);
    return t;
}

// A fully populated sample of each record, as the service sends it.
const char *const messageSample = R"({
  "id": "m1", "channelId": "c1", "authorId": "u1", "authorDisplayName": "Ada",
  "authorAvatarUrl": "https://cdn.example/a.png", "authorUsername": "ada",
  "content": "hi <@u2> and <@&r1>", "createdAt": "2026-12-16T12:00:00.123Z",
  "editedAt": "2026-12-16T12:01:00Z", "pinnedAt": null, "isDeleted": false,
  "replyTo": {"authorId": "u2", "authorDisplayName": "Bob", "authorAvatarUrl": null,
              "content": "earlier", "isDeleted": true},
  "linkPreview": {"url": "https://www.example.org/x", "siteName": null, "title": "X",
                  "description": null, "imageUrl": "https://example.org/i.png"},
  "attachments": [{"id": "a1", "fileName": "big.iso", "sizeBytes": 5000000000,
                   "contentType": "application/octet-stream", "isImage": false, "url": "https://s/a1"}],
  "reactions": [
    {"key": "👍", "kind": "unicode", "unicodeEmoji": "👍", "customEmoji": null, "count": 2,
     "reactedByCurrentUser": true},
    {"key": "e1", "kind": "custom", "unicodeEmoji": null,
     "customEmoji": {"id": "e1", "name": "party", "imageUrl": "https://s/e1.gif", "isAnimated": true},
     "count": 0, "reactedByCurrentUser": false}],
  "futureField": {"ignored": true}
})";

} // namespace

// Rows for the User reader. The full sample sets every field and adds an extra key, which is
// ignored. Null fields, fields of the wrong JSON type and an unknown status all read like an empty
// object.
void RecordsTest::user_data()
{
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<User>("expected");

    const User defaults; // "", offline, not admin, DMs from non-friends allowed
    QTest::newRow("empty object gives the stored defaults") << QJsonValue(QJsonObject()) << defaults;
    QTest::newRow("full") << json(R"({"id":"u1","username":"ada","displayName":"Ada","email":"a@x.io",
        "avatarUrl":"https://a","status":"dnd","isPlatformAdmin":true,
        "allowDirectMessagesFromNonFriends":false,"extra":1})")
                          << make<User>([](User &u) {
                                 // The comma operator chains several assignments into one
                                 // statement.
                                 u.id = "u1", u.username = "ada", u.displayName = "Ada", u.email = "a@x.io";
                                 u.avatarUrl = "https://a", u.status = PresenceStatus::Dnd;
                                 u.isPlatformAdmin = true, u.allowDirectMessagesFromNonFriends = false;
                             });
    QTest::newRow("nulls read as defaults") << json(R"({"id":null,"avatarUrl":null,"status":null,
        "isPlatformAdmin":null,"allowDirectMessagesFromNonFriends":null})")
                                            << defaults;
    // For example, "status":1 is a number and "isPlatformAdmin":"true" is a string, so both fall
    // back to their defaults. allowDirectMessagesFromNonFriends:0 is not a bool, so it stays true.
    QTest::newRow("wrong types read as missing") << json(R"({"id":7,"username":["x"],"avatarUrl":{},
        "status":1,"isPlatformAdmin":"true","allowDirectMessagesFromNonFriends":0})")
                                                 << defaults;
    // A status string outside the known set reads as offline, the same as no status at all.
    QTest::newRow("unknown status is offline") << json(R"({"status":"invisible"})") << defaults;
}

void RecordsTest::user()
{
    QFETCH(QJsonValue, input);
    QFETCH(User, expected);
    // Every row is an object, so the optional must hold a value.
    const auto user = User::fromJson(input);
    QVERIFY(user);
    QCOMPARE(*user, expected);
}

// toJson writes the record back in wire form. Reading it again, either directly or after a trip
// through bytes, must give an equal User, both with and without an avatar.
void RecordsTest::userRoundTrip()
{
    User u;
    u.id = "u1", u.username = "ada", u.email = "e", u.status = PresenceStatus::Idle;
    u.allowDirectMessagesFromNonFriends = false;
    const QJsonObject stored = u.toJson();
    // value() of a missing key is undefined rather than null, so this shows the key is written as
    // null when no avatar is set.
    QVERIFY(stored.value("avatarUrl"_L1).isNull());
    // The status goes out as the lower-case wire name that the reader accepts.
    QCOMPARE(stored.value("status"_L1).toString(), u"idle"_s);
    // Through bytes, as it is kept in storage.
    QCOMPARE(User::fromJson(QJsonDocument::fromJson(QJsonDocument(stored).toJson()).object()), u);
    u.avatarUrl = "https://a";
    QCOMPARE(User::fromJson(u.toJson()), u);
}

// Only the four exact lower-case names are recognised. A different case, any other string, an
// empty string, a number or null all read as Offline.
void RecordsTest::presenceStatus_data()
{
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<PresenceStatus>("expected");
    QTest::newRow("online") << QJsonValue("online") << PresenceStatus::Online;
    QTest::newRow("idle") << QJsonValue("idle") << PresenceStatus::Idle;
    QTest::newRow("dnd") << QJsonValue("dnd") << PresenceStatus::Dnd;
    QTest::newRow("offline") << QJsonValue("offline") << PresenceStatus::Offline;
    QTest::newRow("case matters") << QJsonValue("Online") << PresenceStatus::Offline;
    QTest::newRow("unknown") << QJsonValue("away") << PresenceStatus::Offline;
    QTest::newRow("empty") << QJsonValue("") << PresenceStatus::Offline;
    QTest::newRow("number") << QJsonValue(0) << PresenceStatus::Offline;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << PresenceStatus::Offline;
}

void RecordsTest::presenceStatus()
{
    QFETCH(QJsonValue, input);
    QFETCH(PresenceStatus, expected);
    QCOMPARE(readPresenceStatus(input), expected);
    // Every reader that carries a status uses the same rule.
    QJsonObject o{{"status"_L1, input}};
    QCOMPARE(Friend::fromJson(o)->status, expected);
    QCOMPARE(ServerMember::fromJson(o)->status, expected);
    // FriendRequest takes the status from its nested user object, so the value is wrapped one
    // level deeper.
    QCOMPARE(FriendRequest::fromJson(QJsonObject{{"user"_L1, o}})->user.status, expected);
}

namespace {

// For a reader: a non-object is rejected; an object whose every listed field is
// null, or an empty array, reads exactly like an empty object.
template <typename T> void checkReader(const char *sample)
{
    // The type name only labels failure messages, and its text depends on the compiler's typeid.
    const QByteArray name = typeid(T).name();
    // Null, a number, a string, a bool and an array, even one holding an object, must all be
    // rejected.
    for (const QJsonValue &v : {QJsonValue(), QJsonValue(1), QJsonValue("x"), QJsonValue(true),
                                QJsonValue(QJsonArray{QJsonObject()})})
        QVERIFY2(!T::fromJson(v), name);
    const QJsonObject full = object(sample);
    QVERIFY2(T::fromJson(full), name);
    const auto empty = T::fromJson(QJsonObject());
    QVERIFY2(empty, name);
    // Every field of the full sample is replaced first by null and then by an empty array. Both
    // versions must read exactly like an empty object, so a wrong type falls back to the same
    // default as a missing field.
    for (const QJsonValue &wrong : {QJsonValue(QJsonValue::Null), QJsonValue(QJsonArray())}) {
        QJsonObject o;
        for (auto it = full.begin(); it != full.end(); ++it)
            o.insert(it.key(), wrong);
        QVERIFY2(T::fromJson(o) == empty, name);
    }
    // This guards the loop above. If the reader ignored the sample entirely, the full read would
    // also equal the empty one, and the loop would prove nothing.
    QVERIFY2(!(T::fromJson(full) == empty), name);
}

} // namespace

// Each sample gives its fields non-default values, which checkReader needs for its last check.
void RecordsTest::everyReaderRejectsNonObjectsAndDefaultsWrongTypes()
{
    checkReader<UserRef>(R"({"userId":"u","username":"n","displayName":"d","avatarUrl":"a"})");
    checkReader<User>(R"({"id":"u","username":"n","displayName":"d","email":"e","avatarUrl":"a",
        "status":"online","isPlatformAdmin":true,"allowDirectMessagesFromNonFriends":false})");
    checkReader<AuthResult>(R"({"user":{"id":"u"},"accessToken":"a.b.c","refreshToken":"r"})");
    checkReader<ApiErrorBody>(R"({"code":"x.y","metadata":{"n":1},"message":"m"})");
    checkReader<Server>(R"({"id":"s","name":"n","iconUrl":"i","backgroundUrl":"b","ownerId":"o",
        "memberCount":3,"createdAt":"t","currentUserPermissions":["Speak"]})");
    checkReader<ChannelCategory>(R"({"id":"k","serverId":"s","name":"n","position":2})");
    checkReader<Channel>(R"({"id":"c","serverId":"s","name":"n","type":"voice","categoryId":"k",
        "position":1,"topic":"t","effectivePermissions":["Connect"]})");
    checkReader<ServerMember>(R"({"userId":"u","username":"n","displayName":"d","avatarUrl":"a",
        "nickname":"k","roleIds":["r"],"status":"idle","isBot":true,"joinedAt":"t","isMuted":true,
        "isTextMuted":true,"timedOutUntil":"t2","mentionsEnabled":true})");
    checkReader<Role>(R"({"id":"r","name":"n","colorHex":"#ff0000","position":3,"permissions":["Stream"],
        "isSystemDefault":true,"displaySeparately":true,"mentionable":true})");
    checkReader<Message>(messageSample);
    // A list holding one empty object differs from an empty list, so list fields count as set in
    // the full sample.
    checkReader<MessagePage>(R"({"messages":[{}],"hasMore":true,"oldestId":"m0"})");
    checkReader<MessageContext>(R"({"messages":[{}],"hasOlder":true,"messageId":"m0"})");
    checkReader<UploadSession>(R"({"uploadUrl":"u","fields":{"k":"v"},"objectKey":"o","publicUrl":"p"})");
    checkReader<Conversation>(
        R"({"id":"c","type":"group","name":"n","members":[{"userId":"u","isOwner":true}],
        "lastMessage":{"authorId":"u","authorDisplayName":"d","content":"c"},"lastMessageAt":"t","updatedAt":"t"})");
    checkReader<FriendsOverview>(R"({"friends":[{}],"incomingRequests":[{}],"outgoingRequests":[{}],
        "blockedUsers":[{}],"blockedByUsers":[{}]})");
    checkReader<FriendRequest>(
        R"({"friendshipId":"f","user":{"userId":"u","status":"online"},"createdAt":"t"})");
    checkReader<Invite>(R"({"id":"i","code":"c","createdAt":"t","expiresAt":"e","maxUses":3,"useCount":1,
        "creatorDisplayName":"d"})");
    checkReader<InvitePreview>(R"({"serverId":"s","serverName":"n","serverIconUrl":"i","memberCount":2,
        "expiresAt":"e","maxUses":2,"useCount":1})");
    checkReader<ReadState>(R"({"channelId":"c","unreadCount":4,"firstUnreadAt":"t","firstUnreadMessageId":"m",
        "lastReadAt":"t","lastReadMessageId":"m"})");
    checkReader<ChannelVoiceSnapshot>(R"({"channelId":"c","participants":[{"userId":"u"}]})");
    checkReader<VoiceState>(R"({"action":"joined","userId":"u","displayName":"d","avatarUrl":"a",
        "channelId":"c","conversationId":"v"})");
    checkReader<NotificationItem>(R"({"id":"n","type":"user_tagged","friendshipId":"f","serverId":"s",
        "serverName":"sn","channelId":"c","channelName":"cn","messageId":"m","conversationId":"v",
        "conversationName":"vn","conversationMessageId":"vm","actor":{"userId":"u"},"title":"t","body":"b",
        "isRead":true,"createdAt":"t","readAt":"r"})");
}

// Reads the fully populated sample field by field, then a sample with wrong types, then the
// narrowing of reaction counts.
void RecordsTest::message()
{
    const auto m = Message::fromJson(json(messageSample));
    QVERIFY(m);
    QCOMPARE(m->id, u"m1"_s);
    QCOMPARE(m->channelId, u"c1"_s);
    // The sample has no conversationId, and it reads as an empty string rather than as an absent
    // value.
    QVERIFY(m->conversationId.isEmpty());
    QCOMPARE(m->authorUsername, std::optional<QString>(u"ada"_s));
    QCOMPARE(m->editedAt, std::optional<QString>(u"2026-12-16T12:01:00Z"_s));
    QVERIFY(!m->pinnedAt);
    QVERIFY(m->replyTo && m->replyTo->isDeleted && !m->replyTo->authorAvatarUrl);
    QCOMPARE(m->replyTo->authorDisplayName, u"Bob"_s);
    QVERIFY(m->linkPreview);
    QCOMPARE(m->linkPreview->shownSiteName(), u"example.org"_s);
    // Writing the preview back out and reading it again gives an equal value.
    QCOMPARE(LinkPreview::fromJson(m->linkPreview->toJson()), m->linkPreview);
    QCOMPARE(m->attachments.size(), 1);
    // 5,000,000,000 is above the 32-bit range, so sizes are kept as 64-bit integers.
    QCOMPARE(m->attachments[0].sizeBytes, 5'000'000'000LL);
    QCOMPARE(m->reactions.size(), 2);
    QCOMPARE(m->reactions[0].unicodeEmoji, std::optional<QString>(u"👍"_s));
    QVERIFY(m->reactions[0].isShown() && m->reactions[0].reactedByCurrentUser);
    QCOMPARE(m->reactions[1].kind, ReactionKind::Custom);
    QVERIFY(m->reactions[1].customEmoji && m->reactions[1].customEmoji->isAnimated);
    QVERIFY(!m->reactions[1].isShown()); // count 0: kept, not shown

    // Lists skip what is not an object; odd numbers are narrowed, not trusted.
    const auto odd = Message::fromJson(json(R"({"conversationId":"v1","attachments":[1,"x",null,{"id":"a"}],
        "reactions":{"key":"x"},"replyTo":"m0","linkPreview":[],
        "authorUsername":null})"));
    // There is a conversation id but no channel id, so the two fields are read independently.
    QCOMPARE(odd->conversationId, u"v1"_s);
    QVERIFY(odd->channelId.isEmpty());
    // Of [1,"x",null,{"id":"a"}], only the object is kept.
    QCOMPARE(odd->attachments.size(), 1);
    // Each value here has the wrong JSON type for its field: an object where a list belongs, a
    // string for replyTo, an array for linkPreview and null for authorUsername. Each one reads as
    // empty or absent.
    QVERIFY(odd->reactions.isEmpty() && !odd->replyTo && !odd->linkPreview && !odd->authorUsername);

    struct Case
    {
        const char *count;
        int expected;
    };
    // Fractions are cut toward zero, so 3.9 gives 3 and -2.5 gives -2. Values beyond int are
    // clamped to INT_MAX or INT_MIN, and a string or bool count reads as 0.
    for (const Case c : {Case{"3", 3}, Case{"3.9", 3}, Case{"-2.5", -2}, Case{"1e300", INT_MAX},
                         Case{"-1e300", INT_MIN}, Case{"\"3\"", 0}, Case{"true", 0}}) {
        const QByteArray text = "{\"count\":" + QByteArray(c.count) + "}";
        QCOMPARE(Reaction::fromJson(QJsonDocument::fromJson(text).object())->count, c.expected);
    }
}

// listFromBytes accepts a bare array or an object with a "messages" array. 5 and null are skipped,
// so four entries give two messages. Empty, truncated, scalar or misshapen input gives an empty
// list.
void RecordsTest::messageLists()
{
    // The compact form lets the sample be spliced into larger byte strings.
    const QByteArray one = QJsonDocument(json(messageSample).toObject()).toJson(QJsonDocument::Compact);
    const QByteArray array = "[" + one + ",5,null," + one + "]";
    QCOMPARE(Message::listFromBytes(array).size(), 2);
    QCOMPARE(Message::listFromBytes(R"({"messages":)" + array + R"(,"hasMore":true})").size(), 2);
    for (const QByteArray &bad :
         {QByteArray(), QByteArray("{"), QByteArray("\"x\""), QByteArray("{\"messages\":3}")})
        QVERIFY(Message::listFromBytes(bad).isEmpty());

    const auto page =
        MessagePage::fromBytes(R"({"messages":)" + array + R"(,"hasMore":true,"oldestId":null})");
    QVERIFY(page && page->hasMore && !page->oldestId);
    QCOMPARE(page->messages.size(), 2);
    // A page must be an object, so a top-level array is refused.
    QVERIFY(!MessagePage::fromBytes("[]"));
}

// fastAccepts says whether readMessageListFast returns a value for the row. The accepted rows
// cover escapes, duplicate keys, number edge cases, unknown nesting and non-object entries. The
// declined rows hold bytes that the fast reader leaves to the other path, including valid JSON
// such as an escaped key.
void RecordsTest::fastReaderMatchesDocumentReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fastAccepts"); // declined input goes through QJsonDocument instead

    const QByteArray one = QJsonDocument(json(messageSample).toObject()).toJson(QJsonDocument::Compact);
    QTest::newRow("sample page") << QByteArray("{\"hasMore\":true,\"messages\":[" + one + "," + one + "]}")
                                 << true;
    // Uses every kind of whitespace JSON allows, around values and around separators.
    QTest::newRow("indented array") << QByteArray("[\n  " + one + " ,\r\n\t" + one + "\n]\n") << true;
    QTest::newRow("escapes") << QByteArray(
                                    R"([{"content":"caf\u00e9 \ud83d\ude80 \"q\" \\ \/ \b\f\n\r\t é🚀",)"
                                    R"("id":"\u0000x"}])")
                             << true;
    // Each key appears twice. "id" ends as "b", and replyTo's second value, 5, reads as absent;
    // both paths must agree on this.
    QTest::newRow("duplicate keys: last wins")
        << QByteArray(R"([{"replyTo":{"content":"a"},"replyTo":5,"id":"a","id":"b","attachments":[{}],)"
                      R"("attachments":null,"isDeleted":true,"isDeleted":"no"}])")
        << true;
    QTest::newRow("numbers") << QByteArray(R"([{"reactions":[{"count":1e300},{"count":-0},{"count":3.9E0},)"
                                           R"({"count":-1e300},{"count":"4"}],"attachments":[{"sizeBytes":)"
                                           R"(9007199254740993},{"sizeBytes":1e30}]}])")
                             << true;
    QTest::newRow("unknown nested fields")
        << QByteArray(R"({"x":[[[{"a":[1,{"b":null}]}]]],"messages":[{"y":{}}]})") << true;
    // A "messages" object instead of an array is still accepted by the fast reader. The comparison
    // then requires it to give the same list as the document path.
    QTest::newRow("messages not a list") << QByteArray(R"({"messages":{"id":"m"}})") << true;
    QTest::newRow("duplicate messages key") << QByteArray(R"({"messages":[{}],"messages":[{},{}]})") << true;
    QTest::newRow("non-objects skipped") << QByteArray(R"([1,"x",null,true,[],{"id":"m"}])") << true;
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF[{\"id\":\"m\"}]") << false;
    QTest::newRow("lone surrogate escape") << QByteArray(R"([{"id":"\ud800"}])") << false;
    // A raw control byte appears inside a string.
    QTest::newRow("raw control character") << QByteArray("[{\"id\":\"a\x01\"}]") << false;
    // "1." has no digit after the point.
    QTest::newRow("number 1.") << QByteArray(R"([{"reactions":[{"count":1.}]}])") << false;
    QTest::newRow("trailing comma") << QByteArray(R"([{"id":"m"},])") << false;
    QTest::newRow("escaped key") << QByteArray(R"([{"\u0069d":"m"}])") << false;
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"id\":\"\xED\xA0\x80\"}]") << false;
    QTest::newRow("trailing garbage") << QByteArray(R"([{"id":"m"}] x)") << false;
    // This is the first half of the compact sample, cut short.
    QTest::newRow("truncated") << one.left(one.size() / 2) << false;
    QTest::newRow("scalar") << QByteArray(R"("messages")") << false;
    // There are 301 nested arrays in all.
    QTest::newRow("deep nesting") << QByteArray("[" + QByteArray(300, '[') + QByteArray(300, ']') + "]")
                                  << false;
}

void RecordsTest::fastReaderMatchesDocumentReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fastAccepts);
    // This is the document path: an array goes to readRecordList, and anything else goes to
    // listFromJson on the document's object, which is empty when parsing failed.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QList<Message> viaDocument =
        doc.isArray() ? readRecordList<Message>(doc.array()) : Message::listFromJson(doc.object());
    const auto fast = readMessageListFast(bytes);
    // Acceptance must match the row exactly, so any change in what the fast reader declines shows
    // up here.
    QCOMPARE(fast.has_value(), fastAccepts);
    if (fast)
        QCOMPARE(*fast, viaDocument);
    // listFromBytes must give the document result whichever path it takes for these bytes.
    QCOMPARE(Message::listFromBytes(bytes), viaDocument);
}

void RecordsTest::serverFamily()
{
    const auto channels = readRecordList<Channel>(json(R"([
        {"id":"a","type":"voice","categoryId":"k","position":2,"effectivePermissions":["Connect","Fly","Speak",3]},
        {"id":"b","type":"stage","categoryId":null},
        {"id":"c"}])"));
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels[0].type, ChannelType::Voice);
    // From ["Connect","Fly","Speak",3], only the two known names stay, in their original order.
    QCOMPARE(channels[0].effectivePermissions, (QList{PermissionName::Connect, PermissionName::Speak}));
    QCOMPARE(channels[1].type, ChannelType::Text);               // unknown types read as text
    QVERIFY(!channels[1].categoryId && !channels[2].categoryId); // null or missing: top level
    QVERIFY(channels[2].effectivePermissions.isEmpty());

    const auto member = ServerMember::fromJson(json(R"({"userId":"u","displayName":"Ada","nickname":"",
        "roleIds":["r1",2,"r2"],"timedOutUntil":null})"));
    // An empty nickname counts as none, so the display name is shown; a non-empty nickname wins.
    QCOMPARE(member->shownName(), u"Ada"_s);
    // The number 2 is dropped from roleIds.
    QCOMPARE(member->roleIds, (QList<QString>{"r1", "r2"}));
    QVERIFY(!member->timedOutUntil);
    QCOMPARE(ServerMember::fromJson(json(R"({"displayName":"Ada","nickname":"Countess"})"))->shownName(),
             u"Countess"_s);
}

// The enum's numeric values follow the service's list: value i is written as order[i] and read
// back from it. Adding, dropping or moving an enumerator fails either the size check or the loop.
void RecordsTest::permissionNamesKeepTheServiceOrder()
{
    const QStringList order{"Administrator",
                            "ManageServerSettings",
                            "CreateInvites",
                            "ManageInvites",
                            "CreateChannels",
                            "EditChannels",
                            "DeleteChannels",
                            "ManageChannelOrder",
                            "ManageRoles",
                            "KickMembers",
                            "MuteMembers",
                            "MoveMembers",
                            "ManageMessages",
                            "AddReactions",
                            "ManageReactions",
                            "ManageCustomEmoji",
                            "UseExternalEmoji",
                            "BanMembers",
                            "TimeoutMembers",
                            "ViewChannel",
                            "SendMessages",
                            "ReadMessageHistory",
                            "Connect",
                            "Speak",
                            "Stream"};
    QCOMPARE(order.size(), PermissionNameCount);
    for (int i = 0; i < PermissionNameCount; ++i) {
        QCOMPARE(toWire(static_cast<PermissionName>(i)), order[i]);
        QCOMPARE(permissionNameFromWire(order[i]), std::optional(static_cast<PermissionName>(i)));
    }
    // Names are matched with their exact case.
    QVERIFY(!permissionNameFromWire(u"administrator"));
}

// Each list in the overview still reads when one of its entries, or the whole list, is malformed.
void RecordsTest::friendsAndConversations()
{
    const auto overview = FriendsOverview::fromJson(json(R"({
        "friends":[{"userId":"u1","displayName":"A","status":"busy","directConversationId":null,
                    "friendsSince":"2026-01-01T00:00:00Z"},
                   {"userId":"u2","status":"idle","directConversationId":"c2"}],
        "incomingRequests":[{"friendshipId":"f1","user":{"userId":"u3","status":"online"},"createdAt":"t"}],
        "outgoingRequests":[{"friendshipId":"f2","user":"u4"}],
        "blockedUsers":[{"userId":"u5","blockedAt":"t5"}],
        "blockedByUsers":"none"})"));
    QVERIFY(overview);
    QCOMPARE(overview->friends.size(), 2);
    // "busy" is not a known status, so it reads as Offline.
    QCOMPARE(overview->friends[0].status, PresenceStatus::Offline);
    QVERIFY(!overview->friends[0].directConversationId);
    QCOMPARE(overview->friends[1].directConversationId, std::optional<QString>(u"c2"_s));
    QCOMPARE(overview->incomingRequests[0].user.userId, u"u3"_s);
    QCOMPARE(overview->incomingRequests[0].user.status, PresenceStatus::Online);
    // "user":"u4" is a string, so the request keeps a default user with an empty id instead of
    // being dropped.
    QVERIFY(overview->outgoingRequests[0].user.userId.isEmpty());
    QCOMPARE(overview->blockedUsers[0].blockedAt, u"t5"_s);
    // "none" is not an array, so the list is empty.
    QVERIFY(overview->blockedByUsers.isEmpty());

    const auto direct =
        Conversation::fromJson(json(R"({"id":"c","type":"direct","name":null,"lastMessage":null,
        "lastMessageAt":null,"updatedAt":"u","members":[{"userId":"a","isOwner":false},{"userId":"b"}]})"));
    // With lastMessageAt null, activity falls back to updatedAt. The group below has both values
    // and uses lastMessageAt, "l".
    QCOMPARE(direct->activityAt(), u"u"_s);
    QVERIFY(!direct->lastMessage && !direct->name);
    QCOMPARE(direct->members.size(), 2);
    const auto group = Conversation::fromJson(json(R"({"type":"group","lastMessageAt":"l","updatedAt":"u",
        "lastMessage":{"authorId":"a","content":"hey"}})"));
    QCOMPARE(group->type, ConversationType::Group);
    QCOMPARE(group->activityAt(), u"l"_s);
    QCOMPARE(group->lastMessage->content, u"hey"_s);
}

// An invite is used up when a positive limit has been reached: 5 of 5 is used up, and 4 of 5 is
// not. A null, 0 or string limit means no limit. A preview is usable when it is neither used up
// nor expired, and an expiry it cannot parse is ignored.
void RecordsTest::invites_data()
{
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<bool>("usedUp");
    QTest::addColumn<bool>("usable"); // as a preview, now = 2026-06-01

    QTest::newRow("no limit, no expiry") << json(R"({"maxUses":null,"useCount":99})") << false << true;
    QTest::newRow("limit 0 is unlimited") << json(R"({"maxUses":0,"useCount":99})") << false << true;
    QTest::newRow("limit not reached") << json(R"({"maxUses":5,"useCount":4})") << false << true;
    QTest::newRow("limit reached") << json(R"({"maxUses":5,"useCount":5})") << true << false;
    QTest::newRow("wrong-typed limit") << json(R"({"maxUses":"5","useCount":5})") << false << true;
    QTest::newRow("expired") << json(R"({"expiresAt":"2026-05-31T23:59:59Z"})") << false << false;
    // 03:00 at +03:00 is 00:00 UTC, the same instant as now, and that already counts as expired.
    QTest::newRow("expires exactly now")
        << json(R"({"expiresAt":"2026-06-01T03:00:00+03:00"})") << false << false;
    // One millisecond after now is enough to stay usable.
    QTest::newRow("future expiry") << json(R"({"expiresAt":"2026-06-01T00:00:00.001Z"})") << false << true;
    QTest::newRow("unreadable expiry") << json(R"({"expiresAt":"soon"})") << false << true;
}

void RecordsTest::invites()
{
    QFETCH(QJsonValue, input);
    QFETCH(bool, usedUp);
    QFETCH(bool, usable);
    QCOMPARE(Invite::fromJson(input)->isUsedUp(), usedUp);
    // Now is fixed, so the rows do not depend on the real clock. The same object is read both as
    // an Invite and as a preview.
    QCOMPARE(InvitePreview::fromJson(input)->isUsable(Timestamp::parse(u"2026-06-01T00:00:00Z")), usable);
}

void RecordsTest::voiceReadStateAndUpload()
{
    // The 7 among the participants is skipped, so four entries give three participants.
    const auto snapshot = ChannelVoiceSnapshot::fromJson(json(R"({"channelId":"v",
        "participants":[{"userId":"u1","displayName":"Ada"},{"userId":"u2"},{"userId":"u3","displayName":null},7]})"));
    QCOMPARE(snapshot->participants.size(), 3);
    QCOMPARE(snapshot->participants[0].displayName, u"Ada"_s);
    // With no display name, or a null one, the user id is shown instead.
    QCOMPARE(snapshot->participants[1].displayName, u"u2"_s);
    QCOMPARE(snapshot->participants[2].displayName, u"u3"_s);

    QCOMPARE(VoiceState::fromJson(json(R"({"action":"joined","channelId":"v"})"))->action,
             VoiceAction::Joined);
    // Only the exact "joined" reads as Joined. "left", "moved", a number and a missing action all
    // read as Left.
    for (const char *other : {R"({"action":"left"})", R"({"action":"moved"})", R"({"action":1})", "{}"})
        QCOMPARE(VoiceState::fromJson(json(other))->action, VoiceAction::Left);
    const auto call = VoiceState::fromJson(json(R"({"action":"joined","conversationId":"c"})"));
    // A voice state for a call names a conversation and no channel.
    QVERIFY(!call->channelId && call->conversationId == u"c"_s);

    // Negative unread counts are raised to 0.
    QCOMPARE(ReadState::fromJson(json(R"({"unreadCount":-4})"))->unreadCount, 0);
    QCOMPARE(ReadState::fromJson(json(R"({"unreadCount":12})"))->unreadCount, 12);

    const auto upload = UploadSession::fromJson(json(R"({"uploadUrl":"https://s3","objectKey":"k",
        "fields":{"key":"k","policy":"p","x-amz-signature":"s","bogus":5},"publicUrl":null})"));
    // Of the four fields, only the three with string values are kept; "bogus":5 is dropped.
    QCOMPARE(upload->fields.size(), 3);
    QVERIFY(!upload->publicUrl);
    QVERIFY(upload->fields.contains(std::pair(u"policy"_s, u"p"_s)));
}

// Several wire types share one kind, and matching is case-sensitive. "USER_TAGGED", an empty
// string, a number or a missing type all give System. toWire returns the kind's own name, not the
// wire type.
void RecordsTest::notificationKind_data()
{
    QTest::addColumn<QJsonValue>("type");
    QTest::addColumn<NotificationKind>("kind");
    QTest::addColumn<QString>("kindName");

    const struct
    {
        const char *type;
        NotificationKind kind;
        const char *name;
    } rows[] = {
        {"user_tagged", NotificationKind::ChannelTag, "channelTag"},
        {"role_tagged", NotificationKind::ChannelTag, "channelTag"},
        {"reply_received", NotificationKind::Reply, "reply"},
        {"message_reacted", NotificationKind::Reaction, "reaction"},
        {"conversation_message_reacted", NotificationKind::Reaction, "reaction"},
        {"friend_request_received", NotificationKind::FriendRequest, "friendRequest"},
        {"friend_request_accepted", NotificationKind::FriendAccepted, "friendAccepted"},
        {"conversation_message_received", NotificationKind::Conversation, "conversation"},
        {"conversation_member_added", NotificationKind::Conversation, "conversation"},
        {"conversation_voice_ping", NotificationKind::ConversationVoicePing, "conversationVoicePing"},
        {"server_boosted", NotificationKind::System, "system"},
        {"USER_TAGGED", NotificationKind::System, "system"},
        {"", NotificationKind::System, "system"},
    };
    for (const auto &r : rows)
        QTest::newRow(r.type) << QJsonValue(r.type) << r.kind << QString::fromLatin1(r.name);
    QTest::newRow("number") << QJsonValue(3) << NotificationKind::System << u"system"_s;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << NotificationKind::System << u"system"_s;
}

void RecordsTest::notificationKind()
{
    QFETCH(QJsonValue, type);
    QFETCH(NotificationKind, kind);
    QFETCH(QString, kindName);
    // An undefined type means the key is left out of the object.
    QJsonObject wire{{"id"_L1, "n1"}};
    if (!type.isUndefined())
        wire.insert("type"_L1, type);
    const auto item = NotificationItem::fromJson(wire);
    QCOMPARE(item->type, kind);
    QCOMPARE(toWire(item->type), kindName);
    // Upper-case USER_TAGGED stays as it is even though its kind is System, and non-string types
    // leave rawType empty.
    QCOMPARE(item->rawType, type.isString() ? type.toString() : QString()); // kept exactly as sent
}

// The nested actor object is flattened into three optional fields. Anything but an object leaves
// all three null, and inside an object, each field of the wrong type is null on its own.
void RecordsTest::notificationActor_data()
{
    QTest::addColumn<QJsonValue>("actor");
    QTest::addColumn<QStringList>("expected"); // id, name, avatar; "<null>" for null
    const QString n = u"<null>"_s;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringList{n, n, n};
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QStringList{n, n, n};
    QTest::newRow("wrong type") << QJsonValue("u1") << QStringList{n, n, n};
    QTest::newRow("full") << json(R"({"userId":"u1","displayName":"Ada","avatarUrl":"https://a"})")
                          << QStringList{"u1", "Ada", "https://a"};
    QTest::newRow("partial") << json(R"({"userId":"u1","displayName":5,"avatarUrl":null})")
                             << QStringList{"u1", n, n};
}

void RecordsTest::notificationActor()
{
    QFETCH(QJsonValue, actor);
    QFETCH(QStringList, expected);
    QJsonObject wire = object(R"({"id":"n1","type":"reply_received","title":"T","body":"B","isRead":true,
        "createdAt":"2026-12-16T12:00:00Z","readAt":null,"channelId":"c","messageId":"m","serverName":"S"})");
    if (!actor.isUndefined())
        wire.insert("actor"_L1, actor);
    const auto item = NotificationItem::fromJson(wire);
    // Null optionals print as the marker, so a null field and an empty string stay distinct in the
    // comparison.
    auto shown = [](const std::optional<QString> &s) { return s ? *s : u"<null>"_s; };
    QCOMPARE((QStringList{shown(item->actorId), shown(item->actorDisplayName), shown(item->actorAvatarUrl)}),
             expected);
    // The rest of the wire form is copied; preview mirrors body.
    QCOMPARE(item->preview, std::optional<QString>(u"B"_s));
    QCOMPARE(item->title, std::optional<QString>(u"T"_s));
    QVERIFY(item->isRead && !item->readAt && !item->conversationId);
    QCOMPARE(item->channelId, std::optional<QString>(u"c"_s));
    QCOMPARE(item->serverName, std::optional<QString>(u"S"_s));
    QCOMPARE(item->createdAt, u"2026-12-16T12:00:00Z"_s);
}

// Notification lists arrive as a bare array or under "notifications". Other keys, such as "items",
// give nothing, and non-objects in the list are skipped.
void RecordsTest::notificationList()
{
    const QJsonValue items = json(R"([{"id":"a","body":null},"x",{"id":"b"}])");
    QCOMPARE(NotificationItem::listFromJson(items).size(), 2);
    // A null body leaves preview absent.
    QVERIFY(!NotificationItem::listFromJson(items).at(0).preview);
    QCOMPARE(NotificationItem::listFromJson(QJsonObject{{"notifications"_L1, items}}).size(), 2);
    QVERIFY(NotificationItem::listFromJson(QJsonObject{{"items"_L1, items}}).isEmpty());
    QVERIFY(NotificationItem::listFromJson(QJsonValue("x")).isEmpty());
}

// ChannelTagCounts reads either an array of {channelId, count} entries or a plain id-to-count map,
// and either form may be wrapped under "channelTagCounts". Entries need a string id and a numeric
// count. Zero, negative and fractional counts such as 0.5 are dropped, and a later entry for the
// same id replaces an earlier one.
void RecordsTest::channelTagCounts_data()
{
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<QString>("expected"); // "id=count" pairs sorted, comma-joined

    QTest::newRow("array of entries")
        << json(R"([{"channelId":"a","count":2},{"channelId":"b","count":1}])") << u"a=2,b=1"_s;
    QTest::newRow("array drops bad entries")
        << json(R"([{"channelId":5,"count":2},{"channelId":"b","count":"3"},7,null,{"count":4},
                    {"channelId":"c","count":3,"extra":true}])")
        << u"c=3"_s;
    QTest::newRow("zero and negative dropped")
        << json(R"([{"channelId":"a","count":0},{"channelId":"b","count":-1},{"channelId":"c","count":0.5}])")
        << u""_s;
    // "a" goes to 2 and is then removed by 0; "b" goes from 1 to 4.
    QTest::newRow("later entry replaces earlier")
        << json(R"([{"channelId":"a","count":2},{"channelId":"a","count":0},{"channelId":"b","count":1},
                    {"channelId":"b","count":4}])")
        << u"b=4"_s;
    QTest::newRow("plain map") << json(R"({"a":3,"b":"2","c":null,"d":0,"e":{"count":1},"f":1})")
                               << u"a=3,f=1"_s;
    QTest::newRow("wrapped array") << json(R"({"channelTagCounts":[{"channelId":"a","count":1}],"b":9})")
                                   << u"a=1"_s;
    // Other keys beside the wrapper, such as unreadCount, are ignored, and the -3 for b is
    // dropped.
    QTest::newRow("wrapped map") << json(R"({"unreadCount":4,"channelTagCounts":{"a":1,"b":-3}})")
                                 << u"a=1"_s;
    QTest::newRow("wrapped twice") << json(R"({"channelTagCounts":{"channelTagCounts":{"a":2}}})")
                                   << u"a=2"_s;
    // A wrapper holding null gives nothing, and the sibling "a":1 is not read as a map entry.
    QTest::newRow("wrapped null") << json(R"({"channelTagCounts":null,"a":1})") << u""_s;
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << u""_s;
    QTest::newRow("string") << QJsonValue("a") << u""_s;
    QTest::newRow("number") << QJsonValue(3) << u""_s;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << u""_s;
}

void RecordsTest::channelTagCounts()
{
    QFETCH(QJsonValue, input);
    QFETCH(QString, expected);
    // The pairs are sorted before joining, so the result does not depend on the map's iteration
    // order.
    const ChannelTagCounts counts = ChannelTagCounts::fromJson(input);
    QStringList pairs;
    for (auto it = counts.counts.cbegin(); it != counts.counts.cend(); ++it)
        pairs << it.key() + u'=' + QString::number(it.value());
    pairs.sort();
    QCOMPARE(pairs.join(u','), expected);
}

// For error bodies, known fields are kept and unknown ones such as status are ignored. Wrong types
// read as absent, and bytes that do not hold a JSON object give no body at all.
void RecordsTest::apiErrorBody()
{
    const auto full = ApiErrorBody::fromBytes(R"({"code":"auth.invalid_credentials","metadata":{"seconds":30},
        "message":"nope","status":401})");
    QVERIFY(full);
    QCOMPARE(full->code, std::optional<QString>(u"auth.invalid_credentials"_s));
    QCOMPARE(full->metadata->value("seconds"_L1).toInt(), 30);
    QCOMPARE(full->message, std::optional<QString>(u"nope"_s));

    const auto odd = ApiErrorBody::fromJson(json(R"({"code":404,"metadata":["x"],"message":null})"));
    QVERIFY(odd && !odd->code && !odd->metadata && !odd->message);
    for (const char *bad : {"", "<html>502</html>", "[]", "\"error\"", "{\"code\":"})
        QVERIFY(!ApiErrorBody::fromBytes(bad));
}

// A GUI-less main is enough, since these tests only read records and need no QML or window.
QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
