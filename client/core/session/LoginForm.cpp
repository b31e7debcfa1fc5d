/*
 * Backs the sign-in and registration screen. LegalDocumentModel lists the legal documents required
 * for registration and reads acceptance from a slug-to-version map that LoginForm owns and hands
 * it by pointer. LoginForm keeps the field values and their validation, switches between login and
 * register modes, and loads the legal catalog when register mode needs it. On submit it calls the
 * auth API and passes the returned user and tokens to the session store. Error keys and API errors
 * are stored apart and turned into text only when read.
 */
#include "session/LoginForm.h"

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/LegalApi.h"
#include "i18n/Localisation.h"
#include "session/SessionStore.h"

#include <QRegularExpression>

// --- LegalDocumentModel

int LegalDocumentModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root parent has rows.
    return parent.isValid() ? 0 : int(m_documents.size());
}

QVariant LegalDocumentModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LegalDocument &doc = m_documents.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return doc.title;
    case SlugRole:
        return doc.slug;
    case VersionRole:
        return doc.version;
    case SummaryRole:
        return doc.summary;
    case EyebrowRole:
        return doc.eyebrow;
    case UpdatedAtRole:
        return doc.updatedAt;
    case SectionsRole:
        return doc.toVariantMap().value(QStringLiteral("sections"));
    case AcceptedRole:
        // Counts as accepted only when the stored version equals the document's current version,
        // so an acceptance recorded for a different version reads as not accepted; a null version
        // never counts.
        return m_accepted && m_accepted->value(doc.slug) == doc.version && !doc.version.isNull();
    default:
        return {};
    }
}

QHash<int, QByteArray> LegalDocumentModel::roleNames() const
{
    return {{SlugRole, "slug"},         {VersionRole, "version"},  {TitleRole, "title"},
            {SummaryRole, "summary"},   {EyebrowRole, "eyebrow"},  {UpdatedAtRole, "updatedAt"},
            {SectionsRole, "sections"}, {AcceptedRole, "accepted"}};
}

void LegalDocumentModel::setDocuments(QList<LegalDocument> documents)
{
    // count() is taken before the reset so that countChanged fires only when the number of rows
    // changed.
    const int before = count();
    beginResetModel();
    m_documents = std::move(documents);
    endResetModel();
    if (before != count())
        emit countChanged();
}

void LegalDocumentModel::setAccepted(const QHash<QString, QString> *accepted)
{
    m_accepted = accepted;
}

void LegalDocumentModel::acceptanceChanged()
{
    // Acceptance lives in the map, not the model, so any change is announced as AcceptedRole
    // changing on every row; with no rows nothing is emitted.
    if (!m_documents.isEmpty())
        emit dataChanged(index(0), index(count() - 1), {AcceptedRole});
}

// --- LoginForm

LoginForm::LoginForm(QObject *parent) : QObject(parent), m_documents(this)
{
    // Both constructors pass through here, so the model is always wired to this form's acceptance
    // map.
    m_documents.setAccepted(&m_accepted);
}

LoginForm::LoginForm(SessionStore *session, ApiClient *api, QObject *parent) : LoginForm(parent)
{
    m_session = session;
    m_api = api;
}

LoginForm::~LoginForm() = default;

bool LoginForm::isValidUsername(const QString &username)
{
    // [a-z0-9]+([._-]?[a-z0-9]+)* over the whole value, checked without backtracking.
    if (username.size() < UsernameMin || username.size() > UsernameMax)
        return false;
    auto alnum = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    auto separator = [](QChar c) { return c == u'.' || c == u'_' || c == u'-'; };
    bool previousSeparator = true; // the first character must be a letter or digit
    // Each character must be a lowercase letter or a digit, or a single separator that follows
    // one; capitals and any other character fail.
    for (const QChar c : username) {
        if (alnum(c))
            previousSeparator = false;
        else if (separator(c) && !previousSeparator)
            previousSeparator = true;
        else
            return false;
    }
    // Traced: "a.b" passes; "a..b" fails at the second dot, ".a" at its first character, and "a."
    // here because its last character was a separator.
    return !previousSeparator;
}

bool LoginForm::isValidEmail(const QString &email)
{
    // The HTML e-mail input rule.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
                       "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$"));
    // The length bound is checked first, so the pattern never runs on input longer than 320
    // characters.
    return email.size() <= 320 && pattern.match(email).hasMatch();
}

QObject *LoginForm::sessionObject() const
{
    return m_session.data();
}

void LoginForm::setSessionObject(QObject *session)
{
    auto *store = qobject_cast<SessionStore *>(session);
    if (store == m_session)
        return;
    m_session = store;
    emit collaboratorsChanged();
}

QObject *LoginForm::apiObject() const
{
    return m_api.data();
}

void LoginForm::setApiObject(QObject *api)
{
    auto *client = qobject_cast<ApiClient *>(api);
    if (client == m_api)
        return;
    m_api = client;
    emit collaboratorsChanged();
    // A catalog load started while no client was set returned false without loading, so register
    // mode tries again once a client arrives.
    if (m_register && !m_legalLoaded && !m_legalLoading)
        loadCatalog();
}

void LoginForm::setMode(const QString &mode)
{
    const bool wantRegister = mode == QLatin1String("register");
    if (wantRegister != m_register)
        switchMode();
}

void LoginForm::switchMode()
{
    m_register = !m_register;
    clearError();
    m_legalErrorKey.clear();
    m_legalError.reset();
    m_reader.reset();
    // Acceptances are dropped on every switch, so returning to register mode requires accepting
    // the documents again.
    m_accepted.clear();
    m_documents.acceptanceChanged();
    if (m_identifier.isEmpty())
        m_identifier = !m_email.isEmpty() ? m_email : m_username;
    if (m_showValidation) {
        m_showValidation = false;
        emit showValidationChanged();
    }
    emit fieldsChanged();
    emit legalChanged();
    emit readerChanged();
    emit modeChanged();
    if (m_register && !m_legalLoaded && !m_legalLoading)
        loadCatalog();
}

void LoginForm::setUsername(const QString &value)
{
    const QString lowered = value.toLower();
    // Returns early only when the value was already lowercase and unchanged; a value with capitals
    // that lowers to the stored text still emits, so listeners get the lowered text.
    if (lowered == m_username && lowered == value)
        return;
    m_username = lowered;
    emit fieldsChanged();
}

void LoginForm::setDisplayName(const QString &value)
{
    if (value == m_displayName)
        return;
    m_displayName = value;
    emit fieldsChanged();
}

void LoginForm::setEmail(const QString &value)
{
    if (value == m_email)
        return;
    m_email = value;
    emit fieldsChanged();
}

void LoginForm::setIdentifier(const QString &value)
{
    if (value == m_identifier)
        return;
    m_identifier = value;
    emit fieldsChanged();
}

void LoginForm::setPassword(const QString &value)
{
    if (value == m_password)
        return;
    m_password = value;
    emit fieldsChanged();
}

bool LoginForm::fieldsValid() const
{
    if (m_register)
        return usernameValid() && displayNameValid() && emailValid() && passwordValid();
    return identifierValid() && passwordValid();
}

QString LoginForm::formError() const
{
    if (m_errorKey.isEmpty() && !m_error)
        return {};
    // An API error is rendered with the key as its fallback text; without one, the key itself is
    // translated.
    return m_error ? i18n::errorText(*m_error, m_errorKey) : i18n::translate(m_errorKey);
}

QString LoginForm::formErrorKey() const
{
    if (m_error && !m_error->code.isEmpty())
        return m_error->code;
    return m_errorKey;
}

QString LoginForm::legalError() const
{
    if (m_legalErrorKey.isEmpty())
        return {};
    return m_legalError ? i18n::errorText(*m_legalError, m_legalErrorKey) : i18n::translate(m_legalErrorKey);
}

QVariantMap LoginForm::readerDocument() const
{
    return m_reader ? m_reader->toVariantMap() : QVariantMap();
}

bool LoginForm::isAccepted(const QString &slug) const
{
    for (const LegalDocument &doc : m_documents.documents()) {
        if (doc.slug == slug)
            return m_accepted.value(slug) == doc.version && m_accepted.contains(slug);
    }
    return false;
}

void LoginForm::setAccepted(const QString &slug, bool accepted)
{
    if (!accepted) {
        m_accepted.remove(slug);
    } else {
        // Accepting records the current version of the document with that slug; an unknown slug
        // records nothing.
        for (const LegalDocument &doc : m_documents.documents()) {
            if (doc.slug == slug)
                m_accepted.insert(slug, doc.version);
        }
    }
    m_documents.acceptanceChanged();
}

void LoginForm::openReader(const QString &slug)
{
    for (const LegalDocument &doc : m_documents.documents()) {
        if (doc.slug == slug) {
            // Stores a copy of the document; an unknown slug leaves the reader as it was.
            m_reader = doc;
            emit readerChanged();
            return;
        }
    }
}

void LoginForm::closeReader()
{
    if (!m_reader)
        return;
    m_reader.reset();
    emit readerChanged();
}

void LoginForm::loadCatalog()
{
    loadCatalogAsync();
}

QCoro::Task<bool> LoginForm::loadCatalogAsync()
{
    if (!m_api)
        co_return false;
    QPointer<LoginForm> self(this);
    // Each load takes a new number; a reply whose number is no longer current is dropped without
    // touching the loading state, which the newer load owns.
    const quint64 request = ++m_catalogRequest;
    m_legalLoading = true;
    m_legalErrorKey.clear();
    m_legalError.reset();
    emit legalChanged();
    ApiResult<LegalCatalog> result = co_await m_api->legal().getCatalog();
    if (!self || request != m_catalogRequest)
        co_return false;
    m_legalLoading = false;
    if (!result) {
        m_legalErrorKey = QStringLiteral("login.error.legalUnavailable");
        m_legalError = result.error();
        emit legalChanged();
        co_return false;
    }
    // Only documents flagged as required for registration reach the model; the rest of the catalog
    // is discarded.
    QList<LegalDocument> required;
    for (const LegalDocument &doc : result.value().documents) {
        if (doc.requiredForRegistration)
            required.append(doc);
    }
    m_documents.setDocuments(std::move(required));
    m_legalLoaded = true;
    emit legalChanged();
    co_return true;
}

void LoginForm::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void LoginForm::setError(const QString &key, std::optional<ApiError> error)
{
    m_errorKey = key;
    m_error = std::move(error);
    emit formErrorChanged();
}

void LoginForm::clearError()
{
    if (m_errorKey.isEmpty() && !m_error)
        return;
    m_errorKey.clear();
    m_error.reset();
    emit formErrorChanged();
}

void LoginForm::submit()
{
    submitAsync();
}

QCoro::Task<bool> LoginForm::submitAsync()
{
    if (m_busy)
        co_return false;
    if (!fieldsValid()) {
        if (!m_showValidation) {
            m_showValidation = true;
            emit showValidationChanged();
        }
        co_return false;
    }
    QPointer<LoginForm> self(this);
    // The error is cleared and busy is set before the collaborator check, so that early return has
    // to reset busy itself.
    clearError();
    setBusy(true);

    if (!m_api || !m_session) {
        setError(QStringLiteral("login.error.generic"));
        setBusy(false);
        co_return false;
    }

    ApiResult<AuthResult> result;
    if (m_register) {
        const QList<LegalDocument> &docs = m_documents.documents();
        // Registration needs a loaded, non-empty catalog; while it loads, or when it failed or
        // listed nothing, the user is asked to retry.
        if (m_legalLoading || docs.isEmpty()) {
            setError(QStringLiteral("login.error.legalLoadingRetry"));
            setBusy(false);
            co_return false;
        }
        RegisterRequest request;
        for (const LegalDocument &doc : docs) {
            if (!isAccepted(doc.slug)) {
                setError(QStringLiteral("login.error.legalAcceptanceRequired"));
                setBusy(false);
                co_return false;
            }
            // Each document is sent with the version the user accepted, which isAccepted has just
            // confirmed equals the current one.
            request.acceptedLegalDocuments.append({doc.slug, m_accepted.value(doc.slug)});
        }
        request.username = m_username;
        request.displayName = m_displayName;
        request.email = m_email;
        request.password = m_password;
        result = co_await m_api->auth().registerAccount(std::move(request));
    } else {
        result = co_await m_api->auth().login(m_identifier, m_password);
    }
    // The form may have been destroyed during the request; its members are not touched then.
    if (!self)
        co_return false;

    bool ok = false;
    if (result && m_session) {
        SessionStore *session = m_session;
        // The session pointer is copied before awaiting because the form may be gone when setAuth
        // completes; true is still returned then, since the session was set.
        co_await session->setAuth(result->user, result->accessToken, result->refreshToken);
        if (!self)
            co_return true;
        ok = true;
    } else {
        // A failed call passes its ApiError; a success whose session store has gone shows only the
        // generic key.
        setError(QStringLiteral("login.error.generic"),
                 result ? std::nullopt : std::optional<ApiError>(result.error()));
    }
    setBusy(false);
    if (ok)
        emit signedIn();
    co_return ok;
}
