#include "session/CredentialStore.h"

#include <QCoroSignal>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

#include <memory>

Q_LOGGING_CATEGORY(lcCredentials, "parlora.session.credentials", QtWarningMsg)

QCoro::Task<std::optional<QString>> InMemoryCredentialStore::read(QString key)
{
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<bool> InMemoryCredentialStore::write(QString key, QString value)
{
    values.insert(key, value);
    co_return true;
}

QCoro::Task<bool> InMemoryCredentialStore::remove(QString key)
{
    values.remove(key);
    co_return true;
}

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <typename JobT> std::unique_ptr<JobT, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobT, JobDeleter> job(new JobT(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs a started job to its end.
QCoro::Task<> finish(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

// The operations below keep what they need in their own frames: after the first
// suspension they never touch `this`, which may be gone by then.

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await finish(job.get());
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() != QKeychain::EntryNotFound) {
        *lastError = job->errorString();
        qCWarning(lcCredentials) << "[session] credential store read failed for" << key << ":" << *lastError;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await finish(job.get());
    if (job->error() == QKeychain::NoError)
        co_return true;
    *lastError = job->errorString();
    qCWarning(lcCredentials) << "[session] credential store write failed for" << key << ":" << *lastError;
    co_return false;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await finish(job.get());
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return true;
    *lastError = job->errorString();
    qCWarning(lcCredentials) << "[session] credential store delete failed for" << key << ":" << *lastError;
    co_return false;
}
