#include "controls/Appearance.h"

#include "i18n/Localisation.h"

#include <QLocale>
#include <QTextBoundaryFinder>

QString Appearance::initial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    const QString first = trimmed.left(end > 0 ? end : 1);
    return QLocale(i18n::localeTag(i18n::currentLanguage())).toUpper(first);
}

QColor Appearance::presenceColor(const QString &status)
{
    if (status == QLatin1String("online"))
        return QColor(0x7b, 0xd3, 0xff);
    if (status == QLatin1String("idle"))
        return QColor(0xf6, 0xc7, 0x60);
    if (status == QLatin1String("dnd"))
        return QColor(0xff, 0x8f, 0x8f);
    return QColor(0x8e, 0x97, 0xab);
}

QString Appearance::presenceLabelKey(const QString &status)
{
    if (status == QLatin1String("online") || status == QLatin1String("idle") ||
        status == QLatin1String("dnd"))
        return QStringLiteral("presence.") + status;
    return QStringLiteral("presence.offline");
}
