/*
 * Cuts message text into plain-text and link pieces. A case-insensitive pattern finds http and
 * https candidates, and cleanedLength trims trailing punctuation and unmatched closing parentheses
 * from each one. isWebLink then decides whether the trimmed candidate becomes a Link piece.
 * Anything that stays text, including a trimmed tail, is merged into the neighbouring Text piece
 * by appendText, so text pieces never sit side by side. linkTarget derives what a confirmation
 * shows from an address.
 */
#include "timeline/MessageLinks.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

bool isTrailingPunctuation(QChar c)
{
    return c == u'.' || c == u',' || c == u'!' || c == u'?' || c == u';' || c == u':';
}

// The candidate without what ends the sentence around it: punctuation, and closing
// parentheses the link did not open, in any order ("x)." and "x.)" both lose both).
qsizetype cleanedLength(QStringView candidate)
{
    // The counts cover the whole candidate. Example: in "x_(y))." open is 1 and close is 2, so "."
    // goes, the last ")" goes (close drops to 1), and the remaining ")" stays because it now
    // matches an opener.
    qsizetype end = candidate.size();
    qsizetype open = candidate.count(u'(');
    qsizetype close = candidate.count(u')');
    while (end > 0) {
        const QChar last = candidate.at(end - 1);
        if (isTrailingPunctuation(last)) {
            --end;
        } else if (last == u')' && close > open) {
            --end;
            --close;
        } else {
            break;
        }
    }
    return end;
}

void appendText(QList<TextPiece> &pieces, QStringView text)
{
    if (text.isEmpty())
        return;
    // Merging here keeps adjacent text as one piece, e.g. a trimmed "." and the plain text after
    // it.
    if (!pieces.isEmpty() && pieces.last().kind == TextPiece::Text)
        pieces.last().text += text;
    else
        pieces.append(TextPiece{TextPiece::Text, text.toString()});
}

} // namespace

bool isWebLink(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.isRelative() && (scheme == u"http" || scheme == u"https") &&
           !parsed.host().isEmpty();
}

QList<TextPiece> linkPieces(QStringView text)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression candidates(QStringLiteral("\\bhttps?://[^\\s<]+"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::UseUnicodePropertiesOption);
    QList<TextPiece> pieces;
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = candidates.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QStringView candidate = text.sliced(match.capturedStart(), match.capturedLength());
        const QStringView link = candidate.first(cleanedLength(candidate));
        // The plain text between the end of the previous candidate and the start of this one.
        appendText(pieces, text.sliced(done, match.capturedStart() - done));
        if (isWebLink(link.toString())) {
            pieces.append(TextPiece{TextPiece::Link, link.toString()});
            // The trimmed tail (for example ".)") follows the link as text and merges with
            // whatever text comes next.
            appendText(pieces, candidate.sliced(link.size()));
        } else {
            appendText(pieces, candidate);
        }
        // Advances past the whole candidate, not just the link, so the trimmed tail is not emitted
        // twice.
        done = match.capturedEnd();
    }
    appendText(pieces, text.sliced(done));
    return pieces;
}

LinkTarget linkTarget(const QString &url)
{
    // The host comes from a default-mode parse. The title is the address with surrounding white
    // space removed, while url keeps it exactly as given.
    QString host = QUrl(url).host();
    if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        host.remove(0, 4);
    return LinkTarget{url.trimmed(), url, host};
}
