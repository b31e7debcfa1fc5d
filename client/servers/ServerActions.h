#pragma once

#include "records/Enums.h"
#include "servers/ChannelLayout.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ServersModule;

// Every change the user makes to the servers they belong to: creating and joining
// servers, creating, editing, deleting and reordering channels and categories, leaving
// and deleting servers. Each operation shows its own toasts and reloads what it changed;
// the dialogs' forms call these and only decide when to close.
class ServerActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ServersModule")
    // A layout of the active server is being saved: no drag may start meanwhile.
    Q_PROPERTY(bool layoutSaving READ layoutSaving NOTIFY layoutSavingChanged)

public:
    // Where leaving or deleting a server was asked for; it decides the voice and
    // navigation steps around the request.
    enum class ExitOrigin
    {
        ChannelList,
        Dock
    };
    Q_ENUM(ExitOrigin)

    explicit ServerActions(ServersModule &module, QObject *parent = nullptr);
    ~ServerActions() override;

    // Both answer nothing on success, else the inline error text of the dialog.
    QCoro::Task<std::optional<QString>> createServer(QString name);
    QCoro::Task<std::optional<QString>> joinServer(QString codeOrLink);

    // Creation places the new item at `target` and saves the layout as a drag would.
    // True when the item was created (the layout save reports its own failure).
    QCoro::Task<bool> createChannel(QString serverId, QString name, QString topic, ChannelType type,
                                    std::optional<QString> categoryId, InsertTarget target);
    QCoro::Task<bool> createCategory(QString serverId, QString name, InsertTarget target);
    QCoro::Task<bool> updateChannel(QString serverId, QString channelId, QString name, QString topic);
    QCoro::Task<bool> updateCategory(QString serverId, QString categoryId, QString name);
    QCoro::Task<bool> deleteChannel(QString serverId, QString channelId);
    QCoro::Task<bool> deleteCategory(QString serverId, QString categoryId);

    // Stores `layout` at once and saves all of it; on failure the server's order is reloaded.
    QCoro::Task<bool> applyLayout(QString serverId, ChannelLayoutResult layout);
    // computeChannelLayout on the stored lists, then applyLayout; false (nothing sent)
    // when the move is not possible.
    QCoro::Task<bool> moveItem(QString serverId, LayoutItem item, InsertTarget target);

    bool layoutSaving() const;
    Q_INVOKABLE bool isLayoutSaving(const QString &serverId) const { return m_saving.value(serverId) > 0; }

    QCoro::Task<bool> exitServer(QString serverId, bool deleteIt, ServerActions::ExitOrigin origin);

signals:
    void layoutSavingChanged();

private:
    void setSaving(const QString &serverId, int delta);
    void toastError(const QString &key) const;
    void toastSuccess(const QString &key) const;

    ServersModule &m_module;
    QHash<QString, int> m_saving; // server id → layout saves in flight
    bool m_layoutSaving = false;
};
