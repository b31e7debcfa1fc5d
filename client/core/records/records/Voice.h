#pragma once

#include "records/Enums.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A user in a voice room as the service lists it. displayName falls back to the user id.
struct VoiceParticipant
{
    QString userId;
    QString displayName;
    std::optional<QString> avatarUrl;

    static std::optional<VoiceParticipant> fromJson(const QJsonValue &value);
    bool operator==(const VoiceParticipant &) const = default;
};

// The participants of one voice channel.
struct ChannelVoiceSnapshot
{
    QString channelId;
    QList<VoiceParticipant> participants;

    static std::optional<ChannelVoiceSnapshot> fromJson(const QJsonValue &value);
    bool operator==(const ChannelVoiceSnapshot &) const = default;
};

// A user's entry into or exit from a voice room: either channelId (a server voice
// channel) or conversationId (a conversation call) is set.
struct VoiceState
{
    VoiceAction action = VoiceAction::Left;
    QString userId;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> channelId;
    std::optional<QString> conversationId;

    static std::optional<VoiceState> fromJson(const QJsonValue &value);
    bool operator==(const VoiceState &) const = default;
};
