#pragma once

#include "facilities/Facility.h"

#include <QString>

// Opens an address in the system's default browser. The platform's own opener program
// does it: "open" on macOS, "xdg-open" on the other desktops.
class UrlOpener : public Facility
{
public:
    QString name() const override { return QStringLiteral("url-opener"); }
    // Starts the opener for the address and does not wait for it; false when the program
    // could not be started (its exit status is never looked at).
    virtual bool openUrl(const QString &url) = 0;
};

class SystemUrlOpener : public UrlOpener
{
public:
    explicit SystemUrlOpener(QString program = platformProgram()) : m_program(std::move(program)) {}
    bool openUrl(const QString &url) override;
    static QString platformProgram();

private:
    QString m_program;
};
