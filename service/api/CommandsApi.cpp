/*
 * Lists a server's bot commands and runs a typed slash command in a channel. The interaction route
 * checks that the caller may send in the channel and validates the body and raw text. It parses
 * the text into a command name and arguments, resolves the command by id or by unique name, and
 * binds the arguments against the command's options and the server's members. It then checks that
 * the bot itself may view and write in the channel, and posts the bot's answer as a message from
 * the bot user. Binding and lookup failures become ApiErrors with command-specific codes, some
 * carrying the offending option in their metadata. commandJson is outside the anonymous namespace,
 * so it is available to other callers.
 */
#include "service/api/CommandsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Database.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceContext.h"
#include "service/api/MessagesApi.h"

#include <QJsonArray>

#include <algorithm>

namespace parlora::service {

namespace {

using Method = Router::Method;

// This is the highest number the count action accepts.
constexpr qint64 maxCount = 20;

ApiError commandError(int status, const char *code, const QString &message, QJsonObject metadata = {})
{
    return ApiError(status, QLatin1String(code), message, std::move(metadata));
}

ApiError validationFailed(const QString &option)
{
    QJsonObject metadata;
    // An empty option name leaves the metadata without an "option" key.
    if (!option.isEmpty())
        metadata.insert(QStringLiteral("option"), option);
    return commandError(400, codes::commandValidationFailed,
                        QStringLiteral("The command input could not be validated."), metadata);
}

qsizetype characters(const QString &text)
{
    // Counts code points by subtracting low surrogates from the UTF-16 length. For example, "a"
    // followed by one emoji is 3 units with one low surrogate, giving 2.
    return text.size() -
           std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
}

// At most the longest content a message may hold, never splitting a character.
QString clipped(QString text)
{
    if (characters(text) <= messages::maxContentLength)
        return text;
    qsizetype units = 0;
    // Walks code points, advancing two units over a surrogate pair and one otherwise, then cuts at
    // that unit count. The first maxContentLength code points are kept whole. A high surrogate in
    // the last unit counts as one.
    for (int kept = 0; kept < messages::maxContentLength && units < text.size(); ++kept)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    text.truncate(units);
    return text;
}

// What the bot answers; the values are bound and checked against the options already.
QString answer(const CommandRecord &command, const commands::Binding &binding)
{
    // An option missing from the binding yields an empty QString.
    const auto value = [&binding](const char *option) { return binding.values.value(QLatin1String(option)); };
    const QString &action = command.action;
    if (action == QLatin1String(actions::ping))
        return QStringLiteral("Pong!");
    if (action == QLatin1String(actions::echo))
        return value("text");
    if (action == QLatin1String(actions::shout))
        return value("text").toUpper();
    if (action == QLatin1String(actions::greet)) {
        const QString greeting = value("greeting");
        // An empty or absent greeting falls back to "Hello". For example, greeting "Hi" and user
        // "u1" give "Hi, <@u1>!", which is then clipped to the message limit.
        return clipped((greeting.isEmpty() ? QStringLiteral("Hello") : greeting) + QStringLiteral(", <@") +
                       value("user") + QStringLiteral(">!"));
    }
    if (action == QLatin1String(actions::count)) {
        // Non-numeric input gives 0 from toLongLong() and fails the range check. For example, to =
        // 3 gives "1, 2, 3".
        const qint64 to = value("to").toLongLong();
        if (to < 1 || to > maxCount)
            throw validationFailed(QStringLiteral("to"));
        QStringList numbers;
        for (qint64 i = 1; i <= to; ++i)
            numbers.append(QString::number(i));
        return numbers.join(QStringLiteral(", "));
    }
    // An unknown stored action raises a DatabaseError rather than an ApiError.
    throw DatabaseError("a command names an unknown action: " + action.toStdString());
}

// The interaction's body.
struct Interaction
{
    QString commandId;
    QString rawInput;
    bool hasAttachments = false;
    bool isReply = false;
};

Interaction readInteraction(const JsonBody &body)
{
    Interaction interaction;
    interaction.commandId = body.string(QStringLiteral("commandId"));
    interaction.rawInput = body.string(QStringLiteral("rawInput"));
    // Attachments count only when the array is present and non-empty. An empty commandId later
    // means the command is chosen by its typed name.
    interaction.hasAttachments =
        !body.optionalArray(QStringLiteral("attachments")).value_or(QJsonArray()).isEmpty();
    interaction.isReply = !body.string(QStringLiteral("replyToMessageId")).isEmpty();
    return interaction;
}

// The command the interaction names: by id, or, without one, the server's only command of
// the typed name.
CommandRecord resolve(const Database &db, const ChannelRecord &channel, const Interaction &interaction,
                      const commands::Input &input)
{
    // Without an id, the server's commands are scanned for the typed name. More than one match is
    // ambiguous, and none means the client must choose.
    if (interaction.commandId.isEmpty()) {
        QList<CommandRecord> matches;
        for (CommandRecord &command : bots::serverCommands(db, channel.serverId)) {
            if (command.name == input.name)
                matches.append(std::move(command));
        }
        if (matches.size() > 1)
            throw commandError(400, codes::slashCommandAmbiguous,
                               QStringLiteral("Multiple matching commands were found."));
        if (matches.isEmpty())
            throw commandError(400, codes::commandSelectionRequired,
                               QStringLiteral("You need to choose a command."));
        return matches.first();
    }
    // An unknown id and a bot outside the server both give the same 404.
    auto command = bots::findCommand(db, interaction.commandId);
    // A command of a bot that is no member of this server does not exist here.
    if (!command || !communities::isMember(db, channel.serverId, command->botUserId))
        throw commandError(404, codes::commandTargetNotFound,
                           QStringLiteral("The command target could not be found."));
    return std::move(*command);
}

QString optionType(OptionKind kind)
{
    switch (kind) {
    case OptionKind::Integer:
        return QStringLiteral("integer");
    case OptionKind::User:
        return QStringLiteral("user");
    case OptionKind::Text:
        break;
    }
    return QStringLiteral("text");
}

// The members a user option may name, when the command has one.
QList<commands::TargetCandidate> targets(const Database &db, const CommandRecord &command,
                                         const QString &serverId)
{
    QList<commands::TargetCandidate> list;
    // The member list is built only when some option is of the User kind. Each candidate carries
    // the username, the display name and, when set, the nickname as labels.
    if (std::none_of(command.options.cbegin(), command.options.cend(),
                     [](const CommandOption &option) { return option.kind == OptionKind::User; }))
        return list;
    for (const MemberRecord &member : communities::members(db, serverId)) {
        QStringList labels{member.username, member.displayName};
        if (!member.nickname.isEmpty())
            labels.append(member.nickname);
        list.append({member.userId, labels});
    }
    return list;
}

void require(const commands::Binding &binding)
{
    using E = commands::BindError;
    // Missing and unknown targets get their own codes and statuses. All other bind errors fall
    // through to the generic validation error naming the option.
    const QJsonObject metadata{{QStringLiteral("option"), binding.option}};
    switch (binding.error) {
    case E::None:
        return;
    case E::MissingTarget:
        throw commandError(400, codes::commandTargetRequired,
                           QStringLiteral("This command requires a target."), metadata);
    case E::UnknownTarget:
        throw commandError(404, codes::commandTargetNotFound,
                           QStringLiteral("The command target could not be found."), metadata);
    case E::MissingOption:
    case E::UnexpectedInput:
    case E::InvalidValue:
        break;
    }
    throw validationFailed(binding.option);
}

} // namespace

QJsonObject commandJson(const CommandRecord &command)
{
    QJsonArray options;
    for (const CommandOption &option : command.options)
        options.append(QJsonObject{{QStringLiteral("name"), option.name},
                                   {QStringLiteral("description"), option.description},
                                   {QStringLiteral("type"), optionType(option.kind)},
                                   {QStringLiteral("required"), option.required}});
    return {{QStringLiteral("id"), command.id},
            {QStringLiteral("name"), command.name},
            {QStringLiteral("description"), command.description},
            {QStringLiteral("botUserId"), command.botUserId},
            {QStringLiteral("botDisplayName"), command.botDisplayName},
            {QStringLiteral("botAvatarUrl"),
             command.botAvatarUrl.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(command.botAvatarUrl)},
            {QStringLiteral("options"), options}};
}

void registerCommandsRoutes(Router &router, ServiceContext &context)
{
    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/commands"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   // Listing commands needs only membership of the server.
                   ServerAccess::require(db, serverId, request.user->id);
                   QJsonArray list;
                   for (const CommandRecord &command : bots::serverCommands(db, serverId))
                       list.append(commandJson(command));
                   return Reply::json(list);
               });

    router.add(
        Method::Post, QStringLiteral("/api/channels/{channelId}/interactions/commands"),
        Access::Authenticated, [&context](RequestContext &request) {
            const Database &db = context.db;
            const ChannelAccess access = ChannelAccess::open(db, request.param(QStringLiteral("channelId")),
                                                             request.user->id, Permission::SendMessages);
            const Interaction interaction =
                readMessageRequest([&] { return readInteraction(request.body()); });
            // Attachments and replies are rejected before the send-block and content checks.
            if (interaction.hasAttachments || interaction.isReply)
                throw commandError(400, codes::slashCommandAttachmentUnsupported,
                                   QStringLiteral("This command does not accept attachments."));
            requireNotSendBlocked(db, access.channel, request.user->id);
            // Raw input is measured in code points, the same way as message content. Any NUL
            // character is rejected.
            if (characters(interaction.rawInput) > messages::maxContentLength ||
                interaction.rawInput.contains(QChar(0)))
                throw ApiError::badRequest(
                    QLatin1String(codes::contentInvalid), QStringLiteral("The message content is invalid."),
                    QJsonObject{{QStringLiteral("maxLength"), messages::maxContentLength}});
            const auto input = commands::parseInput(interaction.rawInput);
            if (!input)
                throw commandError(400, codes::commandFormatInvalid,
                                   QStringLiteral("The command format is invalid."));
            const CommandRecord command = resolve(db, access.channel, interaction, *input);
            // When the command was chosen by id, the typed name must still match it.
            if (command.name != input->name)
                throw commandError(
                    400, codes::commandNameMismatch,
                    QStringLiteral("The selected command does not match the submitted command name."));
            const commands::Binding binding = commands::bind(command.options, input->arguments,
                                                             targets(db, command, access.channel.serverId));
            require(binding);
            // The bot answers only where it may itself see the channel and write.
            const auto bot = ServerAccess::find(db, access.channel.serverId, command.botUserId);
            // A bot that is no longer found in the server is also answered with a SendMessages
            // permission error.
            if (!bot || !bot->canView(access.channel) ||
                !bot->channelPermissions(access.channel).has(Permission::SendMessages))
                throw operationForbidden(Permission::SendMessages);
            // The answer is posted with the bot's user id as the author, not the caller's.
            postMessage(context, access.channel, command.botUserId,
                        MessageInput{answer(command, binding), {}, {}, false});
            return Reply::noContent();
        });
}

} // namespace parlora::service
