#include "startup/PluginPreload.h"

#include <QLibraryInfo>
#include <QString>

#include <dlfcn.h>

void preloadQmlPlugins()
{
    // Relative to the QML import folder, in the order the first screen's imports reach them.
    // The controls style is left out: neither first screen imports it, and mapped it stays
    // resident for the whole run.
    static const char *const plugins[] = {
        "QtQml/libqmlplugin.so",
        "QtQml/WorkerScript/libworkerscriptplugin.so",
        "QtQuick/libqtquick2plugin.so",
        "QtQuick/Templates/libqtquicktemplates2plugin.so",
        "QtQuick/Layouts/libqquicklayoutsplugin.so",
    };
    const QString folder = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QLatin1Char('/');
    for (const char *plugin : plugins) {
        // Never closed: the type loader keeps these loaded for the whole run anyway.
        dlopen(QString(folder + QLatin1String(plugin)).toLocal8Bit().constData(), RTLD_LAZY);
    }
}
