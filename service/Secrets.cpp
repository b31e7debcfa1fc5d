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
constexpr int kSecretBytes = 64;
constexpr int kMinimumSecretBytes = 32;
} // namespace

QByteArray loadOrCreateSigningSecret(const QString &dataDir, QString *error)
{
    return loadOrCreateSecret(dataDir, QStringLiteral("signing.key"), error);
}

QByteArray loadOrCreateSecret(const QString &dataDir, const QString &fileName, QString *error)
{
    const QString path = QDir(dataDir).filePath(fileName);
    const QByteArray nativePath = QFile::encodeName(path);

    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        QByteArray secret(kSecretBytes, Qt::Uninitialized);
        randombytes_buf(secret.data(), static_cast<size_t>(secret.size()));
        qsizetype written = 0;
        while (written < secret.size()) {
            const ssize_t n =
                ::write(fd, secret.constData() + written, static_cast<size_t>(secret.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = QStringLiteral("cannot write %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
                ::close(fd);
                ::unlink(nativePath.constData());
                return {};
            }
            written += n;
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            *error = QStringLiteral("cannot save %1").arg(path);
            return {};
        }
        return secret;
    }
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
    if (secret.size() < kMinimumSecretBytes) {
        *error = QStringLiteral("%1 holds fewer than %2 bytes").arg(path).arg(kMinimumSecretBytes);
        return {};
    }
    return secret;
}

} // namespace parlora::service
