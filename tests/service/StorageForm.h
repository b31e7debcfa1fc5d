#pragma once

// Posting a presigned upload form as a client does: every field in order, then the file
// under "file" (QHttpMultiPart on a real QNetworkAccessManager).

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <utility>

using FormFields = QList<std::pair<QString, QString>>;

// The fields of an UploadSession body in the order the JSON text lists them.
inline FormFields orderedFields(const QByteArray &sessionJson)
{
    FormFields fields;
    const qsizetype start = sessionJson.indexOf("\"fields\":{");
    if (start < 0)
        return fields;
    const QJsonObject object = QJsonDocument::fromJson(sessionJson).object().value("fields").toObject();
    // Keys come back sorted from QJsonObject: order them by where the text names them.
    QList<std::pair<qsizetype, QString>> positions;
    for (auto it = object.begin(); it != object.end(); ++it)
        positions.append({sessionJson.indexOf("\"" + it.key().toUtf8() + "\":", start), it.key()});
    std::sort(positions.begin(), positions.end());
    for (const auto &[position, key] : positions)
        fields.append({key, object.value(key).toString()});
    return fields;
}

// Posts the form and answers the HTTP status (0 when no answer came).
inline int postForm(const QString &url, const FormFields &fields, const QByteArray &bytes,
                    const QString &fileName = QStringLiteral("file.bin"))
{
    QNetworkAccessManager nam;
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    file.setBody(bytes);
    multipart->append(file);
    QNetworkReply *reply = nam.post(QNetworkRequest(QUrl(url)), multipart);
    multipart->setParent(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(60000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}
