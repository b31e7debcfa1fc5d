#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTimer>

// Key-value storage of the client with JSON values. get() answers an undefined
// QJsonValue for a missing key.
class KeyValueStorage
{
public:
    virtual ~KeyValueStorage() = default;
    virtual QJsonValue get(const QString &key) const = 0;
    // false when the storage knows the value cannot be made durable (it is kept in
    // memory anyway).
    virtual bool set(const QString &key, const QJsonValue &value) = 0;
    virtual bool remove(const QString &key) = 0;
    // Makes every change so far durable now; false when that failed.
    virtual bool flush() { return true; }
    bool contains(const QString &key) const { return !get(key).isUndefined(); }
};

// The persistent client storage: one JSON object in a file of the per-user data
// folder, rewritten whole through a temporary file and a rename, so a crash never
// leaves a torn file. Changes are coalesced: the first change after a write arms a
// short timer and the file is written once when it fires (or at flush(), or when the
// storage is destroyed), so a burst of changes such as a dragged slider costs one
// synced write and a crash loses at most the last fraction of a second. A file that
// cannot be read or parsed is renamed aside with a ".corrupt-<timestamp>" suffix and
// the storage starts empty.
class ClientStorage : public KeyValueStorage
{
public:
    static constexpr const char *DefaultFileName = "client-storage.json";
    static constexpr int DefaultWriteDelayMs = 300;

    explicit ClientStorage(const QString &folder,
                           const QString &fileName = QString::fromLatin1(DefaultFileName),
                           int writeDelayMs = DefaultWriteDelayMs);
    ~ClientStorage() override;

    QJsonValue get(const QString &key) const override;
    // Kept in memory at once and written within the write delay; false once a write
    // has failed and no later one succeeded.
    bool set(const QString &key, const QJsonValue &value) override;
    bool remove(const QString &key) override;
    bool flush() override;

    QString filePath() const { return m_path; }
    // The path the unreadable file was moved to at start-up, if any.
    QString corruptCopyPath() const { return m_corruptCopy; }
    bool hasPendingWrite() const { return m_dirty; }
    // Files written so far (diagnostics and tests).
    int writeCount() const { return m_writes; }

private:
    void load();
    void changed();
    bool write();

    QString m_folder;
    QString m_path;
    QString m_corruptCopy;
    QJsonObject m_values;
    QTimer m_timer;
    bool m_dirty = false;
    bool m_lastWriteOk = true;
    int m_writes = 0;
};

// Session-scoped storage: kept in memory by the host process, so it survives a
// reload of the client but not a restart. The host owns it and passes it in.
class SessionStorage : public KeyValueStorage
{
public:
    QJsonValue get(const QString &key) const override { return m_values.value(key, QJsonValue::Undefined); }
    bool set(const QString &key, const QJsonValue &value) override
    {
        m_values.insert(key, value);
        return true;
    }
    bool remove(const QString &key) override
    {
        m_values.remove(key);
        return true;
    }
    void clear() { m_values.clear(); }

private:
    QHash<QString, QJsonValue> m_values;
};
