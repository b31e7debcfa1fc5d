#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

// Where the session's two tokens ("accessToken", "refreshToken") are kept. Values are
// secrets: implementations never log them. Operations take effect in the order they
// were started, so a removal started after a write is never undone by that write.
// An operation may outlive the object that started it; it never touches the store
// again once it has been started.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // The stored value; nullopt when there is none or it could not be read.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // false when the value could not be stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    // true when the key is gone afterwards (also when it never existed).
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// Process memory only: for logic tests and for runs without a credential store.
class InMemoryCredentialStore : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    // Direct access for tests.
    QHash<QString, QString> values;
};

// The desktop's protected credential store through QtKeychain (the Secret Service on
// Linux, the keychain on macOS). Entries live under `service` (the application
// identifier). Never falls back to storing secrets in the clear. The exchanges with the
// store run on a thread of their own; results arrive on the caller's thread.
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    QString service() const { return m_service; }
    // The error text of the last failed operation (no secret in it).
    QString lastError() const { return *m_lastError; }

private:
    QString m_service;
    // Shared with the operations in flight, which may end after the store is gone.
    std::shared_ptr<QString> m_lastError = std::make_shared<QString>();
};
