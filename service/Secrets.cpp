/*
 * Loads a secret key file from a directory, or creates it with fresh random bytes when it is
 * absent. Creation writes the bytes to a temporary file named with the process id and a random
 * number, flushes it to disk, and hard-links it to the final name. When two processes create at
 * once, one link succeeds and the other fails with EEXIST and falls through to reading the
 * winner's file. The read path resets the mode to owner read/write and rejects a file shorter than
 * the minimum. Every failure returns an empty array and sets *error.
 */
#include "service/Secrets.h"

#include <QDir>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlora::service {

namespace {
// Length of a newly created secret.
constexpr int kSecretBytes = 64;
// Shortest file accepted when reading: a 40-byte file is returned as it is, while a 20-byte file
// is rejected with an error.
constexpr int kMinimumSecretBytes = 32;
} // namespace

QByteArray loadOrCreateSigningSecret(const QString &dataDir, QString *error)
{
    // Same routine, with the file name fixed.
    return loadOrCreateSecret(dataDir, QStringLiteral("signing.key"), error);
}

QByteArray loadOrCreateSecret(const QString &dataDir, const QString &fileName, QString *error)
{
    const QString path = QDir(dataDir).filePath(fileName);
    const QByteArray nativePath = QFile::encodeName(path);

    // Written under a temporary name and linked into place, so that instances starting together
    // on a shared folder all read the one complete key.
    const QByteArray temporary = nativePath + ".new." + QByteArray::number(qint64(::getpid())) + "." +
                                 QByteArray::number(randombytes_random());
    // An existing file skips creation: the comma operator sets errno to EEXIST and yields -1, so
    // control reaches the read path just as it does after a lost link race.
    const int fd = QFile::exists(path) ? (errno = EEXIST, -1)
                                       : ::open(temporary.constData(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        QByteArray secret(kSecretBytes, Qt::Uninitialized);
        randombytes_buf(secret.data(), static_cast<size_t>(secret.size()));
        qsizetype written = 0;
        while (written < secret.size()) {
            const ssize_t n =
                ::write(fd, secret.constData() + written, static_cast<size_t>(secret.size() - written));
            // An interrupted write is retried without advancing `written`.
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte write also counts as a failure, so the loop cannot spin forever; the
            // temporary file is removed so that no partial key is left behind.
            if (n <= 0) {
                *error = QStringLiteral("cannot write %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
                ::close(fd);
                ::unlink(temporary.constData());
                return {};
            }
            written += n;
        }
        // The bytes must reach the disk before the final name can point at them.
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            ::unlink(temporary.constData());
            *error = QStringLiteral("cannot save %1").arg(path);
            return {};
        }
        // link() refuses to replace an existing name, unlike rename(), so only one creator can
        // win. The temporary name is removed either way, and on success the file stays reachable
        // under its final name.
        const int linked = ::link(temporary.constData(), nativePath.constData());
        // Saved because unlink() may overwrite errno.
        const int linkError = errno;
        ::unlink(temporary.constData());
        if (linked == 0)
            return secret;
        errno = linkError; // EEXIST: another instance (or an earlier start) made it; read that one
    }
    // Any error other than "already exists", whether from open() or link(), is fatal.
    if (errno != EEXIST) {
        *error =
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    // Keep the secret private even if someone loosened the mode.
    ::chmod(nativePath.constData(), S_IRUSR | S_IWUSR);
    QByteArray secret = file.readAll();
    // A short file is never replaced or extended; it must be fixed by hand.
    if (secret.size() < kMinimumSecretBytes) {
        *error = QStringLiteral("%1 holds fewer than %2 bytes").arg(path).arg(kMinimumSecretBytes);
        return {};
    }
    return secret;
}

} // namespace parlora::service
