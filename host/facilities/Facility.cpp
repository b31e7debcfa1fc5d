/*
 * Holds the host's desktop facilities in insertion order, sets them up in that order, lists their
 * names and finds one by name. standard builds the fixed set of five. Four of them are
 * NamedFacility objects that carry only a name and keep Facility's default setup, which registers
 * nothing and succeeds.
 */
#include "facilities/Facility.h"

namespace {

class NamedFacility : public Facility
{
public:
    explicit NamedFacility(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }

private:
    QString m_name;
};

// Starts the executable at login with these arguments.
class AutostartFacility : public NamedFacility
{
public:
    AutostartFacility() : NamedFacility(QStringLiteral("autostart")) {}
    QStringList launchArguments() const { return {QStringLiteral("--hidden")}; }
};

} // namespace

bool FacilityRegistry::setupAll(HostBridge &bridge, QString *error)
{
    // Facilities after the failing one are never set up; only the failing facility writes the
    // error.
    for (const auto &facility : m_facilities) {
        if (!facility->setup(bridge, error))
            return false;
    }
    return true;
}

QStringList FacilityRegistry::names() const
{
    QStringList names;
    for (const auto &facility : m_facilities)
        names << facility->name();
    return names;
}

Facility *FacilityRegistry::find(const QString &name) const
{
    for (const auto &facility : m_facilities) {
        // This is a linear search, so when names repeat the first one added wins.
        if (facility->name() == name)
            return facility.get();
    }
    return nullptr;
}

FacilityRegistry FacilityRegistry::standard()
{
    FacilityRegistry registry;
    registry.add(std::make_unique<NamedFacility>(QStringLiteral("deep-link")));
    registry.add(std::make_unique<NamedFacility>(QStringLiteral("notification")));
    registry.add(std::make_unique<NamedFacility>(QStringLiteral("global-shortcut")));
    registry.add(std::make_unique<AutostartFacility>());
    registry.add(std::make_unique<NamedFacility>(QStringLiteral("updater")));
    return registry;
}
