#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A stretch of message text: plain text, or a web link shown as its own text.
struct TextPiece
{
    enum Kind
    {
        Text,
        Link
    };
    Kind kind = Text;
    QString text; // what is shown; for a link also the address it opens
    bool operator==(const TextPiece &) const = default;
};

// `text` cut into text and http(s) link pieces. A candidate starts at "http://" or "https://"
// at a word boundary and runs to white space or "<"; trailing sentence punctuation and
// closing parentheses that the link does not open are left out of it and stay text. A
// candidate that is no absolute http(s) address stays text. Adjacent text is one piece.
QList<TextPiece> linkPieces(QStringView text);

// What the confirmation before opening shows of a link: its text, and the host without a
// leading "www." (empty when the address has none).
struct LinkTarget
{
    QString title;
    QString url;
    QString host;
};
LinkTarget linkTarget(const QString &url);
// Whether `url` is an absolute http or https address, the only links the client hands on.
bool isWebLink(const QString &url);
