#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class HostBridge;

// A desktop facility (deep links, notifications, global shortcuts, start at login,
// updater). Each registers the operations it offers on the bridge; one that offers
// nothing yet registers nothing, so the bridge refuses its calls as unknown.
class Facility
{
public:
    virtual ~Facility() = default;
    virtual QString name() const = 0;
    // False (with the reason in `error`) when the facility cannot be set up.
    virtual bool setup(HostBridge &bridge, QString *error)
    {
        Q_UNUSED(bridge);
        Q_UNUSED(error);
        return true;
    }
};

// The facilities in the order the host registers them.
class FacilityRegistry
{
public:
    void add(std::unique_ptr<Facility> facility) { m_facilities.push_back(std::move(facility)); }
    // Sets every facility up in order; stops at the first failure.
    bool setupAll(HostBridge &bridge, QString *error);
    QStringList names() const;
    Facility *find(const QString &name) const;

    // deep links, notifications, global shortcuts, start at login, updater
    static FacilityRegistry standard();

private:
    std::vector<std::unique_ptr<Facility>> m_facilities;
};
