#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// Which workspace the main layout shows and what is selected in the friends workspace.
// `selectedDirectContact` holds a person as the friends workspace shows them
// (userId, username, displayName, avatarUrl, status, directConversationId, ...).
class WorkspaceStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(QString activeWorkspace READ activeWorkspace WRITE setActiveWorkspace NOTIFY changed)
    Q_PROPERTY(QString selectedFriendId READ selectedFriendId WRITE setSelectedFriendId NOTIFY changed)
    Q_PROPERTY(QString selectedConversationId READ selectedConversationId WRITE setSelectedConversationId
                   NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedDirectContact READ selectedDirectContact WRITE setSelectedDirectContact
                   NOTIFY changed)

public:
    using QObject::QObject;

    QString activeWorkspace() const { return m_activeWorkspace; }
    // Null ids are empty strings; a null contact is an empty map.
    QString selectedFriendId() const { return m_selectedFriendId; }
    QString selectedConversationId() const { return m_selectedConversationId; }
    QVariantMap selectedDirectContact() const { return m_selectedDirectContact; }

    Q_INVOKABLE void setActiveWorkspace(const QString &workspace);
    Q_INVOKABLE void setSelectedFriendId(const QString &id);
    Q_INVOKABLE void setSelectedConversationId(const QString &id);
    Q_INVOKABLE void setSelectedDirectContact(const QVariantMap &contact);
    Q_INVOKABLE void updateSelectedDirectConversationId(const QString &userId, const QString &conversationId);
    Q_INVOKABLE void reset();

signals:
    void changed();

private:
    QString m_activeWorkspace = QStringLiteral("server");
    QString m_selectedFriendId;
    QString m_selectedConversationId;
    QVariantMap m_selectedDirectContact;
};
