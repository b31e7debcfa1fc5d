/*
 * Holds the update gate's state for the update screen; each setter replaces the phase and the
 * fields it owns and emits one changed signal.
 */
#include "shell/StartupUpdate.h"

StartupUpdate::StartupUpdate(bool desktop, QObject *parent) : QObject(parent)
{
    // Desktop builds start in Checking so the gate is up before the first check runs; elsewhere it
    // is open from the start.
    if (desktop) {
        m_phase = Checking;
        m_detail = QStringLiteral("app.updater.startupChecking");
    } else {
        m_phase = Idle;
    }
}

void StartupUpdate::setChecking()
{
    m_phase = Checking;
    m_detail = QStringLiteral("app.updater.startupChecking");
    m_progress = QVariant();
    emit changed();
}

void StartupUpdate::setIdle()
{
    m_phase = Idle;
    m_version.clear();
    m_detail.clear();
    m_progress = QVariant();
    m_downloadedBytes = 0;
    m_totalBytes = QVariant();
    emit changed();
}

void StartupUpdate::setDownloading(const QString &version, const QString &detail)
{
    m_phase = Downloading;
    m_version = version;
    m_detail = detail;
    m_progress = 0.0;
    m_totalBytes = QVariant();
    emit changed();
}

void StartupUpdate::setError(const QString &detail)
{
    // Version and progress are kept, so the error form can still show them.
    m_phase = Error;
    m_detail = detail;
    emit changed();
}

void StartupUpdate::retry()
{
    if (m_phase != Error)
        return;
    ++m_retryCounter;
    emit retryCounterChanged();
}

void StartupUpdate::skip()
{
    if (m_phase == Checking || m_phase == Error)
        setIdle();
}
