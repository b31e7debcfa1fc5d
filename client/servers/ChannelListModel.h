#pragma once

#include "servers/ChannelLayout.h"
#include "servers/ServersModule.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class NotificationStore;
class ServerStore;
class UnreadStore;
class VoiceStore;

// The channel list of the active server as one flat list: categories, channels, the drop
// slots between them and the participants under voice channels. The header's facts and
// the permission gates of its menus are properties. Which categories are collapsed is
// this list's own state. Every store change turns into row inserts, removals and data
// changes; the model is never reset.
class ChannelListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    // The signed-in user's own picture, for their participant row when neither the
    // participant nor the member entry has one.
    Q_PROPERTY(QString ownAvatarUrl READ ownAvatarUrl WRITE setOwnAvatarUrl NOTIFY ownAvatarUrlChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY headerChanged)
    Q_PROPERTY(QString serverName READ serverName NOTIFY headerChanged)
    Q_PROPERTY(QString serverInitials READ serverInitials NOTIFY headerChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY headerChanged)
    Q_PROPERTY(QString backgroundUrl READ backgroundUrl NOTIFY headerChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY headerChanged)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY headerChanged)
    Q_PROPERTY(bool canCreateInvites READ canCreateInvites NOTIFY headerChanged)
    Q_PROPERTY(bool canCreateChannels READ canCreateChannels NOTIFY headerChanged)
    Q_PROPERTY(bool canEditChannels READ canEditChannels NOTIFY headerChanged)
    Q_PROPERTY(bool canDeleteChannels READ canDeleteChannels NOTIFY headerChanged)
    Q_PROPERTY(bool canReorder READ canReorder NOTIFY headerChanged)
    // The number of categories and uncategorised channels: the slot at the list's end.
    Q_PROPERTY(int topLevelCount READ topLevelCount NOTIFY headerChanged)

public:
    enum Kind
    {
        Category,
        Channel,
        Slot,
        Participant
    };
    Q_ENUM(Kind)

    // The list a slot's target lies in (InsertTarget::Scope for QML).
    enum TargetScope
    {
        TopLevelScope = InsertTarget::TopLevel,
        CategoryScope = InsertTarget::Category
    };
    Q_ENUM(TargetScope)

    enum Roles
    {
        KindRole = Qt::UserRole + 1,
        IdRole,         // category or channel id; the user id of a participant
        NameRole,       // empty for slots
        DepthRole,      // 0 top level, 1 inside a category, one more for participants
        CategoryIdRole, // the category the row lies in (a category row: its own id)
        ChannelIdRole,  // a participant's voice channel
        CollapsedRole,
        VoiceRole,  // a voice channel
        ActiveRole, // the channel is activeChannelId
        UnreadRole, // a text channel with unread messages that is not active
        MentionBadgeRole,
        ParticipantCountRole,
        ConnectedRole, // the voice session is in this channel and it is not active
        TargetScopeRole,
        TargetCategoryIdRole,
        TargetIndexRole,
        AvatarUrlRole,
        IsBotRole,
        // Participant details, shown only while the user is connected to that channel.
        DetailsRole,
        SpeakingRole,
        ServerMutedRole,
        MicOffRole,
        DeafenedRole,
        LocallyMutedRole,
        LiveRole,
        LiveViewedRole,
    };
    Q_ENUM(Roles)

    struct Row
    {
        Kind kind = Slot;
        QString key; // stable identity across rebuilds
        QString id;
        QString name;
        int depth = 0;
        QString categoryId;
        QString channelId;
        bool collapsed = false;
        bool voice = false;
        bool active = false;
        bool unread = false;
        QString mentionBadge;
        int participantCount = 0;
        bool connected = false;
        InsertTarget target;
        QString avatarUrl;
        bool isBot = false;
        bool details = false;
        bool speaking = false;
        bool serverMuted = false;
        bool micOff = false;
        bool deafened = false;
        bool locallyMuted = false;
        bool live = false;
        bool liveViewed = false;
        bool operator==(const Row &) const = default;
    };

    // What the list reads; the module supplies them in the application.
    struct Sources
    {
        QPointer<ServerStore> store;
        QPointer<UnreadStore> unread;
        QPointer<NotificationStore> notifications;
        QPointer<VoiceStore> voice;
        QString currentUserId;
    };

    explicit ChannelListModel(QObject *parent = nullptr);
    ~ChannelListModel() override;

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    void setSources(const Sources &sources);
    QString ownAvatarUrl() const { return m_ownAvatarUrl; }
    void setOwnAvatarUrl(const QString &url);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<Row> &rows() const { return m_rows; }

    QString serverId() const;
    QString serverName() const;
    QString serverInitials() const;
    QString iconUrl() const;
    QString backgroundUrl() const;
    bool isOwner() const;
    bool canOpenSettings() const;
    bool canCreateInvites() const;
    bool canCreateChannels() const;
    bool canEditChannels() const;
    bool canDeleteChannels() const;
    bool canReorder() const;
    int topLevelCount() const;

    // The active server's stored lists (what a layout move starts from).
    QList<ChannelCategory> categories() const;
    QList<::Channel> channels() const;

    Q_INVOKABLE bool isCollapsed(const QString &categoryId) const { return m_collapsed.contains(categoryId); }
    Q_INVOKABLE void toggleCollapsed(const QString &categoryId);
    // Whether the row's context menu has an entry the user may use.
    Q_INVOKABLE bool rowMenuAvailable(int row) const;
    // Makes the participant's screen share the viewed one, or clears it when it already is.
    Q_INVOKABLE void toggleScreenShare(const QString &userId);
    Q_INVOKABLE int rowOf(const QString &id) const;

    // The item a press on the row would drag: categories and channels only.
    std::optional<LayoutItem> dragItemAt(int row) const;
    // The slot a drop on the row means: a slot its own, a channel (or one of its
    // participants) the slot before it, a category the end of its channels.
    std::optional<InsertTarget> targetAt(int row) const;
    // The row that shows a target: the slot with that target, else for the end of a
    // collapsed category the category's row; -1 when none.
    int rowShowing(const InsertTarget &target) const;

signals:
    void moduleChanged();
    void ownAvatarUrlChanged();
    void headerChanged();

private:
    struct Header
    {
        QString serverId, name, initials, iconUrl, backgroundUrl;
        bool isOwner = false, canOpenSettings = false, canCreateInvites = false, canCreateChannels = false,
             canEditChannels = false, canDeleteChannels = false, canReorder = false;
        int topLevelCount = 0;
        bool operator==(const Header &) const = default;
    };

    void connectSources();
    void refresh();
    Header buildHeader() const;
    QList<Row> buildRows() const;
    void applyRows(QList<Row> rows);
    const Server *activeServer() const;

    QPointer<ServersModule> m_module;
    Sources m_sources;
    QList<QMetaObject::Connection> m_connections;
    QString m_ownAvatarUrl;
    QSet<QString> m_collapsed;
    Header m_header;
    QList<Row> m_rows;
};
