/*
 * Tests the voice state that VoiceModule owns, driven through its VoiceStore and VoiceSession
 * without a GUI. The cases cover which room is active, per-room participant lists filled from
 * snapshots, the session's own list mirrored into the active room's list, the two levels of reset,
 * and the session's server lookup through an injected resolver. Entries come from one helper, and
 * lists are flattened to id strings so that a single comparison checks both order and speaking
 * state.
 */
#include "voice/VoiceModule.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Display name is the upper-cased id and the optional third field is left empty, so only id and
// speaking state differ between entries.
VoiceParticipantEntry entry(const QString &userId, bool speaking = false)
{
    VoiceParticipantEntry e =
        VoiceParticipantEntry::fromParticipant({userId, userId.toUpper(), std::nullopt});
    e.isSpeaking = speaking;
    return e;
}

// "userId" or "userId*" (speaking) per entry.
QStringList users(const QList<VoiceParticipantEntry> &list)
{
    QStringList out;
    for (const VoiceParticipantEntry &e : list)
        out.append(e.base.userId + (e.isSpeaking ? QStringLiteral("*") : QString()));
    return out;
}

} // namespace

class TestVoiceStore : public QObject
{
    Q_OBJECT

private slots:
    void activeRoomScope();
    void snapshots();
    void sessionListFollowsTheActiveRoom();
    void resets();
    void sessionKnowsTheServer();
};

// The spy counts three emissions: entering d1, switching to v1, and clearing. The second
// setActiveChannel("v1") repeats the current channel and must not emit.
void TestVoiceStore::activeRoomScope()
{
    VoiceStore store;
    QSignalSpy spy(&store, &VoiceStore::activeChanged);
    store.setActiveConversation("d1");
    QCOMPARE(store.activeScope(), VoiceStore::Scope::Conversation);
    // Choosing a channel replaces the conversation; the two are exclusive, as the empty
    // conversation id checks below.
    store.setActiveChannel("v1");
    QCOMPARE(store.activeScope(), VoiceStore::Scope::Channel);
    QCOMPARE(store.activeChannelId(), QStringLiteral("v1"));
    QVERIFY(store.activeConversationId().isEmpty());
    store.setActiveChannel("v1");
    store.setActiveChannel({});
    QCOMPARE(store.activeScope(), VoiceStore::Scope::None);
    QCOMPARE(spy.size(), 3);
}

void TestVoiceStore::snapshots()
{
    VoiceStore store;
    // The spy is attached after this seed snapshot, so it counts only the changes that follow.
    store.setChannelParticipantsSnapshot({"other"}, {{"other", {entry("z")}}});
    QSignalSpy spy(&store, &VoiceStore::channelParticipantsChanged);

    // Every named channel gets its list or an empty one; others stay.
    store.setChannelParticipantsSnapshot({"v1", "v2"},
                                         {{"v1", {entry("a"), entry("b")}}, {"v9", {entry("q")}}});
    // v9 has a list in the map but is not named, so it is dropped. v2 is named without a list, so
    // it gets an empty one. "other" is not named, so it keeps z.
    QCOMPARE(users(store.channelParticipants("v1")), (QStringList{"a", "b"}));
    QVERIFY(store.hasChannelParticipants("v2"));
    QVERIFY(store.channelParticipants("v2").isEmpty());
    QVERIFY(!store.hasChannelParticipants("v9"));
    QCOMPARE(users(store.channelParticipants("other")), QStringList{"z"});
    // One snapshot naming two channels gives two emissions.
    QCOMPARE(spy.size(), 2);

    // An upsert moves the user to the end with the new entry; removal drops it.
    store.upsertChannelParticipant("v1", entry("a", true));
    QCOMPARE(users(store.channelParticipants("v1")), (QStringList{"b", "a*"}));
    store.removeChannelParticipant("v1", "b");
    // An unknown user or channel changes nothing, creates no list and emits nothing, so the count
    // rises by only two: the upsert and the removal of b.
    store.removeChannelParticipant("v1", "nobody");
    store.removeChannelParticipant("unknown", "a");
    QCOMPARE(users(store.channelParticipants("v1")), QStringList{"a*"});
    QVERIFY(!store.hasChannelParticipants("unknown"));
    QCOMPARE(spy.size(), 4);
    // Snapshots never touch the session's own list.
    QVERIFY(store.participants().isEmpty());

    VoiceParticipantPatch rename;
    rename.displayName = QStringLiteral("Zed");
    // A profile patch reaches the user in a snapshot list of a channel that is not active.
    store.updateUserProfile("z", rename);
    QCOMPARE(store.channelParticipants("other").at(0).base.displayName, QStringLiteral("Zed"));
}

void TestVoiceStore::sessionListFollowsTheActiveRoom()
{
    VoiceStore store;
    store.setActiveChannel("v1");
    // With v1 active, the session's list is copied into v1's list.
    store.setParticipants({entry("a"), entry("b")});
    QCOMPARE(users(store.channelParticipants("v1")), (QStringList{"a", "b"}));

    // Adding an id that is already present acts as an upsert: a moves to the end and takes the new
    // speaking state.
    store.addParticipant(entry("a", true));
    QCOMPARE(users(store.participants()), (QStringList{"b", "a*"}));
    QCOMPARE(users(store.channelParticipants("v1")), (QStringList{"b", "a*"}));

    // Without a snapshot of the room the session's list is the base of the patch.
    store.setActiveConversation("d1");
    VoiceParticipantPatch speaking;
    speaking.isSpeaking = true;
    // After the switch to d1, the patch applies to the session list and d1's list mirrors it. v1's
    // list stays as it was before the switch, without b*.
    store.updateParticipant("b", speaking);
    QCOMPARE(users(store.participants()), (QStringList{"b*", "a*"}));
    QCOMPARE(users(store.conversationParticipants("d1")), (QStringList{"b*", "a*"}));
    QCOMPARE(users(store.channelParticipants("v1")), (QStringList{"b", "a*"}));

    // Removing the user whose share is viewed clears the viewed share.
    store.setActiveScreenShare("a");
    store.removeParticipant("b");
    QCOMPARE(store.activeScreenShareUserId(), QStringLiteral("a"));
    store.removeParticipant("a");
    QVERIFY(store.activeScreenShareUserId().isEmpty());
    QVERIFY(store.participants().isEmpty());
    QVERIFY(store.conversationParticipants("d1").isEmpty());
}

void TestVoiceStore::resets()
{
    VoiceModule module;
    VoiceStore &store = *module.store();
    store.setChannelParticipantsSnapshot({"v1"}, {{"v1", {entry("a")}}});
    store.setConversationParticipantsSnapshot({"d1"}, {{"d1", {entry("b")}}});
    store.setActiveChannel("v1");
    store.setParticipants({entry("a")});
    store.setMuted(true);
    store.setDeafened(true);
    store.setConnecting(true);
    store.setActiveScreenShare("a");
    store.setLocallyMuted("x", true);

    store.resetConnection();
    QCOMPARE(store.activeScope(), VoiceStore::Scope::None);
    QVERIFY(store.activeChannelId().isEmpty());
    QVERIFY(store.participants().isEmpty());
    QVERIFY(!store.isMuted() && !store.isDeafened() && !store.connecting());
    QVERIFY(store.activeScreenShareUserId().isEmpty());
    QCOMPARE(users(store.channelParticipants("v1")), QStringList{"a"});
    QCOMPARE(users(store.conversationParticipants("d1")), QStringList{"b"});
    QVERIFY(store.isLocallyMuted("x"));

    QSignalSpy channels(&store, &VoiceStore::channelParticipantsChanged);
    module.reset();
    QVERIFY(!store.hasChannelParticipants("v1"));
    QVERIFY(store.conversationParticipants("d1").isEmpty());
    QVERIFY(!store.isLocallyMuted("x"));
    QCOMPARE(channels.size(), 1);
}

// The resolver maps only v1 to s1. inChannelOfServer is true only while a channel is active and
// resolves to the asked server. An empty server id is false, and a conversation with the same id
// "v1" is false, so the scope counts and not only the id.
void TestVoiceStore::sessionKnowsTheServer()
{
    VoiceModule module;
    VoiceSession &session = *module.session();
    QVERIFY(!session.inChannelOfServer("s1"));
    session.setChannelServerResolver(
        [](const QString &channelId) { return channelId == u"v1" ? QStringLiteral("s1") : QString(); });
    module.store()->setActiveChannel("v1");
    QVERIFY(session.inChannelOfServer("s1"));
    QVERIFY(!session.inChannelOfServer("s2"));
    QVERIFY(!session.inChannelOfServer({}));
    module.store()->setActiveConversation("v1");
    QVERIFY(!session.inChannelOfServer("s1"));
}

QTEST_GUILESS_MAIN(TestVoiceStore)
#include "tst_voice_store.moc"
