/*
 * Static helpers for drawing people. initial upper-cases the first grapheme of the trimmed name
 * with the current language's locale, and the presence helpers read colour and label key from
 * presenceAppearance.
 */
#include "controls/Appearance.h"

#include "i18n/Localisation.h"
#include "presence/PresenceAppearance.h"

#include <QLocale>
#include <QTextBoundaryFinder>

QString Appearance::initial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    // A grapheme can span several code units, such as an accented letter or an emoji; the fallback
    // takes one unit when no boundary is found.
    const QString first = trimmed.left(end > 0 ? end : 1);
    return QLocale(i18n::localeTag(i18n::currentLanguage())).toUpper(first);
}

QColor Appearance::presenceColor(const QString &status)
{
    return presenceAppearance(status).color;
}

QString Appearance::presenceLabelKey(const QString &status)
{
    return presenceAppearance(status).labelKey;
}
