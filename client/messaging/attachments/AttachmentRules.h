#pragma once

#include <QString>

// The limits of the files picked for one message and the texts derived from a file.
namespace attachments {

constexpr int MaxFiles = 5;
constexpr qint64 MaxFileBytes = 26'214'400; // 25 MiB

// A picked file may join the list: a name that is not blank and a size in 1..MaxFileBytes.
bool acceptable(const QString &fileName, qint64 sizeBytes);
// The media type announced for a file: the one the system reports, else a guess from the
// lower-cased extension after the last ".".
QString mediaType(const QString &reported, const QString &fileName);
QString guessMediaType(const QString &fileName);
// "1023 B", "1.5 KB", "1.0 MB": one decimal, always a "." whatever the language.
QString formatSize(qint64 bytes);
// The toast for files that could not be added (Turkish whatever the language).
QString rejectionText(int rejected);

} // namespace attachments
