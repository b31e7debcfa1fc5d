/*
 * Applies the per-message file rules and makes the texts derived from a file: whether a picked
 * file may join the list, which media type to send, how a size is shown and the toast for rejected
 * files. The functions are free and keep no state. AttachmentList and the upload step use them.
 */
#include "attachments/AttachmentRules.h"

namespace attachments {

bool acceptable(const QString &fileName, qint64 sizeBytes)
{
    // A size of exactly MaxFileBytes (26,214,400) passes, one byte more fails, and 0 fails.
    return !fileName.trimmed().isEmpty() && sizeBytes > 0 && sizeBytes <= MaxFileBytes;
}

QString guessMediaType(const QString &fileName)
{
    // Only the text after the last dot counts: "photo.JPG" gives image/jpeg, "a.tar.gz" gives
    // "gz", and a name without a dot gives application/octet-stream.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    return QStringLiteral("application/octet-stream");
}

QString mediaType(const QString &reported, const QString &fileName)
{
    return reported.isEmpty() ? guessMediaType(fileName) : reported;
}

QString formatSize(qint64 bytes)
{
    // Values below 1024, including negative ones, are shown as whole bytes, e.g. "1023 B".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // QString::number never uses the locale: the separator stays ".".
    if (bytes < 1'048'576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    // 1,048,576 bytes gives "1.0 MB"; MB is the largest unit used.
    return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
}

QString rejectionText(int rejected)
{
    // A single file gets its own sentence; other counts, including 0, are put in front of the
    // shared text.
    if (rejected == 1)
        return QStringLiteral("Bir dosya eklenemedi. Dosya başına sınır 25 MB.");
    return QString::number(rejected) + QStringLiteral(" dosya eklenemedi. Dosya başına sınır 25 MB.");
}

} // namespace attachments
