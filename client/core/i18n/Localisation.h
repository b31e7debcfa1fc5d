#pragma once

#include "i18n/ApiError.h"
#include "i18n/TextDictionary.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Language resolution, text lookup and error texts. The active language is
// re-evaluated at every call from the stored preference (read through the
// preference source) and the system's preferred language (re-read when the
// system announces a change, see I18n).
namespace i18n {

QString languageCode(Language language);                 // "en" / "tr"
QString localeTag(Language language);                    // "en-US" / "tr-TR"
std::optional<Language> parseLanguage(QStringView code); // "en" / "tr" only

// `preference` is "system", "en" or "tr" (anything else counts as "system");
// `systemLocale` is the system's preferred language tag, empty when there is none.
Language resolveLanguage(QStringView preference, QStringView systemLocale);

// Where the stored localePreference comes from (SettingsStore in the client).
// Without a source the preference is "system".
// `owner` tags the source so that clearPreferenceSource(owner) removes it only while
// it is still the one installed (an old I18n going away must not drop a newer one's).
void setPreferenceSource(std::function<QString()> source, const void *owner = nullptr);
void clearPreferenceSource(const void *owner);
QString currentPreference();

// The system's preferred language tag as last read; refreshSystemLocale() re-reads it
// from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) or else from
// QLocale::system().uiLanguages(). setSystemLocale() overrides it (tests).
QString systemLocale();
void refreshSystemLocale();
void setSystemLocale(const QString &tag);
QString readSystemLocale();

Language currentLanguage();

// The dictionary behind translate(); the built-in one unless replaced (tests).
// Passing nullptr restores the built-in dictionary.
void setDictionary(const TextDictionary *dictionary);
const TextDictionary &dictionary();

QString translate(const QString &key, const QVariantMap &params = {});
QString translateIn(Language language, const QString &key, const QVariantMap &params = {});

// The text of an API error code ("errors.api." + code) with the metadata as
// parameters, in the current language; nothing for no code or an unknown code.
std::optional<QString> apiErrorText(const QString &code, const std::optional<QJsonObject> &metadata = {});

// The one text of a failed operation: the API code's text, else the network text
// for a transport failure without a response, else the fallback key's text.
QString errorText(const ApiError &error,
                  const QString &fallbackKey = QStringLiteral("errors.common.unexpected"),
                  const QVariantMap &fallbackParams = {});

// The metadata of an error body as lookup parameters: numbers stay numbers,
// everything else becomes its text.
QVariantMap metadataParams(const QJsonObject &metadata);

} // namespace i18n
