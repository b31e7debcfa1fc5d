/*
 * Keeps a flat JSON object in memory, loads it once at construction and writes it back whole after
 * a delay. set() and remove() change the object and call changed(), which marks it dirty and
 * starts the single-shot timer only when it is idle, so a burst of changes yields one write when
 * the timer fires. flush(), also run by the destructor, writes at once. write() goes through
 * QSaveFile, so the old file stays in place until commit succeeds. A file that cannot be opened or
 * parsed is renamed aside, and the storage starts empty.
 */
#include "settings/ClientStorage.h"

#include "settings/SettingsLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcSettings, "parlora.settings", QtWarningMsg)

ClientStorage::ClientStorage(const QString &folder, const QString &fileName, int writeDelayMs)
    : m_folder(folder), m_path(QDir(folder).filePath(fileName))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(writeDelayMs);
    // The timer is the connection's context, so the connection ends with the member timer and the
    // captured this never outlives the object.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { flush(); });
    load();
}

ClientStorage::~ClientStorage()
{
    flush();
}

void ClientStorage::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;

    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        file.close();
        if (parseError.error != QJsonParseError::NoError)
            problem = parseError.errorString();
        else if (!document.isObject())
            problem = QStringLiteral("not a JSON object");
        else
            m_values = document.object();
    }
    if (problem.isEmpty())
        return;

    // Keep the unreadable file for inspection and start empty.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzzZ"));
    QString target = m_path + QStringLiteral(".corrupt-") + stamp;
    // Appends -1, -2 and so on until the name is free, so two failures within the same millisecond
    // do not overwrite an earlier copy.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = m_path + QStringLiteral(".corrupt-") + stamp + u'-' + QString::number(n);
    if (QFile::rename(m_path, target)) {
        m_corruptCopy = target;
        qCWarning(lcSettings, "%s is unreadable (%s); kept aside as %s", qPrintable(m_path),
                  qPrintable(problem), qPrintable(target));
    } else {
        qCWarning(lcSettings, "%s is unreadable (%s) and could not be moved aside", qPrintable(m_path),
                  qPrintable(problem));
    }
}

void ClientStorage::changed()
{
    m_dirty = true;
    if (!m_timer.isActive())
        m_timer.start();
}

bool ClientStorage::flush()
{
    m_timer.stop();
    // With nothing pending, this reports the last write's outcome, which is true before any write.
    if (!m_dirty)
        return m_lastWriteOk;
    // The flag is cleared before writing, so a failed write is not retried by a later flush; only
    // a new change arms another attempt.
    m_dirty = false;
    m_lastWriteOk = write();
    return m_lastWriteOk;
}

bool ClientStorage::write()
{
    if (!QDir().mkpath(m_folder)) {
        qCWarning(lcSettings, "cannot create %s", qPrintable(m_folder));
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings, "cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qCWarning(lcSettings, "cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    ++m_writes;
    return true;
}

QJsonValue ClientStorage::get(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? QJsonValue(QJsonValue::Undefined) : it.value();
}

bool ClientStorage::set(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        return remove(key);
    m_values.insert(key, value);
    changed();
    // Answers the outcome of the previous write, not of this change, which is written later.
    return m_lastWriteOk;
}

bool ClientStorage::remove(const QString &key)
{
    // Removing a missing key neither schedules a write nor reports an earlier failure.
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    changed();
    return m_lastWriteOk;
}
