#pragma once

#include "bridge/HostBridge.h"

#include <QString>
#include <QUrl>

#include <memory>

class UrlOpener;

// The answer of the save dialog.
struct SaveChoice
{
    enum class Kind
    {
        Chosen,
        Cancelled,
        Failed, // the dialog could not be shown
    };
    Kind kind = Kind::Cancelled;
    QString path;
};

// Asks the user where to save a file; called on the event-loop thread. Tests answer it
// themselves instead of showing a dialog.
class SavePathAsker
{
public:
    virtual ~SavePathAsker() = default;
    virtual SaveChoice askSavePath(const QString &suggestedName) = 0;
};

// The system's save dialog: Qt's native file dialog (the XDG desktop portal's where one runs),
// not attached to any window, without title, starting folder or filter.
class SystemSaveDialog : public SavePathAsker
{
public:
    SaveChoice askSavePath(const QString &suggestedName) override;
};

// The commands the client uses to open links, save files and upload them to object storage:
// open_external_url, download_attachment_to_path and upload_presigned_post. Each fails with
// a fixed Turkish text the client may show unchanged; the cause goes to the log.
namespace desktop_commands {

// A file name safe to offer in a save dialog: trimmed, without control characters, the
// characters " * / : < > ? \ | replaced by "_", without leading "-" or "." and trailing ".",
// "parlora-ek" when nothing is left, and "_" before a name whose stem is a reserved device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case).
QString sanitizeFileName(const QString &text);

enum class UrlCheck
{
    Valid,
    Invalid, // not an absolute URL
    NotWeb,  // a scheme other than http or https
};
// Parses the text as an absolute URL the way browsers do (surrounding blanks and controls
// dropped, tabs and line breaks removed, scheme and host lower-cased, spaces percent-encoded,
// "/" for an empty path) and checks its scheme. *url gets the parsed address.
UrlCheck checkUrl(const QString &text, QUrl *url);

// Whether the text is a media type that can head a file part ("type/subtype" with optional
// parameters, no line breaks).
bool isValidMediaType(const QString &text);

CommandSpec openExternalUrl(std::shared_ptr<UrlOpener> opener);
CommandSpec downloadAttachmentToPath(std::shared_ptr<SavePathAsker> asker);
CommandSpec uploadPresignedPost();

// Registers the three commands.
void registerAll(HostBridge &bridge, std::shared_ptr<UrlOpener> opener, std::shared_ptr<SavePathAsker> asker);

} // namespace desktop_commands
