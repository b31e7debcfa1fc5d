/*
 * Parses a multipart/form-data body into its parts without copying the part data. The Content-Type
 * header yields the boundary, and one matcher finds each "\r\n--boundary" delimiter. Each part's
 * header block is read for its Content-Disposition name and filename and its Content-Type. Any
 * structural mismatch fails the whole parse with nullopt rather than returning some of the parts.
 */
#include "service/Multipart.h"

#include <QByteArrayMatcher>

namespace parlora::service {

namespace {

// The value of a `name=value` or `name="value"` parameter of a header, null when absent.
QByteArray headerParameter(QByteArrayView header, QByteArrayView name)
{
    const QList<QByteArray> pieces = header.toByteArray().split(';');
    // Index 0 is the value before the first semicolon, the media type or disposition, so only the
    // later pieces are parameters.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = pieces.at(i).trimmed();
        const qsizetype equals = piece.indexOf('=');
        if (equals <= 0 || piece.first(equals).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QByteArray value = piece.sliced(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
        // A present but empty value such as name="" comes back as an empty, non-null array, so
        // callers can tell it from an absent parameter, which returns null.
        return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

} // namespace

std::optional<QList<FormPart>> parseMultipartForm(QByteArrayView body, QByteArrayView contentTypeHeader)
{
    const QByteArray type = contentTypeHeader.toByteArray().split(';').first().trimmed().toLower();
    if (type != "multipart/form-data")
        return std::nullopt;
    const QByteArray boundary = headerParameter(contentTypeHeader, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;

    const QByteArray delimiter = "\r\n--" + boundary;
    const QByteArrayMatcher matcher(delimiter);
    // The first delimiter may open the body without the line break before it.
    qsizetype position = 0;
    // Example: boundary "xyz" gives the 7-byte delimiter "\r\n--xyz"; a body opening with "--xyz"
    // matches the delimiter minus its first 2 bytes, so position becomes 5, just past it.
    if (body.startsWith(QByteArrayView(delimiter).sliced(2))) {
        position = delimiter.size() - 2;
    } else {
        const qsizetype first = matcher.indexIn(body.data(), body.size());
        if (first < 0)
            return std::nullopt;
        position = first + delimiter.size();
    }

    QList<FormPart> parts;
    while (true) {
        const QByteArrayView rest = body.sliced(position);
        // After a delimiter, "--" marks the closing one and anything after it is ignored;
        // otherwise a line break must open the next part's headers.
        if (rest.startsWith("--"))
            return parts; // the closing delimiter
        if (!rest.startsWith("\r\n"))
            return std::nullopt;
        position += 2;
        const qsizetype headersEnd = body.sliced(position).indexOf(QByteArrayView("\r\n\r\n"));
        if (headersEnd < 0)
            return std::nullopt;
        FormPart part;
        bool disposition = false;
        // Splitting on '\n' and trimming each line drops the '\r', so header lines are read
        // whether they end in CRLF or a bare LF.
        const QList<QByteArray> lines = body.sliced(position, headersEnd).toByteArray().split('\n');
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.first(colon).trimmed().toLower();
            const QByteArray value = line.sliced(colon + 1).trimmed();
            if (name == "content-disposition") {
                if (!value.toLower().startsWith("form-data"))
                    return std::nullopt;
                part.name = QString::fromUtf8(headerParameter(value, "name"));
                const QByteArray fileName = headerParameter(value, "filename");
                if (!fileName.isNull())
                    part.fileName = QString::fromUtf8(fileName);
                disposition = true;
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        // A part is kept only if it had a form-data disposition with a non-empty name.
        if (!disposition || part.name.isEmpty())
            return std::nullopt;
        const qsizetype dataStart = position + headersEnd + 4;
        // The data runs up to the next delimiter, whose leading CRLF belongs to the delimiter and
        // so is not part of the data.
        const qsizetype end = matcher.indexIn(body.data(), body.size(), dataStart);
        if (end < 0)
            return std::nullopt;
        part.data = body.sliced(dataStart, end - dataStart);
        parts.append(std::move(part));
        // This leaves position just past the boundary, where the next pass expects "--" or "\r\n".
        position = end + delimiter.size();
    }
}

} // namespace parlora::service
