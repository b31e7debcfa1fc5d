#pragma once

// The base of the API modules: one typed call per endpoint of the service's REST API.
// Every call goes through ApiClient (token, retry after refresh, ban rule). Results whose
// shape a feature defines later (bans, moderation logs, permission overrides, search
// pages, profile summaries, voice join answers, reaction details, server commands,
// friend search results) come back as JSON until that feature adds its record.

#include "api/ApiClient.h"
#include "records/Records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <optional>

template <typename T> using ApiTask = QCoro::Task<ApiResult<T>>;

class ApiModule
{
public:
    explicit ApiModule(ApiClient &client) : m_client(client) {}

protected:
    ApiClient &m_client;
    static QString seg(const QString &id) { return ApiClient::segment(id); }
};

// Body of the upload-session calls.
struct UploadRequest
{
    QString fileName;
    QString contentType;
    qint64 size = 0;
    QJsonObject toJson() const;
};

// Exactly one of the two identifies a reaction.
struct ReactionKey
{
    std::optional<QString> unicodeEmoji;
    std::optional<QString> customEmojiId;
    QJsonObject toJson() const;
};

// Request and result helpers the module files share.
namespace apimodule {

ApiRequest req(const char *method, QString path, std::optional<QJsonValue> body = std::nullopt,
               ApiQuery query = {});
QJsonValue orNull(const std::optional<QString> &value);

// The reaction of `key` as query parameters (for the calls without a body).
ApiQuery reactionQuery(const ReactionKey &key);
QJsonObject editBody(const QString &content, bool suppressLinkPreview);
QJsonObject reportBody(const std::optional<QString> &reason);

// The `reactions` list of an answer; a missing list reads as empty.
ApiResult<QList<Reaction>> reactions(const ApiResult<QJsonValue> &raw);
// A text field of an answer object; anything else is an unexpected body.
ApiResult<QString> stringField(const ApiResult<QJsonValue> &raw, QLatin1StringView key);

} // namespace apimodule
