/*
 * Exercises ClientStorage, a JSON key-value file in a data folder, and the in-memory
 * SessionStorage. Changes are held in memory and written later as a whole file: a delay coalesces
 * bursts into one write, flush() forces the write, and destruction writes anything still pending.
 * Each write goes to a new file that replaces the old one by rename. A file that cannot be read as
 * a JSON object is moved aside under a .corrupt- name, and the storage starts empty. A folder that
 * cannot be created makes flush() and later set() calls return false while the values stay in
 * memory.
 */
#include "settings/ClientStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

class TestClientStorage : public QObject
{
    Q_OBJECT

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        // A path that cannot be opened yields an empty array, so a comparison against it fails
        // instead of stopping the test.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void roundTrip()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("app.parlora.desktop.beta"));
        {
            ClientStorage storage(folder);
            // An absent key reads as an undefined value, not as null.
            QVERIFY(storage.get(QStringLiteral("user")).isUndefined());
            QVERIFY(storage.set(QStringLiteral("user"), QJsonObject{{"id", "u1"}}));
            QVERIFY(storage.set(QStringLiteral("presencePreference"), QStringLiteral("dnd")));
            QVERIFY(storage.set(QStringLiteral("list"), QJsonArray{1, 2}));
            QVERIFY(storage.remove(QStringLiteral("list")));
            // Removing a key that was never set still reports success.
            QVERIFY(storage.remove(QStringLiteral("never-set")));
        }
        // The first storage went out of scope above, so whatever it held must already be on disk.
        ClientStorage reopened(folder);
        QCOMPARE(reopened.get(QStringLiteral("user")).toObject().value("id").toString(),
                 QStringLiteral("u1"));
        QCOMPARE(reopened.get(QStringLiteral("presencePreference")).toString(), QStringLiteral("dnd"));
        QVERIFY(!reopened.contains(QStringLiteral("list")));
        QVERIFY(reopened.corruptCopyPath().isEmpty());
        // No temporary files left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 QStringList{QString::fromLatin1(ClientStorage::DefaultFileName)});
    }

    void corruptFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("torn json") << QByteArray("{\"user\": {\"id\": \"u");
        QTest::newRow("not an object") << QByteArray("[1,2,3]");
        // The length is given explicitly so that the leading NUL byte does not end the array.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }
    void corruptFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(ClientStorage::DefaultFileName));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The warning is printed while the constructor loads the file, so it must be expected
        // before construction.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^.* is unreadable .*kept aside"));
        ClientStorage storage(dir.path());
        QVERIFY(storage.get(QStringLiteral("user")).isUndefined());
        QVERIFY(storage.corruptCopyPath().startsWith(path + QStringLiteral(".corrupt-")));
        QCOMPARE(readAll(storage.corruptCopyPath()), content);
        QVERIFY(!QFile::exists(path));

        // The storage works on: a new value is written to a fresh file.
        QVERIFY(storage.set(QStringLiteral("k"), 1));
        QVERIFY(storage.flush());
        QCOMPARE(ClientStorage(dir.path()).get(QStringLiteral("k")).toInt(), 1);
    }

    void writeReplacesTheFileAtomically()
    {
        QTemporaryDir dir;
        ClientStorage storage(dir.path());
        QVERIFY(storage.set(QStringLiteral("k"), QStringLiteral("old")));
        QVERIFY(storage.flush());
        const QByteArray before = readAll(storage.filePath());

        // A reader holding the old file keeps seeing the whole old content: the new
        // content goes to a new file that replaces the old one by rename, never into
        // the old file in place.
        QFile reader(storage.filePath());
        QVERIFY(reader.open(QIODevice::ReadOnly));
        // The new value is far longer than the old file, so a write into the old file in place
        // would change what the open reader sees.
        QVERIFY(storage.set(QStringLiteral("k"), QString(10000, u'x')));
        QVERIFY(storage.flush());
        QCOMPARE(reader.readAll(), before);
        const QJsonDocument after = QJsonDocument::fromJson(readAll(storage.filePath()));
        QCOMPARE(after.object().value("k").toString().size(), 10000);
    }

    void failedWriteKeepsValueInMemory()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The data folder cannot be created (a file stands in its way).
        ClientStorage storage(blocker + QStringLiteral("/sub"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^cannot create .*"));
        // The first change only schedules a write, so set() still succeeds; the failure shows up
        // at flush().
        QVERIFY(storage.set(QStringLiteral("k"), 5));
        QVERIFY(!storage.flush());
        QCOMPARE(storage.get(QStringLiteral("k")).toInt(), 5);
        // Later changes report that they are not durable; the next write tries again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^cannot create .*"));
        // After a failed write, set() tries to write at once and returns false when that fails,
        // which is why the warning is expected again.
        QVERIFY(!storage.set(QStringLiteral("k"), 6));
        QCOMPARE(storage.get(QStringLiteral("k")).toInt(), 6);
    }

    void burstOfChangesIsOneWriteAfterTheDelay()
    {
        QTemporaryDir dir;
        // The third argument sets the delay that coalesces changes before they are written.
        ClientStorage storage(dir.path(), QString::fromLatin1(ClientStorage::DefaultFileName), 200);
        QVERIFY(storage.set(QStringLiteral("k"), 0));
        QVERIFY(storage.flush());
        const int before = storage.writeCount();
        // A slider dragged through 200 steps.
        for (int step = 1; step <= 200; ++step)
            QVERIFY(storage.set(QStringLiteral("k"), step));
        QVERIFY(storage.remove(QStringLiteral("gone")));
        // Nothing reached the disk yet: the GUI thread did not wait for a synced write.
        QCOMPARE(QJsonDocument::fromJson(readAll(storage.filePath())).object().value("k").toInt(), 0);
        QCOMPARE(storage.writeCount(), before);
        QVERIFY(storage.hasPendingWrite());
        // QTRY runs the event loop and lets the delayed write fire; the 201 changes above give
        // exactly one write.
        QTRY_VERIFY(!storage.hasPendingWrite());
        QCOMPARE(storage.writeCount(), before + 1);
        QCOMPARE(QJsonDocument::fromJson(readAll(storage.filePath())).object().value("k").toInt(), 200);
    }

    void pendingChangesAreWrittenWhenTheStorageGoes()
    {
        QTemporaryDir dir;
        {
            // A delay this long cannot fire within the test, so only the destructor can have
            // written the value.
            ClientStorage storage(dir.path(), QString::fromLatin1(ClientStorage::DefaultFileName), 60000);
            storage.set(QStringLiteral("user"), QJsonObject{{"id", "u1"}});
            QVERIFY(storage.hasPendingWrite());
        }
        QCOMPARE(ClientStorage(dir.path()).get(QStringLiteral("user")).toObject().value("id").toString(),
                 QStringLiteral("u1"));
    }

    void sessionStorage()
    {
        SessionStorage session;
        QVERIFY(session.get(QStringLiteral("parlora.voice.resume")).isUndefined());
        session.set(QStringLiteral("parlora.voice.resume"), QJsonObject{{"channelId", "c1"}});
        QVERIFY(session.contains(QStringLiteral("parlora.voice.resume")));
        session.remove(QStringLiteral("parlora.voice.resume"));
        QVERIFY(!session.contains(QStringLiteral("parlora.voice.resume")));
    }
};

QTEST_GUILESS_MAIN(TestClientStorage)
#include "tst_client_storage.moc"
