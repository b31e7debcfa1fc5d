#pragma once

#include "servers/ServerActions.h"
#include "servers/ServersModule.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The create-or-join dialog: one tab names a new server, the other takes an invite
// code or link. The inline error is the failed request's text.
class CreateOrJoinForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString invite READ invite WRITE setInvite NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int nameMax READ nameMax CONSTANT)

public:
    static constexpr int NameMax = 100;

    enum Tab
    {
        CreateTab,
        JoinTab
    };
    Q_ENUM(Tab)

    explicit CreateOrJoinForm(QObject *parent = nullptr);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    QString name() const { return m_name; }
    void setName(const QString &name); // cut at NameMax
    QString invite() const { return m_invite; }
    void setInvite(const QString &invite);
    bool canSubmit() const;
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    int nameMax() const { return NameMax; }

    // Empty fields on the create tab, no error.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void submit();
    // True when the server was created or joined (done() was emitted).
    QCoro::Task<bool> submitAsync();

signals:
    void moduleChanged();
    void tabChanged();
    void fieldsChanged();
    void stateChanged();
    void done();

private:
    void setBusy(bool busy);
    void setError(const QString &error);

    QPointer<ServersModule> m_module;
    Tab m_tab = CreateTab;
    QString m_name, m_invite, m_error;
    bool m_busy = false;
};

// Creating or editing one channel or category: its name, and for a channel the short
// description (cut at TopicMax) and, when created, the type.
class ChannelItemForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY setupChanged)
    Q_PROPERTY(ItemKind itemKind READ itemKind NOTIFY setupChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY setupChanged)
    Q_PROPERTY(QString itemId READ itemId NOTIFY setupChanged)
    Q_PROPERTY(QString categoryId READ categoryId NOTIFY setupChanged)
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY setupChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString topic READ topic WRITE setTopic NOTIFY fieldsChanged)
    Q_PROPERTY(QString topicCounter READ topicCounter NOTIFY fieldsChanged)
    Q_PROPERTY(ChannelKind channelKind READ channelKind WRITE setChannelKind NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(int topicMax READ topicMax CONSTANT)

public:
    static constexpr int TopicMax = 120;

    enum Mode
    {
        Create,
        Edit
    };
    Q_ENUM(Mode)
    enum ItemKind
    {
        ChannelItem,
        CategoryItem
    };
    Q_ENUM(ItemKind)
    enum ChannelKind
    {
        TextChannel,
        VoiceChannel
    };
    Q_ENUM(ChannelKind)

    explicit ChannelItemForm(QObject *parent = nullptr);

    // A new item of `kind`: a channel goes into `categoryId` (empty: the top level); the
    // new item is then moved to slot `targetIndex` of `targetCategoryId`'s list (empty:
    // the top-level list; a negative index: its end).
    Q_INVOKABLE void startCreate(const QString &serverId, ChannelItemForm::ItemKind kind,
                                 const QString &categoryId, const QString &targetCategoryId, int targetIndex);
    void startCreate(const QString &serverId, ItemKind kind, const std::optional<QString> &categoryId,
                     InsertTarget target);
    // Editing a stored item: the fields start with its values. False when it is not stored.
    Q_INVOKABLE bool startEdit(const QString &serverId, ChannelItemForm::ItemKind kind,
                               const QString &itemId);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    Mode mode() const { return m_mode; }
    ItemKind itemKind() const { return m_kind; }
    QString serverId() const { return m_serverId; }
    QString itemId() const { return m_itemId; }
    QString categoryId() const { return m_categoryId.value_or(QString()); }
    QString categoryName() const;
    const InsertTarget &target() const { return m_target; }
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString topic() const { return m_topic; }
    void setTopic(const QString &topic); // cut at TopicMax
    // The trimmed description's length over the limit, as "12/120".
    QString topicCounter() const;
    ChannelKind channelKind() const { return m_channelKind; }
    void setChannelKind(ChannelKind kind);
    bool canSubmit() const;
    bool busy() const { return m_busy; }
    int topicMax() const { return TopicMax; }

    Q_INVOKABLE void submit();
    // True when the item was saved (done() was emitted); the action toasts failures.
    QCoro::Task<bool> submitAsync();

signals:
    void moduleChanged();
    void setupChanged();
    void fieldsChanged();
    void stateChanged();
    void done();

private:
    void setBusy(bool busy);

    QPointer<ServersModule> m_module;
    Mode m_mode = Create;
    ItemKind m_kind = ChannelItem;
    QString m_serverId, m_itemId;
    std::optional<QString> m_categoryId;
    InsertTarget m_target;
    QString m_name, m_topic;
    ChannelKind m_channelKind = TextChannel;
    bool m_busy = false;
};

// Confirming the deletion of one channel or category.
class DeleteItemForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    Q_PROPERTY(ChannelItemForm::ItemKind itemKind READ itemKind NOTIFY setupChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY setupChanged)
    Q_PROPERTY(QString itemId READ itemId NOTIFY setupChanged)
    Q_PROPERTY(QString name READ name NOTIFY setupChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    explicit DeleteItemForm(QObject *parent = nullptr);

    // False when the item is not stored.
    Q_INVOKABLE bool start(const QString &serverId, ChannelItemForm::ItemKind kind, const QString &itemId);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    ChannelItemForm::ItemKind itemKind() const { return m_kind; }
    QString serverId() const { return m_serverId; }
    QString itemId() const { return m_itemId; }
    QString name() const { return m_name; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void submit();
    QCoro::Task<bool> submitAsync();

signals:
    void moduleChanged();
    void setupChanged();
    void stateChanged();
    void done();

private:
    QPointer<ServersModule> m_module;
    ChannelItemForm::ItemKind m_kind = ChannelItemForm::ChannelItem;
    QString m_serverId, m_itemId, m_name;
    bool m_busy = false;
};

// Leaving a server, or deleting it, which needs its name typed exactly.
class ServerExitForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY setupChanged)
    Q_PROPERTY(QString serverName READ serverName NOTIFY setupChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY setupChanged)
    Q_PROPERTY(ServerActions::ExitOrigin origin READ origin NOTIFY setupChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    explicit ServerExitForm(QObject *parent = nullptr);

    // The deletion rule: the typed text, trimmed, equals the name exactly (letter case too).
    static bool confirms(const QString &typed, const QString &serverName);

    // False when the server is not stored.
    Q_INVOKABLE bool start(const QString &serverId, bool deleteIt, ServerActions::ExitOrigin origin);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    QString serverId() const { return m_serverId; }
    QString serverName() const { return m_serverName; }
    bool deleting() const { return m_delete; }
    ServerActions::ExitOrigin origin() const { return m_origin; }
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString &text);
    bool canSubmit() const;
    bool busy() const { return m_busy; }

    Q_INVOKABLE void submit();
    QCoro::Task<bool> submitAsync();

signals:
    void moduleChanged();
    void setupChanged();
    void confirmationChanged();
    void stateChanged();
    void done();

private:
    QPointer<ServersModule> m_module;
    QString m_serverId, m_serverName, m_confirmation;
    bool m_delete = false;
    ServerActions::ExitOrigin m_origin = ServerActions::ExitOrigin::ChannelList;
    bool m_busy = false;
};
