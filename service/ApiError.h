#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>

namespace parlora::service {

// A failure that answers with the error body {"code", "metadata"?, "message"}.
// Handlers throw it; the front end turns it into the response.
class ApiError : public std::exception
{
public:
    ApiError(int status, QString code, QString message, QJsonObject metadata = {});

    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QJsonObject &metadata() const { return m_metadata; }
    const char *what() const noexcept override { return "ApiError"; }

    QJsonObject toJson() const;

    static ApiError badRequest(const QString &code, const QString &message, QJsonObject metadata = {});
    static ApiError unauthorized(const QString &code, const QString &message);
    static ApiError forbidden(const QString &code, const QString &message);
    static ApiError notFound(const QString &code, const QString &message);
    static ApiError conflict(const QString &code, const QString &message);

    // Common request failures.
    static ApiError authenticationRequired();
    static ApiError platformBanned();
    // 429 with metadata.retryAfterSeconds (the front end also sends it as Retry-After).
    static ApiError tooManyAttempts(int retryAfterSeconds);
    // 429 for writes past a per-user or per-address limit, with metadata.retryAfterSeconds.
    static ApiError rateLimited(int retryAfterSeconds);
    // 503 with metadata.retryAfterSeconds: the service has more of this work queued than it takes.
    static ApiError busy(int retryAfterSeconds);
    // 503 with metadata.retryAfterSeconds: a part the service needs (its database) does not answer.
    static ApiError serviceUnavailable(int retryAfterSeconds);
    static ApiError malformedJson();
    static ApiError invalidField(const QString &field, const QString &expected);

private:
    int m_status;
    QString m_code;
    QString m_message;
    QJsonObject m_metadata;
};

// Error codes of the API that this service answers with.
namespace codes {
inline constexpr auto authenticationRequired = "auth.authentication_required";
inline constexpr auto credentialRequired = "auth.credential_required";
inline constexpr auto emailInvalid = "auth.email_invalid";
inline constexpr auto emailTaken = "auth.email_taken";
inline constexpr auto handoffCodeInvalid = "auth.handoff_code_invalid";
inline constexpr auto handoffCodeRequired = "auth.handoff_code_required";
inline constexpr auto invalidCredentials = "auth.invalid_credentials";
inline constexpr auto legalDocumentsRequired = "auth.legal_documents_required";
inline constexpr auto platformBanned = "auth.platform_banned";
inline constexpr auto tooManyAttempts = "auth.too_many_attempts";
inline constexpr auto refreshTokenInvalid = "auth.refresh_token_invalid";
inline constexpr auto sessionUserUnavailable = "auth.session_user_unavailable";
inline constexpr auto usernameInvalid = "auth.username_invalid";
inline constexpr auto usernameTaken = "auth.username_taken";
inline constexpr auto passwordInvalid = "auth.password_invalid";
inline constexpr auto displayNameInvalid = "auth.display_name_invalid";
inline constexpr auto malformedJson = "request.malformed_json";
inline constexpr auto invalidField = "request.invalid_field";
inline constexpr auto routeNotFound = "request.not_found";
inline constexpr auto methodNotAllowed = "request.method_not_allowed";
inline constexpr auto internalError = "server.internal_error";
inline constexpr auto rateLimited = "request.rate_limited";
inline constexpr auto serviceBusy = "server.busy";
inline constexpr auto serviceUnavailable = "server.unavailable";
} // namespace codes

// Error codes of servers, channels, members and invites.
namespace codes {
inline constexpr auto serverNotFound = "moderation.server_not_found";
inline constexpr auto serverNameRequired = "moderation.server_name_required";
inline constexpr auto ownerCannotLeave = "moderation.owner_cannot_leave";
inline constexpr auto memberListCursorInvalid = "moderation.member_list_cursor_invalid";
// The refusal of a missing permission that clients know, with metadata.permission.
inline constexpr auto operationForbidden = "messages.operation_forbidden";
inline constexpr auto channelNotFound = "servers.channel_not_found";
inline constexpr auto categoryNotFound = "servers.category_not_found";
inline constexpr auto channelLayoutInvalid = "servers.channel_layout_invalid";
inline constexpr auto inviteNotFound = "invites.not_found";
inline constexpr auto inviteExpired = "invites.expired";
inline constexpr auto inviteUsedUp = "invites.max_uses_exceeded";
inline constexpr auto inviteExpiryInvalid = "invites.expiry_invalid";
inline constexpr auto inviteMaxUsesInvalid = "invites.max_uses_invalid";
inline constexpr auto inviteServerBanned = "invites.server_banned";
inline constexpr auto inviteAlreadyMember = "invites.already_member";
inline constexpr auto inviteServerNotFound = "invites.server_not_found";
} // namespace codes

// Error codes of channel messages and read states.
namespace codes {
inline constexpr auto messageNotFound = "messages.message_not_found";
inline constexpr auto contentRequired = "messages.content_required";
inline constexpr auto contentInvalid = "messages.content_invalid";
inline constexpr auto replyTargetNotFound = "messages.reply_target_not_found";
inline constexpr auto sendBlocked = "messages.send_blocked";
inline constexpr auto attachmentUploadInvalid = "messages.attachment_upload_invalid";
inline constexpr auto attachmentDuplicate = "messages.attachment_duplicate";
inline constexpr auto attachmentFileNameInvalid = "messages.attachment_file_name_invalid";
inline constexpr auto attachmentLimitExceeded = "messages.attachment_limit_exceeded";
inline constexpr auto attachmentRateLimited = "messages.attachment_rate_limited";
inline constexpr auto attachmentStorageUnavailable = "messages.attachment_storage_unavailable";
inline constexpr auto requestInvalid = "messages.request_invalid";
} // namespace codes

// Error codes of friends, blocks and profiles.
namespace codes {
inline constexpr auto directMessageBlocked = "messages.direct_message_blocked";
inline constexpr auto userUnavailable = "messages.user_unavailable";
inline constexpr auto searchQueryTooShort = "messages.search_query_too_short";
} // namespace codes

// Error codes of slash commands.
namespace codes {
inline constexpr auto commandFormatInvalid = "messages.command_format_invalid";
inline constexpr auto commandNameMismatch = "messages.command_name_mismatch";
inline constexpr auto commandSelectionRequired = "messages.command_selection_required";
inline constexpr auto commandTargetNotFound = "messages.command_target_not_found";
inline constexpr auto commandTargetRequired = "messages.command_target_required";
inline constexpr auto commandValidationFailed = "messages.command_validation_failed";
inline constexpr auto slashCommandAmbiguous = "messages.slash_command_ambiguous";
inline constexpr auto slashCommandAttachmentUnsupported = "messages.slash_command_attachment_unsupported";
} // namespace codes

// Error codes of connection and request limits.
namespace codes {
inline constexpr auto requestBodyTooLarge = "request.body_too_large";
inline constexpr auto requestTimeout = "request.timeout";
inline constexpr auto requestLengthRequired = "request.length_required";
inline constexpr auto hubConnectionLimit = "hub.connection_limit";
} // namespace codes

} // namespace parlora::service
