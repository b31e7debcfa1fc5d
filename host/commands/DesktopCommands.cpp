/*
 * Provides three bridge commands — opening a link, downloading to a chosen path, and a form upload
 * to a presigned address — together with the helpers they share for checking addresses, file names
 * and media types. Each handler runs on the task pool and first passes its url through checkUrl,
 * mapping Invalid and NotWeb to its own user-facing text. Browser starts and file writes go to the
 * blocking pool through runBlocking, and the save dialog runs on the event-loop thread through
 * runOnGui while the task waits. The texts returned to the client carry no details; the details go
 * to the lcCommands warnings.
 */
#include "commands/DesktopCommands.h"

#include "commands/HttpTransfer.h"
#include "facilities/UrlOpener.h"

#include <QApplication>
#include <QFileDialog>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcCommands, "parlora.host.commands")

SaveChoice SystemSaveDialog::askSavePath(const QString &suggestedName)
{
    // A widget dialog needs a widget application (the host is one; a bare core app is not).
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {SaveChoice::Kind::Failed, {}};
    // An empty path is what the dialog returns when the user cancels.
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName);
    if (path.isEmpty())
        return {SaveChoice::Kind::Cancelled, {}};
    return {SaveChoice::Kind::Chosen, path};
}

namespace desktop_commands {

namespace {

// The failure texts, in the order the checks run.
namespace open_texts {
const auto invalid = QStringLiteral("Geçersiz bağlantı.");
const auto notWeb = QStringLiteral("Yalnızca http veya https bağlantıları açılabilir.");
const auto failed = QStringLiteral("Bağlantı açılamadı.");
const auto noBrowser = QStringLiteral("Varsayılan tarayıcı başlatılamadı.");
} // namespace open_texts

namespace download_texts {
const auto invalid = QStringLiteral("Geçersiz dosya bağlantısı.");
const auto notWeb = QStringLiteral("Yalnızca http veya https dosyaları indirilebilir.");
const auto noDialog = QStringLiteral("Kaydetme penceresi açılamadı.");
const auto noClient = QStringLiteral("Yükleme istemcisi hazırlanamadı.");
const auto failed = QStringLiteral("Dosya indirilemedi.");
const auto unreadable = QStringLiteral("Dosya verisi okunamadı.");
const auto unwritable = QStringLiteral("Dosya diske yazılamadı.");
} // namespace download_texts

namespace upload_texts {
const auto invalid = QStringLiteral("Geçersiz yükleme bağlantısı.");
const auto notWeb = QStringLiteral("Yalnızca http veya https yükleme bağlantıları desteklenir.");
const auto badType = QStringLiteral("Dosya türü yükleme isteğine eklenemedi.");
const auto noClient = QStringLiteral("Yükleme istemcisi hazırlanamadı.");
const auto noConnection = QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");
const auto notReady = QStringLiteral("Dosya depolama alanı hazır değil.");
const auto tooLarge = QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor.");
// The HTTP status is appended, for example 403 gives "… (403)".
QString failed(int status)
{
    return QStringLiteral("Dosya yüklenemedi (%1).").arg(status);
}
} // namespace upload_texts

bool isControl(char32_t c)
{
    // Covers the C0 controls, DEL and the C1 range 0x80..0x9F.
    return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// A name or file name inside a Content-Disposition header, escaped as browsers do for
// multipart forms: a quote or line break can never end the value or the header.
QByteArray dispositionValue(const QString &text)
{
    // For example, a"b becomes a%22b. Only these three characters are escaped; other UTF-8 bytes
    // pass as they are.
    QByteArray value = text.toUtf8();
    value.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return value;
}

// A plain form field: a name header and a UTF-8 body, with no Content-Type of its own.
QHttpPart textPart(const QString &name, const QString &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + dispositionValue(name) + '"');
    part.setBody(value.toUtf8());
    return part;
}

} // namespace

// Builds a file name in several steps: trim, drop controls, turn reserved characters into '_',
// strip leading spaces, dashes and dots and trailing spaces and dots, fall back when empty, and
// prefix '_' to reserved device stems. For example, "  ../con.txt " becomes ".._con.txt" and then
// "_con.txt"; "..." ends empty and gives "parlora-ek"; "CON.txt" gives "_CON.txt".
QString sanitizeFileName(const QString &text)
{
    QString name;
    name.reserve(text.size());
    // Working on code points keeps surrogate pairs whole, and fromUcs4 rebuilds each one.
    for (const char32_t c : text.trimmed().toUcs4()) {
        if (isControl(c))
            continue;
        switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            name += QLatin1Char('_');
            break;
        default:
            name += QString::fromUcs4(&c, 1);
        }
    }
    qsizetype start = 0;
    while (start < name.size() && (name.at(start).isSpace() || name.at(start) == QLatin1Char('-') ||
                                   name.at(start) == QLatin1Char('.')))
        ++start;
    qsizetype end = name.size();
    while (end > start && (name.at(end - 1).isSpace() || name.at(end - 1) == QLatin1Char('.')))
        --end;
    name = name.sliced(start, end - start);
    if (name.isEmpty())
        return QStringLiteral("parlora-ek");

    // The stem is everything before the last dot, so "CON.tar.gz" has the stem "CON.tar" and is
    // not reserved; only an exact stem match counts, and COM0 never does.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.first(dot);
    // Letters compared without case (A to Z only: "ı" does not become "I" here).
    QString upper = stem;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));
    if (reserved.match(upper).hasMatch())
        return QLatin1Char('_') + name;
    return name;
}

// Writes *url only when the result is not Invalid, so NotWeb callers also get the parsed address.
// A bare host with no scheme fails the pattern; an http or https address with an empty host is
// Invalid; one with an empty path gets "/".
UrlCheck checkUrl(const QString &text, QUrl *url)
{
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    qsizetype start = 0;
    qsizetype end = text.size();
    // <= 0x20 covers space and the C0 controls but not DEL.
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    QString input = text.sliced(start, end - start);
    input.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));

    // The explicit scheme test rejects input that QUrl would accept as a relative reference.
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (!schemePattern.match(input).hasMatch())
        return UrlCheck::Invalid;
    QUrl parsed(input, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        return UrlCheck::Invalid;
    const QString scheme = parsed.scheme(); // already lower-cased by parsing
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (web) {
        // Special schemes need a host; the path of an address without one is "/".
        if (parsed.host().isEmpty())
            return UrlCheck::Invalid;
        if (parsed.path().isEmpty())
            parsed.setPath(QStringLiteral("/"));
    }
    *url = parsed;
    return web ? UrlCheck::Valid : UrlCheck::NotWeb;
}

bool isValidMediaType(const QString &text)
{
    // Accepts type/subtype tokens followed by parameters whose values are tokens or quoted strings
    // without quotes, CR or LF. The whole text must match, so "text/plain; charset=utf-8" passes,
    // while an empty value or one holding a line break fails.
    static const QRegularExpression mediaType(QStringLiteral(
        "^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+"
        "(\\s*;\\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+=([!#$%&'*+.^_`|~0-9A-Za-z-]+|\"[^\"\\r\\n]*\"))*\\s*$"));
    return mediaType.match(text).hasMatch();
}

// The opener may be null or may throw: a null or false answer gives noBrowser, and an exception
// gives failed.
CommandSpec openExternalUrl(std::shared_ptr<UrlOpener> opener)
{
    return {QStringLiteral("open_external_url"),
            {{QStringLiteral("url"), ArgType::String}},
            CommandThread::Task,
            [opener](const QJsonObject &args, const CommandContext &ctx) {
                QUrl url;
                switch (checkUrl(args.value(QStringLiteral("url")).toString(), &url)) {
                case UrlCheck::Invalid:
                    return BridgeResult::failure(open_texts::invalid);
                case UrlCheck::NotWeb:
                    return BridgeResult::failure(open_texts::notWeb);
                case UrlCheck::Valid:
                    break;
                }
                // toEncoded yields percent-encoded ASCII, so fromLatin1 loses nothing.
                const QString serialised = QString::fromLatin1(url.toEncoded());
                return ctx.runBlocking([opener, serialised] {
                    try {
                        if (!opener || !opener->openUrl(serialised)) {
                            qCWarning(lcCommands) << "the default browser could not be started";
                            return BridgeResult::failure(open_texts::noBrowser);
                        }
                        return BridgeResult::success();
                    } catch (const std::exception &e) {
                        qCWarning(lcCommands) << "opening a link failed:" << e.what();
                        return BridgeResult::failure(open_texts::failed);
                    }
                });
            }};
}

// Works through the steps in order: check the url, sanitize the name, ask for a path, fetch, then
// write. A cancelled dialog succeeds with a null value, and a completed write succeeds with the
// path.
CommandSpec downloadAttachmentToPath(std::shared_ptr<SavePathAsker> asker)
{
    return {
        QStringLiteral("download_attachment_to_path"),
        {{QStringLiteral("url"), ArgType::String}, {QStringLiteral("fileName"), ArgType::String}},
        CommandThread::Task,
        [asker](const QJsonObject &args, const CommandContext &ctx) {
            QUrl url;
            switch (checkUrl(args.value(QStringLiteral("url")).toString(), &url)) {
            case UrlCheck::Invalid:
                return BridgeResult::failure(download_texts::invalid);
            case UrlCheck::NotWeb:
                return BridgeResult::failure(download_texts::notWeb);
            case UrlCheck::Valid:
                break;
            }
            const QString name = sanitizeFileName(args.value(QStringLiteral("fileName")).toString());

            // The dialog belongs to the event-loop thread; this task waits for its answer.
            SaveChoice choice{SaveChoice::Kind::Failed, {}};
            if (asker)
                ctx.runOnGui([&] { choice = asker->askSavePath(name); });
            if (choice.kind == SaveChoice::Kind::Failed) {
                qCWarning(lcCommands) << "the save dialog could not be shown";
                return BridgeResult::failure(download_texts::noDialog);
            }
            if (choice.kind == SaveChoice::Kind::Cancelled)
                return BridgeResult::success();

            QString error;
            const auto transfer = HttpTransfer::forUrl(url, &error);
            if (!transfer) {
                qCWarning(lcCommands).noquote() << "download client:" << error;
                return BridgeResult::failure(download_texts::noClient);
            }
            HttpTransfer::Outcome got = transfer->get(url);
            // Either no answer or any status outside 200..299 (304 and 404 included) ends with
            // failed; an answered 2xx with bodyRead false ends with unreadable.
            if (!got.answered || got.status < 200 || got.status > 299) {
                qCWarning(lcCommands).noquote() << "download failed:" << got.status << got.transportError;
                return BridgeResult::failure(download_texts::failed);
            }
            if (!got.bodyRead) {
                qCWarning(lcCommands).noquote() << "download broke off:" << got.transportError;
                return BridgeResult::failure(download_texts::unreadable);
            }
            const QString path = choice.path;
            return ctx.runBlocking([path, body = std::move(got.body)] {
                // Replaced whole: a failed write leaves whatever was there before.
                QSaveFile file(path);
                // The fallback lets QSaveFile write straight into the target when it cannot create
                // its temporary file beside it.
                file.setDirectWriteFallback(true);
                // A short write counts as failure, and a file that is never committed is discarded
                // when QSaveFile is destroyed.
                if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
                    qCWarning(lcCommands).noquote() << "writing the download failed:" << file.errorString();
                    return BridgeResult::failure(download_texts::unwritable);
                }
                return BridgeResult::success(path);
            });
        }};
}

// Sends every field as a text part, Content-Type included, and then the file part named "file"
// last. The media type is taken from the field spelled exactly "Content-Type", or else
// "content-type", and is also set on the file part.
CommandSpec uploadPresignedPost()
{
    return {
        QStringLiteral("upload_presigned_post"),
        {{QStringLiteral("url"), ArgType::String},
         {QStringLiteral("fields"), ArgType::StringMap},
         {QStringLiteral("fileName"), ArgType::String},
         {QStringLiteral("fileBytes"), ArgType::ByteList},
         // The names of `fields` in the order the form lists them (a JSON object keeps no
         // order); fields it leaves out follow in name order.
         {QStringLiteral("fieldOrder"), ArgType::Array, true}},
        CommandThread::Task,
        [](const QJsonObject &args, const CommandContext &ctx) {
            QUrl url;
            switch (checkUrl(args.value(QStringLiteral("url")).toString(), &url)) {
            case UrlCheck::Invalid:
                return BridgeResult::failure(upload_texts::invalid);
            case UrlCheck::NotWeb:
                return BridgeResult::failure(upload_texts::notWeb);
            case UrlCheck::Valid:
                break;
            }
            const QJsonObject fields = args.value(QStringLiteral("fields")).toObject();
            QString mediaType;
            if (fields.contains(QStringLiteral("Content-Type")))
                mediaType = fields.value(QStringLiteral("Content-Type")).toString();
            else if (fields.contains(QStringLiteral("content-type")))
                mediaType = fields.value(QStringLiteral("content-type")).toString();
            const bool hasMediaType = fields.contains(QStringLiteral("Content-Type")) ||
                                      fields.contains(QStringLiteral("content-type"));
            // A present but invalid type, an empty one included, fails before any part is built.
            if (hasMediaType && !isValidMediaType(mediaType))
                return BridgeResult::failure(upload_texts::badType);

            // The unique_ptr frees the form on every early return until post takes it over.
            auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
            QStringList order;
            const QJsonArray listed = args.value(QStringLiteral("fieldOrder")).toArray();
            // Strings not in fields and repeats are skipped. With fields {a,b,c} and fieldOrder
            // ["c","x","c"], the order is c, then a and b, because QJsonObject iterates keys
            // sorted.
            for (const QJsonValue &name : listed) {
                if (name.isString() && fields.contains(name.toString()) && !order.contains(name.toString()))
                    order.append(name.toString());
            }
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                if (!order.contains(it.key()))
                    order.append(it.key());
            }
            for (const QString &name : std::as_const(order))
                form->append(textPart(name, fields.value(name).toString()));
            QHttpPart file;
            file.setRawHeader("Content-Disposition",
                              "form-data; name=\"file\"; filename=\"" +
                                  dispositionValue(args.value(QStringLiteral("fileName")).toString()) + '"');
            if (hasMediaType)
                file.setRawHeader("Content-Type", mediaType.toLatin1());
            // The bytes are shared with the caller's array, not copied into the body.
            file.setBody(ctx.bytes(args, QStringLiteral("fileBytes")));
            form->append(file);

            QString error;
            const auto transfer = HttpTransfer::forUrl(url, &error);
            if (!transfer) {
                qCWarning(lcCommands).noquote() << "upload client:" << error;
                return BridgeResult::failure(upload_texts::noClient);
            }
            // An unanswered request gives noConnection. Among answered ones, 2xx succeeds with
            // null, 404 gives notReady, 413 gives tooLarge, and anything else gives failed with
            // its status.
            const HttpTransfer::Outcome posted = transfer->post(url, form.release());
            if (!posted.answered) {
                qCWarning(lcCommands).noquote() << "upload failed:" << posted.transportError;
                return BridgeResult::failure(upload_texts::noConnection);
            }
            if (posted.status >= 200 && posted.status <= 299)
                return BridgeResult::success();
            qCWarning(lcCommands) << "upload answered" << posted.status;
            if (posted.status == 404)
                return BridgeResult::failure(upload_texts::notReady);
            if (posted.status == 413)
                return BridgeResult::failure(upload_texts::tooLarge);
            return BridgeResult::failure(upload_texts::failed(posted.status));
        }};
}

void registerAll(HostBridge &bridge, std::shared_ptr<UrlOpener> opener, std::shared_ptr<SavePathAsker> asker)
{
    // A second call replaces the same three commands, since registerCommand keeps only the last
    // spec per name.
    bridge.registerCommand(openExternalUrl(std::move(opener)));
    bridge.registerCommand(downloadAttachmentToPath(std::move(asker)));
    bridge.registerCommand(uploadPresignedPost());
}

} // namespace desktop_commands
