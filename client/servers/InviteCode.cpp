/*
 * Pulls an invite code out of pasted text by taking the first "invite/" segment, and falls back to
 * the trimmed text itself.
 */
#include "servers/InviteCode.h"

#include <QRegularExpression>

QString extractInviteCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    static const QRegularExpression pattern(QStringLiteral("invite/([^/?#]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(trimmed);
    // For "…/invite/AbC?x=1" the capture is "AbC". Because the capture needs at least one
    // character, an empty code comes only from blank input.
    return match.hasMatch() ? match.captured(1) : trimmed;
}
