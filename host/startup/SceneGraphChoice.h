#pragma once

#include <QString>

// What decides the scene graph backend when the user has not chosen one.
struct SceneGraphEnvironment
{
    QString quickBackend;     // QT_QUICK_BACKEND
    QString sceneDevice;      // QMLSCENE_DEVICE
    QString rhiBackend;       // QSG_RHI_BACKEND
    QString glAlwaysSoftware; // LIBGL_ALWAYS_SOFTWARE
    QString galliumDriver;    // GALLIUM_DRIVER
    bool gpuDevicePresent = true;

    // Reads the variables above and looks for a GPU device node (Linux only; elsewhere a
    // GPU is assumed).
    static SceneGraphEnvironment current();
};

enum class SceneGraphChoice
{
    QtDefault, // Qt's own choice, or the one the user made
    Software,  // the software renderer
};

// The software renderer when the only OpenGL is a CPU rasterizer (forced by the Mesa
// variables, or no GPU device at all); a backend the user set is always honoured.
SceneGraphChoice chooseSceneGraph(const SceneGraphEnvironment &environment);

// Applies the choice for the current process; call before the first window exists.
void applySceneGraphChoice();
