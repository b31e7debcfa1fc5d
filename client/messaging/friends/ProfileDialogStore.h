#pragma once

#include "friends/KeyedListModel.h"
#include "records/Friends.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class FriendsModule;

// The one open profile dialog: whose profile (and in which server), its summary with the
// mutual servers and friends, and the private note with its single-flight saving.
class ProfileDialogStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the friends module")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY profileChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY profileChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY profileChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY summaryChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY summaryChanged)
    Q_PROPERTY(QVariantMap summary READ summaryMap NOTIFY summaryChanged)
    Q_PROPERTY(KeyedListModel *mutualServers READ mutualServers CONSTANT)
    Q_PROPERTY(KeyedListModel *mutualFriends READ mutualFriends CONSTANT)
    Q_PROPERTY(QString noteText READ noteText WRITE setNoteText NOTIFY noteChanged)
    Q_PROPERTY(bool noteLoading READ noteLoading NOTIFY noteChanged)
    Q_PROPERTY(bool noteSaving READ noteSaving NOTIFY noteChanged)
    Q_PROPERTY(bool messageOpening READ messageOpening NOTIFY messageOpeningChanged)

public:
    static constexpr int noteMaximumLength = 512;

    ProfileDialogStore(ApiClient *api, FriendsModule *module, QObject *parent = nullptr);
    ~ProfileDialogStore() override;

    bool isOpen() const { return !m_userId.isEmpty(); }
    const QString &userId() const { return m_userId; }
    const QString &serverId() const { return m_serverId; }
    bool loading() const { return isOpen() && !m_summary; }
    bool loaded() const { return m_summary.has_value(); }
    const std::optional<ProfileSummary> &summary() const { return m_summary; }
    QVariantMap summaryMap() const;
    KeyedListModel *mutualServers() const { return m_servers.get(); }
    KeyedListModel *mutualFriends() const { return m_friends.get(); }
    const QString &noteText() const { return m_noteText; }
    const QString &lastSavedNote() const { return m_savedNote; }
    bool noteLoading() const { return m_noteLoading; }
    bool noteSaving() const { return m_noteSaving; }
    bool messageOpening() const { return m_messageOpening; }

    // Opens the dialog on that user (another profile replaces the open one); loads the summary
    // and the note at once.
    Q_INVOKABLE void openProfile(const QString &userId, const QString &serverId = {});
    // Saves the note, then closes if the same profile is still open.
    Q_INVOKABLE void closeProfile();
    QCoro::Task<> close();
    // Closes at once without saving (sign-out).
    void reset();
    // Cut to the note's limit of 512 characters.
    void setNoteText(const QString &text);
    // Runs when the note field loses focus and before the dialog closes; a request while a
    // save runs joins it.
    Q_INVOKABLE void saveNote();
    QCoro::Task<> saveNoteNow();
    // The message button: the known direct conversation, else a new one; then the dialog closes.
    Q_INVOKABLE void openMessage();

signals:
    void profileChanged();
    void summaryChanged();
    void noteChanged();
    void messageOpeningChanged();
    // The summary could not be loaded (the toast is shown and the dialog closed).
    void loadFailed();
    // The running note save ended (those that joined it continue).
    void noteSaveFinished();

private:
    QCoro::Task<> load(QString userId, quint64 generation);
    QCoro::Task<> loadNote(QString userId, quint64 generation);
    QCoro::Task<> runSave();
    QCoro::Task<> message();

    ApiClient *m_api;
    FriendsModule *m_module;
    QString m_userId;
    QString m_serverId;
    quint64 m_generation = 0;
    std::optional<ProfileSummary> m_summary;
    std::unique_ptr<KeyedListModel> m_servers;
    std::unique_ptr<KeyedListModel> m_friends;
    QString m_noteText;
    QString m_savedNote;
    bool m_noteLoading = false;
    bool m_noteSaving = false;
    bool m_messageOpening = false;
};
