/*
 * Holds the state behind a sign-in and registration screen for QML: five text fields with length
 * and format checks, a flag that switches between login and register mode, a busy flag and a form
 * error, and a catalogue of legal documents the user ticks. LegalDocumentModel shows those
 * documents as list rows with one role per attribute, and reads acceptance through a pointer to a
 * slug-to-version hash rather than a copy of it. LoginForm reaches its session and API objects
 * through guarded pointers, given either to its constructor or later through QML properties. The
 * invokable methods are for QML, while submitAsync and loadCatalogAsync are coroutines that C++
 * callers can await.
 */
#pragma once

#include "api/LegalDocument.h"
#include "i18n/ApiError.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ApiClient;
class SessionStore;

// The documents required for registration, as the legal panel lists them.
class LegalDocumentModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by LoginForm")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Numbering starts one past Qt::UserRole, so no role clashes with Qt's own roles; each role
    // after SlugRole is one higher.
    enum Role
    {
        SlugRole = Qt::UserRole + 1,
        VersionRole,
        TitleRole,
        SummaryRole,
        EyebrowRole,
        UpdatedAtRole,
        SectionsRole,
        AcceptedRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The cast turns the list's qsizetype into the int that the count property exposes.
    int count() const { return int(m_documents.size()); }
    const QList<LegalDocument> &documents() const { return m_documents; }
    void setDocuments(QList<LegalDocument> documents);
    // slug → accepted version; a row counts as accepted only at its current version.
    void setAccepted(const QHash<QString, QString> *accepted);
    void acceptanceChanged();

signals:
    void countChanged();

private:
    QList<LegalDocument> m_documents;
    // Held by pointer, so later edits to the hash show without another setAccepted call. It stays
    // null until setAccepted is called, and the hash it points at has to outlive the model.
    const QHash<QString, QString> *m_accepted = nullptr;
};

// The sign-in and registration form: fields with their rules, the legal agreements,
// the submit steps and mode switching. SignInScreen.qml lays it out and binds to it.
class LoginForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY collaboratorsChanged)
    Q_PROPERTY(QObject *api READ apiObject WRITE setApiObject NOTIFY collaboratorsChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool registerMode READ registerMode NOTIFY modeChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool usernameValid READ usernameValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool displayNameValid READ displayNameValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool emailValid READ emailValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool identifierValid READ identifierValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool passwordValid READ passwordValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool fieldsValid READ fieldsValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool showValidation READ showValidation NOTIFY showValidationChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString formError READ formError NOTIFY formErrorChanged)
    Q_PROPERTY(QString formErrorKey READ formErrorKey NOTIFY formErrorChanged)
    Q_PROPERTY(bool legalLoading READ legalLoading NOTIFY legalChanged)
    Q_PROPERTY(bool legalLoaded READ legalLoaded NOTIFY legalChanged)
    Q_PROPERTY(QString legalError READ legalError NOTIFY legalChanged)
    Q_PROPERTY(LegalDocumentModel *documents READ documents CONSTANT)
    Q_PROPERTY(bool readerOpen READ readerOpen NOTIFY readerChanged)
    Q_PROPERTY(QVariantMap readerDocument READ readerDocument NOTIFY readerChanged)

public:
    static constexpr int UsernameMin = 3;
    static constexpr int UsernameMax = 32;
    // QString::size() counts UTF-16 code units, so a character outside the Basic Multilingual
    // Plane counts twice against these limits.
    static constexpr int DisplayNameMax = 64;
    static constexpr int PasswordMin = 8;

    // Leaves both guarded pointers null, so QML must assign the session and api properties before
    // anything that needs them.
    explicit LoginForm(QObject *parent = nullptr);
    LoginForm(SessionStore *session, ApiClient *api, QObject *parent = nullptr);
    ~LoginForm() override;

    // The field rules.
    static bool isValidUsername(const QString &username);
    static bool isValidEmail(const QString &email);

    // Both collaborators are exposed as plain QObject so QML can assign them, and they share one
    // collaboratorsChanged signal.
    QObject *sessionObject() const;
    void setSessionObject(QObject *session);
    QObject *apiObject() const;
    void setApiObject(QObject *api);

    // The mode has only these two string forms, both derived from the single m_register flag.
    QString mode() const { return m_register ? QStringLiteral("register") : QStringLiteral("login"); }
    void setMode(const QString &mode);
    bool registerMode() const { return m_register; }

    QString username() const { return m_username; }
    void setUsername(const QString &value); // lower-cased as typed
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &value);
    QString email() const { return m_email; }
    void setEmail(const QString &value);
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString &value);
    QString password() const { return m_password; }
    void setPassword(const QString &value);

    bool usernameValid() const { return isValidUsername(m_username); }
    // An empty display name passes; one of 64 units passes and one of 65 fails.
    bool displayNameValid() const { return m_displayName.size() <= DisplayNameMax; }
    bool emailValid() const { return isValidEmail(m_email); }
    // Any non-empty text passes, including text made only of spaces.
    bool identifierValid() const { return !m_identifier.isEmpty(); }
    // Only a lower bound is checked: 7 units fail and 8 pass.
    bool passwordValid() const { return m_password.size() >= PasswordMin; }
    bool fieldsValid() const;
    bool showValidation() const { return m_showValidation; }

    bool busy() const { return m_busy; }
    QString formError() const;
    // The dictionary key (or API error code) behind formError; empty without an error.
    QString formErrorKey() const;

    bool legalLoading() const { return m_legalLoading; }
    bool legalLoaded() const { return m_legalLoaded; }
    QString legalError() const;
    LegalDocumentModel *documents() { return &m_documents; }
    // True exactly while m_reader holds a document, with no separate open flag.
    bool readerOpen() const { return m_reader.has_value(); }
    QVariantMap readerDocument() const;

    // slug → the version the user ticked.
    const QHash<QString, QString> &acceptedVersions() const { return m_accepted; }
    bool isAccepted(const QString &slug) const;

    Q_INVOKABLE void switchMode();
    Q_INVOKABLE void setAccepted(const QString &slug, bool accepted);
    Q_INVOKABLE void openReader(const QString &slug);
    Q_INVOKABLE void closeReader();
    Q_INVOKABLE void loadCatalog(); // (re)loads the legal catalogue
    Q_INVOKABLE void submit();

    // The submit steps; true when a session was set. Refused (false, nothing sent)
    // while a field breaks its rule or a submit is running.
    QCoro::Task<bool> submitAsync();
    QCoro::Task<bool> loadCatalogAsync();

signals:
    void collaboratorsChanged();
    void modeChanged();
    void fieldsChanged();
    void showValidationChanged();
    void busyChanged();
    void formErrorChanged();
    void legalChanged();
    void readerChanged();
    void signedIn();

private:
    void setBusy(bool busy);
    void setError(const QString &key, std::optional<ApiError> error = std::nullopt);
    void clearError();

    // QPointer becomes null when the object it guards is destroyed, so code using these pointers
    // has to check them first.
    QPointer<SessionStore> m_session;
    QPointer<ApiClient> m_api;
    bool m_register = false;
    QString m_username, m_displayName, m_email, m_identifier, m_password;
    bool m_showValidation = false;
    bool m_busy = false;
    QString m_errorKey;
    // Set together with m_errorKey; both are empty when no error is shown.
    std::optional<ApiError> m_error;

    bool m_legalLoading = false;
    bool m_legalLoaded = false;
    QString m_legalErrorKey;
    std::optional<ApiError> m_legalError;
    quint64 m_catalogRequest = 0;
    // Owned by value, so the pointer returned by documents() never changes, which is what allows
    // that property to be CONSTANT.
    LegalDocumentModel m_documents;
    QHash<QString, QString> m_accepted;
    // Holds a copy of the document shown in the reader; when it is empty, no reader is open.
    std::optional<LegalDocument> m_reader;
};
