#pragma once

#include "i18n/Localisation.h"

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The QML face of localisation and its change signal. Texts in QML bind through
// t(); since a method call creates no binding dependency, a view reads `revision`
// in the same binding, for example through a helper of the view:
//     function t(key, params) { void i18n.revision; return i18n.t(key, params || {}) }
// so every text re-renders when the language changes.
//
// Create it after the QCoreApplication: it installs an event filter on the
// application and re-reads the system language on QEvent::LocaleChange; bindPreference() follows a preference
// holder (SettingsStore) through its `localePreference` property.
class I18n : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString localeTag READ localeTag NOTIFY languageChanged)
    Q_PROPERTY(int revision READ revision NOTIFY languageChanged)

public:
    explicit I18n(QObject *parent = nullptr);
    ~I18n() override;

    // Reads the preference from `source`'s `localePreference` property and follows
    // its notify signal. The source must outlive this object or be unbound first.
    void bindPreference(QObject *source);
    // Same for a plain function; call notifyPreferenceChanged() when it changes.
    void setPreferenceSource(std::function<QString()> source);
    Q_INVOKABLE void notifyPreferenceChanged();

    QString language() const;
    QString localeTag() const;
    int revision() const { return m_revision; }

    Q_INVOKABLE QString t(const QString &key, const QVariantMap &params = {}) const;
    Q_INVOKABLE QString tIn(const QString &language, const QString &key,
                            const QVariantMap &params = {}) const;

    // Times are QDateTime values or ISO 8601 texts; a text that is not a time comes
    // back unchanged. `language` may be empty for the current language.
    Q_INVOKABLE QString formatDate(const QVariant &time, const QString &language = {}) const;
    Q_INVOKABLE QString formatTime(const QVariant &time, const QString &language = {}) const;
    Q_INVOKABLE QString formatDateTime(const QVariant &time, const QString &language = {}) const;
    // Day numeric, month abbreviated, hour and minute: a time that may lie days back.
    Q_INVOKABLE QString formatDayTime(const QVariant &time, const QString &language = {}) const;
    // The heading of the time's calendar day ("Today", "Yesterday", the weekday and date).
    Q_INVOKABLE QString formatDay(const QVariant &time, const QString &language = {}) const;
    Q_INVOKABLE QString formatRelative(const QVariant &time, const QString &language = {}) const;
    Q_INVOKABLE QString formatNumber(double value, const QString &language = {}) const;
    Q_INVOKABLE int compareText(const QString &a, const QString &b, const QString &language = {}) const;
    Q_INVOKABLE QString lowerText(const QString &text, const QString &language = {}) const;
    // Headings in capitals are made with this, not the font's capitalization, which knows no
    // language.
    Q_INVOKABLE QString upperText(const QString &text, const QString &language = {}) const;

signals:
    void languageChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bump();

    int m_revision = 0;
    QPointer<QObject> m_source;
    bool m_installedSource = false;
    QMetaObject::Connection m_sourceConnection;
};
