#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The startup update gate: nothing but the update screen shows until it is idle.
// `detail` holds a dictionary key or a text shown as it is (release notes).
class StartupUpdate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QVariant progress READ progress NOTIFY changed)
    Q_PROPERTY(double downloadedBytes READ downloadedBytes NOTIFY changed)
    Q_PROPERTY(QVariant totalBytes READ totalBytes NOTIFY changed)
    Q_PROPERTY(int retryCounter READ retryCounter NOTIFY retryCounterChanged)

public:
    enum Phase
    {
        Idle,
        Checking,
        Downloading,
        Error
    };
    Q_ENUM(Phase)

    explicit StartupUpdate(bool desktop, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    QString version() const { return m_version; }
    QString detail() const { return m_detail; }
    QVariant progress() const { return m_progress; }
    double downloadedBytes() const { return m_downloadedBytes; }
    QVariant totalBytes() const { return m_totalBytes; }
    int retryCounter() const { return m_retryCounter; }

    void setChecking();
    void setIdle();
    void setDownloading(const QString &version, const QString &detail);
    void setError(const QString &detail);

    // Raises the retry counter (from the error form), which re-runs the check.
    Q_INVOKABLE void retry();
    // Lets the user in while checking or after an error; never while downloading.
    Q_INVOKABLE void skip();

signals:
    void changed();
    void retryCounterChanged();

private:
    Phase m_phase = Idle;
    QString m_version;
    QString m_detail;
    QVariant m_progress;
    double m_downloadedBytes = 0;
    QVariant m_totalBytes;
    int m_retryCounter = 0;
};
