#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace parlora::service {

// Argon2id password hashes in libsodium's encoded string form. Safe to use from several
// threads at once.
class PasswordHasher
{
public:
    PasswordHasher(unsigned long long opsLimit, std::size_t memLimit);

    // Throws std::runtime_error when libsodium cannot hash (out of memory).
    QByteArray hash(const QString &password) const;
    bool verify(const QByteArray &encodedHash, const QString &password) const;
    // Spends the same time as a real check, for logins of unknown accounts.
    void verifyDummy(const QString &password) const;

    // Bounds the hashes waiting or running: a slot is taken before a hash is queued and given
    // back when it ends; false when `limit` are taken already.
    bool tryTakeSlot(int limit) const;
    void releaseSlot() const;

private:
    unsigned long long m_opsLimit;
    std::size_t m_memLimit;
    mutable std::once_flag m_dummyOnce;
    mutable QByteArray m_dummyHash;
    mutable std::atomic<int> m_slotsTaken{0};
};

} // namespace parlora::service
