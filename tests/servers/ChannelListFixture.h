#pragma once

// A small server for the channel list's tests, with the stores the list reads.
//
// Top level: #general (0), category Alpha (1) with #a-text (0) and a voice a-voice (1),
// a voice channel Lounge (2), and the empty category Beta (3).

#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"
#include "servers/ChannelListModel.h"
#include "servers/ServerStore.h"
#include "voice/VoiceStore.h"

#include <QStringList>

struct ChannelListFixture
{
    static constexpr const char *kUser = "user-me";

    static Channel channel(const QString &id, ChannelType type, std::optional<QString> categoryId,
                           qint64 position, const QString &name = {})
    {
        Channel channel;
        channel.id = id;
        channel.serverId = QStringLiteral("srv");
        channel.name = name.isEmpty() ? id : name;
        channel.type = type;
        channel.categoryId = std::move(categoryId);
        channel.position = position;
        return channel;
    }

    static ChannelCategory category(const QString &id, qint64 position, const QString &name)
    {
        ChannelCategory category;
        category.id = id;
        category.serverId = QStringLiteral("srv");
        category.name = name;
        category.position = position;
        return category;
    }

    static VoiceParticipantEntry participant(const QString &userId, bool speaking = false, bool muted = false)
    {
        VoiceParticipantEntry entry;
        entry.base.userId = userId;
        entry.base.displayName = userId;
        entry.isSpeaking = speaking;
        entry.isMuted = muted;
        return entry;
    }

    explicit ChannelListFixture(QList<PermissionName> permissions = {PermissionName::CreateChannels,
                                                                     PermissionName::ManageChannelOrder})
    {
        Server server;
        server.id = QStringLiteral("srv");
        server.name = QStringLiteral("test server");
        server.ownerId = QStringLiteral("user-owner");
        server.currentUserPermissions = std::move(permissions);
        store.setServers({server});
        store.setCategories(server.id, {category(QStringLiteral("alpha"), 1, QStringLiteral("Alpha")),
                                        category(QStringLiteral("beta"), 3, QStringLiteral("Beta"))});
        const std::optional<QString> top;
        store.setChannels(server.id,
                          {channel(QStringLiteral("general"), ChannelType::Text, top, 0),
                           channel(QStringLiteral("a-voice"), ChannelType::Voice, QStringLiteral("alpha"), 1),
                           channel(QStringLiteral("a-text"), ChannelType::Text, QStringLiteral("alpha"), 0),
                           channel(QStringLiteral("lounge"), ChannelType::Voice, top, 2)});
        store.setActiveServer(server.id);
        model.setSources({&store, &unread, &notifications, &voice, QString::fromLatin1(kUser)});
    }

    // The rows as short texts: "slot top 1", "slot alpha 0", "category alpha",
    // "channel general", "participant lounge u1".
    QStringList rows() const
    {
        QStringList out;
        for (const ChannelListModel::Row &row : model.rows()) {
            switch (row.kind) {
            case ChannelListModel::Slot:
                out << QStringLiteral("slot %1 %2")
                           .arg(row.target.scope == InsertTarget::TopLevel ? QStringLiteral("top")
                                                                           : row.target.categoryId)
                           .arg(row.target.index);
                break;
            case ChannelListModel::Category:
                out << QStringLiteral("category ") + row.id;
                break;
            case ChannelListModel::Channel:
                out << QStringLiteral("channel ") + row.id;
                break;
            case ChannelListModel::Participant:
                out << QStringLiteral("participant %1 %2").arg(row.channelId, row.id);
                break;
            }
        }
        return out;
    }

    int row(const QString &text) const { return int(rows().indexOf(text)); }

    ServerStore store;
    UnreadStore unread;
    NotificationStore notifications;
    VoiceStore voice;
    ChannelListModel model;
};
