/*
 * Hashes and checks passwords in libsodium's Argon2id encoded-string form, using the operation and
 * memory limits given at construction. It also keeps a shared counter of hash slots, which callers
 * take before queuing a hash and give back when it ends.
 */
#include "service/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace parlora::service {

PasswordHasher::PasswordHasher(unsigned long long opsLimit, std::size_t memLimit)
    : m_opsLimit(opsLimit), m_memLimit(memLimit)
{
}

QByteArray PasswordHasher::hash(const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    // crypto_pwhash_STRBYTES holds the NUL-terminated encoded string, and QByteArray(out) copies
    // up to that NUL, so the result carries the algorithm, limits and salt that verify needs.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), m_opsLimit,
                              m_memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing failed");
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray &encodedHash, const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(encodedHash.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

void PasswordHasher::verifyDummy(const QString &password) const
{
    // The dummy hash is made once, on the first call from any thread, with this hasher's limits,
    // so its check costs as much as a real one.
    std::call_once(m_dummyOnce, [this] { m_dummyHash = hash(QStringLiteral("dummy password for timing")); });
    verify(m_dummyHash, password);
}

bool PasswordHasher::tryTakeSlot(int limit) const
{
    // The compare-exchange retries with the refreshed count until it either claims a slot or sees
    // the limit reached; a plain increment could pass the limit.
    int taken = m_slotsTaken.load();
    do {
        if (taken >= limit)
            return false;
    } while (!m_slotsTaken.compare_exchange_weak(taken, taken + 1));
    return true;
}

void PasswordHasher::releaseSlot() const
{
    --m_slotsTaken;
}

} // namespace parlora::service
