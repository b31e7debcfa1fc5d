#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// How people are drawn wherever they appear: the avatar's letter and the colour and
// label of a presence status.
class Appearance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The first letter (grapheme) of `name` in upper case for the current language; empty
    // for an empty or blank name.
    Q_INVOKABLE static QString initial(const QString &name);
    // Colour and dictionary key of a presence status (presenceAppearance); unknown values
    // look offline. Every status dot and label of the client is drawn through these.
    Q_INVOKABLE static QColor presenceColor(const QString &status);
    Q_INVOKABLE static QString presenceLabelKey(const QString &status);
};
