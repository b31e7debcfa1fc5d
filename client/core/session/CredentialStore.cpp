#include "session/CredentialStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <functional>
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

// What a keychain job ended with, carried back from the keychain thread.
struct JobOutcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

QThread *s_keychainThread = nullptr;
QObject *s_keychainContext = nullptr;

void stopKeychainThread()
{
    if (!s_keychainThread)
        return;
    s_keychainThread->quit();
    s_keychainThread->wait();
    delete s_keychainThread;
    s_keychainThread = nullptr;
    s_keychainContext = nullptr;
}

// An object on the thread every keychain job of the process runs on, started with the
// first operation. The Secret Service's replies are handled there, so a read or write
// never waits for the GUI thread (which, at start, is busy building the first screens);
// jobs are made and started there in the order the operations were started, and
// QtKeychain runs them one after another in that order.
QObject *keychainContext()
{
    if (!s_keychainContext) {
        s_keychainThread = new QThread;
        s_keychainThread->setObjectName(QStringLiteral("Keychain"));
        s_keychainContext = new QObject;
        s_keychainContext->moveToThread(s_keychainThread);
        QObject::connect(s_keychainThread, &QThread::finished, s_keychainContext, &QObject::deleteLater);
        s_keychainThread->start();
        qAddPostRoutine(stopKeychainThread);
    }
    return s_keychainContext;
}

// Runs a job made by `make` on the keychain thread to its end.
QFuture<JobOutcome> startOnKeychainThread(std::function<QKeychain::Job *()> make)
{
    auto promise = std::make_shared<QPromise<JobOutcome>>();
    QFuture<JobOutcome> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(keychainContext(), [make = std::move(make), promise] {
        QKeychain::Job *job = make();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
            JobOutcome outcome;
            outcome.error = finished->error();
            if (outcome.error != QKeychain::NoError)
                outcome.errorString = finished->errorString();
            else if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                outcome.text = read->textData();
            promise->addResult(outcome);
            promise->finish();
        });
        job->start();
    });
    return future;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

// The operations below keep what they need in their own frames: after the first
// suspension they never touch `this`, which may be gone by then.

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    // Started outside the awaiting expression: the job's maker is copied to the keychain thread.
    QFuture<JobOutcome> pending = startOnKeychainThread([service = m_service, key] {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return job;
    });
    const JobOutcome outcome = co_await pending;
    if (outcome.error == QKeychain::NoError)
        co_return outcome.text;
    if (outcome.error != QKeychain::EntryNotFound) {
        *lastError = outcome.errorString;
        qCWarning(lcCredentials) << "[session] credential store read failed for" << key << ":" << *lastError;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    QFuture<JobOutcome> pending = startOnKeychainThread([service = m_service, key, value] {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(value);
        return job;
    });
    const JobOutcome outcome = co_await pending;
    if (outcome.error == QKeychain::NoError)
        co_return true;
    *lastError = outcome.errorString;
    qCWarning(lcCredentials) << "[session] credential store write failed for" << key << ":" << *lastError;
    co_return false;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    const std::shared_ptr<QString> lastError = m_lastError;
    QFuture<JobOutcome> pending = startOnKeychainThread([service = m_service, key] {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return job;
    });
    const JobOutcome outcome = co_await pending;
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        co_return true;
    *lastError = outcome.errorString;
    qCWarning(lcCredentials) << "[session] credential store delete failed for" << key << ":" << *lastError;
    co_return false;
}
