/*
 * Sends attachment commands to the desktop host through HostBridge. Each command returns a fixed
 * failure when the bridge is gone, builds JSON arguments, invokes the named command and turns the
 * BridgeResult into a CommandOutcome through outcomeOf.
 */
#include "attachments/HostCommands.h"

#include "bridge/HostBridge.h"

#include <QJsonArray>

#include <QCoro/QCoroFuture>

namespace {

CommandOutcome outcomeOf(const BridgeResult &result)
{
    CommandOutcome outcome;
    // A non-string value on success leaves both fields empty.
    if (!result.ok)
        outcome.failure = result.error;
    else if (result.value.isString())
        outcome.value = result.value.toString();
    return outcome;
}

// The failure text used when the bridge is no longer there.
QString goneText()
{
    return QStringLiteral("Masaüstü uygulaması kapanıyor.");
}

} // namespace

BridgeHostCommands::BridgeHostCommands(HostBridge *bridge) : m_bridge(bridge) {}

QCoro::Task<CommandOutcome> BridgeHostCommands::uploadPresignedPost(QString url,
                                                                    QList<std::pair<QString, QString>> fields,
                                                                    QString fileName, QByteArray bytes)
{
    // m_bridge is checked before each use; without it the command fails at once with goneText and
    // nothing is sent.
    if (!m_bridge)
        co_return CommandOutcome{goneText(), std::nullopt};
    QJsonObject form;
    // A JSON object keeps no order; the names in this list give the form's.
    QJsonArray order;
    for (const auto &[name, value] : std::as_const(fields)) {
        // A repeated field name overwrites the earlier value in the object but appears twice in
        // the order list.
        form.insert(name, value);
        order.append(name);
    }
    const QJsonObject args{{QStringLiteral("url"), url},
                           {QStringLiteral("fields"), form},
                           {QStringLiteral("fieldOrder"), order},
                           {QStringLiteral("fileName"), fileName}};
    // The file crosses as bytes beside the JSON arguments (one shared buffer, no number list).
    const ByteArguments fileBytes{{QStringLiteral("fileBytes"), bytes}};
    const QString command = QStringLiteral("upload_presigned_post");
    // The text command name and the argument keys must match those the host handles.
    co_return outcomeOf(co_await m_bridge->invoke(command, args, fileBytes));
}

QCoro::Task<CommandOutcome> BridgeHostCommands::downloadAttachmentToPath(QString url, QString fileName)
{
    if (!m_bridge)
        co_return CommandOutcome{goneText(), std::nullopt};
    const QJsonObject args{{QStringLiteral("url"), url}, {QStringLiteral("fileName"), fileName}};
    const QString command = QStringLiteral("download_attachment_to_path");
    co_return outcomeOf(co_await m_bridge->invoke(command, args));
}

QCoro::Task<CommandOutcome> BridgeHostCommands::openExternalUrl(QString url)
{
    if (!m_bridge)
        co_return CommandOutcome{goneText(), std::nullopt};
    const QJsonObject args{{QStringLiteral("url"), url}};
    const QString command = QStringLiteral("open_external_url");
    co_return outcomeOf(co_await m_bridge->invoke(command, args));
}
