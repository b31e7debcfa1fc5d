/*
 * Chooses the Qt Quick scene graph backend at startup. SceneGraphEnvironment::current reads five
 * environment variables and checks for a GPU device node. chooseSceneGraph turns that snapshot
 * into a choice, and applySceneGraphChoice forces the software renderer only when the choice is
 * Software.
 */
#include "startup/SceneGraphChoice.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>

namespace {

// Example: " No " becomes "no" and is false, "1" or "yes" is true, and an empty value is false.
bool isTrue(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return !v.isEmpty() && v != QLatin1String("0") && v != QLatin1String("false") && v != QLatin1String("no");
}

bool isSoftwareGalliumDriver(const QString &value)
{
    const QString v = value.trimmed().toLower();
    // The names are matched exactly after trimming and lower-casing, so "LLVMpipe " counts.
    return v == QLatin1String("llvmpipe") || v == QLatin1String("softpipe") || v == QLatin1String("swr");
}

bool gpuDeviceNodePresent()
{
#ifdef Q_OS_LINUX
    // A render node belongs to a GPU driver (a plain display device has none); the
    // proprietary NVIDIA driver and WSL's GPU have nodes of their own.
    if (!QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
        return true;
    return QFile::exists(QStringLiteral("/dev/nvidiactl")) || QFile::exists(QStringLiteral("/dev/dxg"));
#else
    // On platforms other than Linux a GPU is assumed, so only the Mesa variables can pick the
    // software renderer there.
    return true;
#endif
}

} // namespace

SceneGraphEnvironment SceneGraphEnvironment::current()
{
    SceneGraphEnvironment environment;
    environment.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    environment.sceneDevice = qEnvironmentVariable("QMLSCENE_DEVICE");
    environment.rhiBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
    environment.glAlwaysSoftware = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE");
    environment.galliumDriver = qEnvironmentVariable("GALLIUM_DRIVER");
    environment.gpuDevicePresent = gpuDeviceNodePresent();
    return environment;
}

SceneGraphChoice chooseSceneGraph(const SceneGraphEnvironment &environment)
{
    // Any non-blank user setting wins. Example: QSG_RHI_BACKEND=opengl together with
    // LIBGL_ALWAYS_SOFTWARE=1 still gives QtDefault.
    if (!environment.quickBackend.trimmed().isEmpty() || !environment.sceneDevice.trimmed().isEmpty() ||
        !environment.rhiBackend.trimmed().isEmpty())
        return SceneGraphChoice::QtDefault;
    if (isTrue(environment.glAlwaysSoftware) || isSoftwareGalliumDriver(environment.galliumDriver) ||
        !environment.gpuDevicePresent)
        return SceneGraphChoice::Software;
    return SceneGraphChoice::QtDefault;
}

void applySceneGraphChoice()
{
    // QtDefault changes nothing, which leaves Qt to make its own choice.
    if (chooseSceneGraph(SceneGraphEnvironment::current()) == SceneGraphChoice::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
