#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace parlora::service {

// One part of a multipart/form-data body. `data` points into the body it was read from.
struct FormPart
{
    QString name;
    QString fileName; // null QString = a text field
    QByteArray contentType;
    QByteArrayView data;

    bool isFile() const { return !fileName.isNull(); }
};

// The parts of a multipart/form-data body in their order; nullopt when the body or the
// Content-Type header (which names the boundary) is malformed. The parts point into `body`.
std::optional<QList<FormPart>> parseMultipartForm(QByteArrayView body, QByteArrayView contentTypeHeader);

} // namespace parlora::service
