/*
 * Checks the hub's JSON framing and message codec without a network connection. HubFrameReader is
 * fed chunks in order, passes each complete record ending in the 0x1E separator to a sink, and
 * keeps any incomplete tail for the next feed. HubProtocol::parseMessage turns one record, with
 * its separator already removed, into a HubMessage. The serialize functions build whole frames,
 * and the round-trip test requires that parsing such a frame and serializing it again gives back
 * the same bytes. The handshake is tested on its own: the request has fixed bytes, and the
 * response parser turns a server refusal into an error text.
 */
#include "hub/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TstHubProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameReader_data();
    void frameReader();
    void frameReaderSinkStops();
    void parseMessage_data();
    void parseMessage();
    void serializeRoundTrip();
    void handshake_data();
    void handshake();
};

// Each row lists the chunks to feed in order, the records the sink must receive, and how many
// bytes the reader should still hold afterwards.
void TstHubProtocol::frameReader_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<qsizetype>("leftover");

    QTest::newRow("one") << QList<QByteArray>{"a\x1e"} << QList<QByteArray>{"a"} << qsizetype(0);
    QTest::newRow("several in one frame") << QList<QByteArray>{"{\"type\":6}\x1e{}\x1e"
                                                               "c\x1e"}
                                          << QList<QByteArray>{"{\"type\":6}", "{}", "c"} << qsizetype(0);
    QTest::newRow("split over frames")
        << QList<QByteArray>{"{\"ty", "pe\":6}\x1e"} << QList<QByteArray>{"{\"type\":6}"} << qsizetype(0);
    // Traced: "ab" and "cd" stay buffered, "e\x1e" completes "abcde", and the "fg" after the
    // separator remains, so bufferedSize is 2.
    QTest::newRow("split over three, next begun") << QList<QByteArray>{"ab", "cd",
                                                                       "e\x1e"
                                                                       "fg"}
                                                  << QList<QByteArray>{"abcde"} << qsizetype(2);
    QTest::newRow("separator in its own frame")
        << QList<QByteArray>{"abc", "\x1e"} << QList<QByteArray>{"abc"} << qsizetype(0);
    QTest::newRow("tail then several") << QList<QByteArray>{"a", "b\x1e"
                                                                 "c\x1e"
                                                                 "d\x1e"}
                                       << QList<QByteArray>{"ab", "c", "d"} << qsizetype(0);
    // A separator with nothing before it still yields one record, and that record is empty.
    QTest::newRow("empty record") << QList<QByteArray>{"\x1e"} << QList<QByteArray>{""} << qsizetype(0);
    // With no separator in the input, nothing reaches the sink and all 3 bytes stay buffered.
    QTest::newRow("no separator yet") << QList<QByteArray>{"abc"} << QList<QByteArray>{} << qsizetype(3);
}

void TstHubProtocol::frameReader()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, records);
    QFETCH(qsizetype, leftover);

    HubFrameReader reader;
    QList<QByteArray> got;
    for (const QByteArray &chunk : chunks) {
        // Records arrive as views, so they are copied to QByteArray at once; the sink returns true
        // to keep reading the rest of the chunk.
        reader.feed(QByteArrayView(chunk), [&](QByteArrayView record) {
            got.append(record.toByteArray());
            return true;
        });
    }
    QCOMPARE(got, records);
    QCOMPARE(reader.bufferedSize(), leftover);
}

// Shows what happens when the sink returns false.
void TstHubProtocol::frameReaderSinkStops()
{
    HubFrameReader reader;
    QList<QByteArray> got;
    // Leaves "x" in the buffer, so the next feed's first record is joined to it.
    reader.feed(QByteArrayView("x"), [](QByteArrayView) { return true; });
    reader.feed(QByteArrayView("a\x1e"
                               "b\x1e"
                               "c"),
                [&](QByteArrayView record) {
                    got.append(record.toByteArray());
                    return false;
                });
    // Only "xa" is delivered. Returning false stops the feed, so "b" is never passed on.
    QCOMPARE(got, QList<QByteArray>{"xa"});
    // The buffer is empty afterwards: once the sink stops, the rest of the chunk ("b\x1e" and "c")
    // is dropped rather than kept for the next feed.
    QCOMPARE(reader.bufferedSize(), 0);
}

void TstHubProtocol::parseMessage_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("invocationId");
    QTest::addColumn<QString>("error");
    // An empty payload means the row has nothing to compare for arguments or result.
    QTest::addColumn<QByteArray>("payload"); // arguments (invocation) or result (completion) as JSON

    QTest::newRow("invocation")
        << QByteArray(R"({"type":1,"invocationId":"7","target":"NewMessage","arguments":[1,"a"]})") << true
        << 1 << "NewMessage"
        << "7"
        << "" << QByteArray(R"([1,"a"])");
    // An invocation without an invocationId still parses, and its headers are accepted and ignored
    // by this check.
    QTest::newRow("non-blocking with headers")
        << QByteArray(R"({"type":1,"headers":{"a":"b"},"target":"T","arguments":[]})") << true << 1 << "T"
        << ""
        << "" << QByteArray("[]");
    QTest::newRow("completion result")
        << QByteArray(R"({"type":3,"invocationId":"1","result":{"x":2}})") << true << 3 << ""
        << "1"
        << "" << QByteArray(R"({"x":2})");
    QTest::newRow("completion error")
        << QByteArray(R"({"type":3,"invocationId":"1","error":"boom"})") << true << 3 << ""
        << "1"
        << "boom" << QByteArray();
    QTest::newRow("ping") << QByteArray(R"({"type":6})") << true << 6 << ""
                          << ""
                          << "" << QByteArray();
    QTest::newRow("close") << QByteArray(R"({"type":7,"error":"bye","allowReconnect":true})") << true << 7
                           << ""
                           << ""
                           << "bye" << QByteArray();
    // Each rejected row only needs ok to be false; the other columns are placeholders that are not
    // read.
    QTest::newRow("invalid json") << QByteArray(R"({"type":1,)") << false << 0 << ""
                                  << ""
                                  << "" << QByteArray();
    QTest::newRow("not an object") << QByteArray("[1]") << false << 0 << ""
                                   << ""
                                   << "" << QByteArray();
    QTest::newRow("no type") << QByteArray(R"({"target":"x"})") << false << 0 << ""
                             << ""
                             << "" << QByteArray();
    QTest::newRow("unknown type") << QByteArray(R"({"type":42})") << false << 0 << ""
                                  << ""
                                  << "" << QByteArray();
    QTest::newRow("invocation without target")
        << QByteArray(R"({"type":1,"arguments":[]})") << false << 0 << ""
        << ""
        << "" << QByteArray();
    QTest::newRow("arguments not an array")
        << QByteArray(R"({"type":1,"target":"T","arguments":3})") << false << 0 << ""
        << ""
        << "" << QByteArray();
    QTest::newRow("completion without id") << QByteArray(R"({"type":3,"result":1})") << false << 0 << ""
                                           << ""
                                           << "" << QByteArray();
}

void TstHubProtocol::parseMessage()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, ok);
    QFETCH(int, type);
    QFETCH(QString, target);
    QFETCH(QString, invocationId);
    QFETCH(QString, error);
    QFETCH(QByteArray, payload);

    HubMessage message;
    QString parseError;
    QCOMPARE(HubProtocol::parseMessage(QByteArrayView(record), &message, &parseError), ok);
    if (!ok) {
        // A failed parse must always explain itself through the error out-parameter.
        QVERIFY(!parseError.isEmpty());
        return;
    }
    QCOMPARE(int(message.type), type);
    QCOMPARE(message.target, target);
    QCOMPARE(message.invocationId, invocationId);
    QCOMPARE(message.error, error);
    // hasError must match whether the error text is non-empty; the "completion error" and "close"
    // rows are the ones that set it.
    QCOMPARE(message.hasError, !error.isEmpty());
    if (type == 1) {
        QCOMPARE(message.arguments, QJsonDocument::fromJson(payload).array());
    } else if (type == 3 && !payload.isEmpty()) {
        QCOMPARE(message.result.toObject(), QJsonDocument::fromJson(payload).object());
    }
    if (type == 7)
        QVERIFY(message.allowReconnect);
}

void TstHubProtocol::serializeRoundTrip()
{
    // The frames cover each message type: invocation with and without an id, completion with a
    // result, completion with an error, ping and close.
    const QList<QByteArray> frames{
        HubProtocol::serializeInvocation(QStringLiteral("JoinServer"), {QStringLiteral("s1")},
                                         QStringLiteral("3")),
        HubProtocol::serializeInvocation(QStringLiteral("StartTyping"), {QStringLiteral("c1")}),
        HubProtocol::serializeCompletion(QStringLiteral("3"), 42),
        HubProtocol::serializeCompletionError(QStringLiteral("4"), QStringLiteral("no")),
        HubProtocol::serializePing(),
        HubProtocol::serializeClose(QStringLiteral("bye"), true),
    };
    for (const QByteArray &frame : frames) {
        QVERIFY(frame.endsWith('\x1e'));
        // Exactly one separator, and only at the end, so each frame is a single record.
        QCOMPARE(frame.count('\x1e'), 1);
        HubMessage message;
        // chopped(1) removes the separator before parsing. The frame text is the failure message,
        // so a failing frame can be identified.
        QVERIFY2(HubProtocol::parseMessage(QByteArrayView(frame).chopped(1), &message), frame.constData());
        // Serializing the parsed message must reproduce the exact bytes, so the key order and
        // formatting of serialize must match those of the serialize* helpers.
        QCOMPARE(HubProtocol::serialize(message), frame);
    }
    HubMessage nonBlocking;
    // frames.at(1) is the StartTyping invocation built without an id.
    HubProtocol::parseMessage(QByteArrayView(frames.at(1)).chopped(1), &nonBlocking);
    QVERIFY(nonBlocking.invocationId.isEmpty());
    // A non-blocking invocation must leave the invocationId key out entirely, rather than send it
    // empty.
    QVERIFY(!frames.at(1).contains("invocationId"));

    // The handshake request is compared byte for byte, separator included.
    QCOMPARE(HubProtocol::handshakeRequest(), QByteArray("{\"protocol\":\"json\",\"version\":1}\x1e"));
}

void TstHubProtocol::handshake_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    // An accepted handshake must leave the error out-parameter as a null QString.
    QTest::newRow("accepted") << QByteArray("{}") << true << QString();
    // A server refusal is reported with the server's own text after a fixed prefix.
    QTest::newRow("refused")
        << QByteArray(R"({"error":"Requested protocol 'json' is not available."})") << false
        << QStringLiteral("Server returned handshake error: Requested protocol 'json' is not available.");
    // Input that is not JSON gives a generic error instead of a parse detail.
    QTest::newRow("garbage") << QByteArray("HTTP/1.1") << false
                             << QStringLiteral("Invalid handshake response from the server.");
}

void TstHubProtocol::handshake()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QString got;
    QCOMPARE(HubProtocol::parseHandshakeResponse(QByteArrayView(record), &got), ok);
    QCOMPARE(got, error);
}

QTEST_GUILESS_MAIN(TstHubProtocol)
#include "tst_hubprotocol.moc"
