/*
 * Holds the main layout's workspace and the friends workspace selection. The friend id,
 * conversation id and direct contact exclude one another: each setter clears the other two. Every
 * mutation emits the single changed signal that all four properties share.
 */
#include "shell/WorkspaceStore.h"

void WorkspaceStore::setActiveWorkspace(const QString &workspace)
{
    // Only these two names are accepted; anything else is ignored without a signal.
    if (workspace != QLatin1String("server") && workspace != QLatin1String("friends"))
        return;
    if (workspace == m_activeWorkspace)
        return;
    m_activeWorkspace = workspace;
    emit changed();
}

void WorkspaceStore::setSelectedFriendId(const QString &id)
{
    // There is no equality check, so setting the same id emits changed again.
    m_selectedFriendId = id;
    m_selectedConversationId.clear();
    m_selectedDirectContact.clear();
    emit changed();
}

void WorkspaceStore::setSelectedConversationId(const QString &id)
{
    m_selectedConversationId = id;
    m_selectedFriendId.clear();
    m_selectedDirectContact.clear();
    emit changed();
}

void WorkspaceStore::setSelectedDirectContact(const QVariantMap &contact)
{
    m_selectedDirectContact = contact;
    m_selectedFriendId.clear();
    m_selectedConversationId.clear();
    emit changed();
}

void WorkspaceStore::updateSelectedDirectConversationId(const QString &userId, const QString &conversationId)
{
    // Applies only while that user is the selected contact. With contact {userId: "u1"}, updating
    // ("u1", "c9") sets both the conversation id and the contact's directConversationId to c9 and
    // keeps the contact; ("u2", …) does nothing.
    if (m_selectedDirectContact.isEmpty() ||
        m_selectedDirectContact.value(QStringLiteral("userId")).toString() != userId)
        return;
    m_selectedConversationId = conversationId;
    m_selectedDirectContact.insert(QStringLiteral("directConversationId"), conversationId);
    emit changed();
}

void WorkspaceStore::reset()
{
    m_activeWorkspace = QStringLiteral("server");
    m_selectedFriendId.clear();
    m_selectedConversationId.clear();
    m_selectedDirectContact.clear();
    emit changed();
}
