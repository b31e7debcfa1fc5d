// The chat timeline view over a store fed with scripted service answers: it follows the
// newest message, reports the viewport (and so acknowledges what it shows), loads an older
// page near the top while keeping the rows on screen in place whatever their heights, and
// shows the empty card for an empty channel; rows reused while scrolling ask for their own
// thumbnails.

#include "FakeMessageTransport.h"
#include "attachments/AttachmentActions.h"
#include "attachments/ThumbnailProvider.h"
#include "i18n/I18n.h"
#include "notifications/UnreadStore.h"
#include "support/Clock.h"
#include "timeline/MessageStore.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

QString C1()
{
    return QStringLiteral("c1");
}

// Messages of varying height: every third one is long enough to wrap over several lines.
QJsonArray varied(int first, int last)
{
    QJsonArray out = messageRange(C1(), first, last);
    for (int i = 0; i < out.size(); ++i) {
        QJsonObject m = out.at(i).toObject();
        if ((first + i) % 3 == 0)
            m["content"] = QString(QStringLiteral("a long line of text ")).repeated(30);
        if ((first + i) % 4 == 0)
            m["authorId"] = "carol"; // breaks groups, so some rows have headers
        out[i] = m;
    }
    return out;
}

QJsonObject page(const QJsonArray &list, bool hasMore)
{
    return QJsonObject{
        {"messages", list}, {"hasMore", hasMore}, {"oldestId", list.first().toObject().value("id")}};
}

QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestChatTimeline : public QObject
{
    Q_OBJECT

    MessageStore m_store;
    UnreadStore m_unread;
    FakeMessageTransport m_transport;
    ManualClock m_clock;
    std::unique_ptr<TimelineController> m_timeline;
    std::unique_ptr<TimelineModel> m_rows;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_view;
    QQuickItem *m_list = nullptr;

    qreal contentY() const { return m_list->property("contentY").toReal(); }
    qreal originY() const { return m_list->property("originY").toReal(); }
    QQuickItem *rowItem(int row) const
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(m_list, "itemAtIndex", QReturnArgument<QQuickItem *>("QQuickItem*", item),
                                  Q_ARG(int, row));
        return item;
    }
    // The row's top edge in the view's coordinates.
    qreal shownY(int row) const { return rowItem(row)->mapToItem(m_list, QPointF(0, 0)).y(); }

private slots:
    void init()
    {
        m_timeline =
            std::make_unique<TimelineController>(&m_store, &m_unread, &m_transport, nullptr, &m_clock);
        m_rows = std::make_unique<TimelineModel>(&m_store, &m_unread);
        QObject::connect(m_timeline.get(), &TimelineController::channelIdChanged, m_rows.get(),
                         [this] { m_rows->setChannelId(m_timeline->channelId()); });
        m_i18n = std::make_unique<I18n>();
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(600, 400);
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Parlora.Timeline\nChatTimeline { width: 600; height: 400 }",
                          QUrl(QStringLiteral("qrc:/tst_chat_timeline/View.qml")));
        QObject *object =
            component.createWithInitialProperties({{"timeline", QVariant::fromValue(m_timeline.get())},
                                                   {"rows", QVariant::fromValue(m_rows.get())},
                                                   {"store", QVariant::fromValue(&m_store)},
                                                   {"i18n", QVariant::fromValue(m_i18n.get())}});
        QVERIFY2(object, qPrintable(component.errorString()));
        m_view.reset(qobject_cast<QQuickItem *>(object));
        m_view->setParentItem(m_window->contentItem());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_list = findItem(m_view.get(), QStringLiteral("timelineList"));
        QVERIFY(m_list);
    }
    void cleanup()
    {
        while (!m_transport.waiting().isEmpty())
            FakeMessageTransport::fail(m_transport.waiting().constFirst());
        m_view.reset();
        m_window.reset();
        m_engine.reset();
        m_rows.reset();
        m_timeline.reset();
        m_i18n.reset();
        m_store.reset();
        m_unread.reset();
        m_transport.calls.clear();
    }

    void followsBottomAndKeepsPlaceOnOlderPage()
    {
        m_timeline->openChannel(C1());
        FakeMessageTransport::answer(m_transport.waiting("messages").at(0), page(varied(51, 100), true));
        // Opened at the newest message, reported at the bottom, and the newest one acknowledged.
        QTRY_VERIFY(m_timeline->atBottom());
        QCOMPARE(m_unread.viewportChannelId(), C1());
        QTRY_COMPARE(m_transport.waiting("readState").size(), 1);
        QCOMPARE(m_transport.waiting("readState").at(0)->argument, QStringLiteral("m100"));

        // A live message while at the bottom: the view follows it.
        m_store.appendMessage(message(messageJson("m101", C1(), "bob", "2026-01-01T03:00:00Z")));
        QTRY_VERIFY(rowItem(50) && shownY(50) < m_list->height());
        QVERIFY(m_timeline->atBottom());

        // Scrolled up near the top: one older page is asked for.
        QMetaObject::invokeMethod(m_list, "positionViewAtBeginning");
        QTRY_COMPARE(m_transport.waiting("messages").size(), 1);
        QCOMPARE(m_transport.waiting("messages").at(0)->argument, QStringLiteral("m51"));
        QVERIFY(!m_timeline->atBottom());
        QCOMPARE(m_unread.viewportAtBottom(), false);
        QTRY_VERIFY(rowItem(0));
        const qreal before = shownY(0); // m51, the first row on screen
        FakeMessageTransport::answer(m_transport.waiting("messages").at(0), page(varied(1, 50), false));
        QCOMPARE(m_rows->rowCount(), 101);
        // m51 is now row 50 and stays where it was drawn.
        QTRY_VERIFY(rowItem(50));
        QCOMPARE(shownY(50), before);
        QCOMPARE(m_transport.waiting("messages").size(), 0);
    }

    void emptyChannelShowsCardAndCountsAsBottom()
    {
        m_timeline->openChannel(C1());
        QQuickItem *card = findItem(m_view.get(), QStringLiteral("timelineEmpty"));
        QVERIFY(card);
        QVERIFY(!card->isVisible()); // loading
        FakeMessageTransport::answer(m_transport.waiting("messages").at(0),
                                     QJsonObject{{"messages", QJsonArray()}, {"hasMore", false}});
        QTRY_VERIFY(card->isVisible());
        QTRY_VERIFY(m_unread.viewportAtBottom());
        QCOMPARE(m_transport.count("readState"), 0);
    }

    // The parts few rows have are made only for the rows that show them: a header row has
    // its avatar and name, a continuation neither; a pinned reply with reactions shows its
    // badge, preview and chips; text is plain unless it carries markup of the model's.
    void rowsShowTheirParts()
    {
        QJsonArray list = messageRange(C1(), 1, 3);
        QJsonObject rich = list.at(1).toObject();
        rich["content"] = "<b>not bold</b>\nsecond line";
        rich["pinnedAt"] = "2026-01-01T05:00:00Z";
        rich["editedAt"] = "2026-01-01T05:00:00Z";
        rich["replyTo"] = QJsonObject{{"authorId", "carol"},
                                      {"authorDisplayName", "Carol"},
                                      {"content", "earlier"},
                                      {"isDeleted", false}};
        rich["reactions"] = QJsonArray{
            QJsonObject{{"key", "👍"}, {"unicodeEmoji", "👍"}, {"count", 2}, {"reactedByCurrentUser", false}}};
        list[1] = rich;
        m_timeline->openChannel(C1());
        FakeMessageTransport::answer(m_transport.waiting("messages").at(0), page(list, false));
        QTRY_VERIFY(rowItem(0) && rowItem(1) && rowItem(2));
        const auto shown = [this](int row, const char *name) {
            QQuickItem *item = findItem(rowItem(row), QString::fromLatin1(name));
            return item && item->isVisible();
        };
        QVERIFY(shown(0, "avatarInitial"));
        QVERIFY(shown(0, "authorName"));
        QVERIFY(!shown(2, "avatarInitial"));
        QVERIFY(!shown(2, "authorName"));
        QVERIFY(shown(1, "pinnedBadge"));
        QVERIFY(shown(1, "replyPreview"));
        QVERIFY(!shown(2, "pinnedBadge"));
        QVERIFY(!shown(2, "replyPreview"));
        QVERIFY(findItem(rowItem(1), QStringLiteral("reactionChip")));
        QVERIFY(!findItem(rowItem(2), QStringLiteral("reactionChip")));

        QQuickItem *plain = findItem(rowItem(2), QStringLiteral("messageContent"));
        QCOMPARE(plain->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *styled = findItem(rowItem(1), QStringLiteral("messageContent"));
        QCOMPARE(styled->property("textFormat").toInt(), 4); // Text.StyledText
        QVERIFY(styled->property("text").toString().startsWith(
            QStringLiteral("&lt;b&gt;not bold&lt;/b&gt;<br>second line <font")));
        QCOMPARE(styled->property("lineCount").toInt(), 2);
    }

    // A reused row takes its message and its attachments one after the other; its thumbnail
    // must never ask for one message's attachment under the other message's id meanwhile.
    void reusedRowsAskForTheirOwnThumbnails()
    {
        int asked = 0;
        QStringList mismatched;
        ThumbnailSource source([&](const QString &, const QString &messageId, const QString &attachmentId,
                                   const QString &, std::function<void(QByteArray)> done) {
            ++asked;
            if (attachmentId != QStringLiteral("a-") + messageId)
                mismatched.append(messageId + u'/' + attachmentId);
            done({});
        });
        m_engine->addImageProvider(QStringLiteral("attachments"), new ThumbnailProvider(&source));
        AttachmentActions actions(AttachmentActions::Services{});
        m_view->setProperty("attachmentActions", QVariant::fromValue(&actions));

        QJsonArray list = messageRange(C1(), 1, 80);
        for (auto &&entry : list) {
            QJsonObject m = entry.toObject();
            const QString id = QStringLiteral("a-") + m.value("id").toString();
            m["attachments"] = QJsonArray{QJsonObject{{"id", id},
                                                      {"fileName", "photo.jpg"},
                                                      {"sizeBytes", 1000},
                                                      {"contentType", "image/jpeg"},
                                                      {"isImage", true},
                                                      {"url", "https://s/" + id}}};
            entry = m;
        }
        m_timeline->openChannel(C1());
        FakeMessageTransport::answer(m_transport.waiting("messages").at(0), page(list, false));
        QTRY_COMPARE(m_list->property("count").toInt(), 80);
        // Down from the top in steps of nearly a screen, so rows leave and come back reused.
        QMetaObject::invokeMethod(m_list, "positionViewAtBeginning");
        for (int step = 0; step < 100 && !m_list->property("atYEnd").toBool(); ++step) {
            m_list->setProperty("contentY", contentY() + m_list->height() * 0.9);
            QTest::qWait(5);
        }
        QVERIFY(m_list->property("atYEnd").toBool());
        QTRY_VERIFY(asked > 20);
        QVERIFY2(mismatched.isEmpty(), qPrintable(mismatched.join(u' ')));
        m_view.reset(); // before the actions it shows go
    }
};

QTEST_MAIN(TestChatTimeline)
#include "tst_chat_timeline.moc"
