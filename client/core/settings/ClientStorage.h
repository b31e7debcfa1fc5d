#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Key-value storage of the client with JSON values. get() answers an undefined
// QJsonValue for a missing key.
class KeyValueStorage
{
public:
    virtual ~KeyValueStorage() = default;
    virtual QJsonValue get(const QString &key) const = 0;
    // false when the value could not be made durable (it is kept in memory anyway).
    virtual bool set(const QString &key, const QJsonValue &value) = 0;
    virtual bool remove(const QString &key) = 0;
    bool contains(const QString &key) const { return !get(key).isUndefined(); }
};

// The persistent client storage: one JSON object in a file of the per-user data
// folder, rewritten whole on every change through a temporary file and a rename, so
// a crash never leaves a torn file. A file that cannot be read or parsed is renamed
// aside with a ".corrupt-<timestamp>" suffix and the storage starts empty.
class ClientStorage : public KeyValueStorage
{
public:
    static constexpr const char *DefaultFileName = "client-storage.json";

    explicit ClientStorage(const QString &folder,
                           const QString &fileName = QString::fromLatin1(DefaultFileName));

    QJsonValue get(const QString &key) const override;
    bool set(const QString &key, const QJsonValue &value) override;
    bool remove(const QString &key) override;

    QString filePath() const { return m_path; }
    // The path the unreadable file was moved to at start-up, if any.
    QString corruptCopyPath() const { return m_corruptCopy; }

private:
    void load();
    bool write();

    QString m_folder;
    QString m_path;
    QString m_corruptCopy;
    QJsonObject m_values;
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
