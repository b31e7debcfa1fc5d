/*
 * Table-driven check of chooseSceneGraph, which decides from a SceneGraphEnvironment whether Qt
 * Quick is put on the software scene graph. When the user has set nothing, the rows expect
 * software if no GPU device is present, if the Mesa always-software value is 1 or true, or if the
 * Gallium driver is llvmpipe or softpipe. A non-blank user value for the Quick backend, scene
 * device or RHI backend makes the result something other than Software, even with no GPU or a Mesa
 * software hint. A value of only whitespace counts as unset.
 */
#include "startup/SceneGraphChoice.h"

#include <QTest>

class SceneGraphChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QString>("quickBackend");
        QTest::addColumn<QString>("sceneDevice");
        QTest::addColumn<QString>("rhiBackend");
        QTest::addColumn<QString>("glAlwaysSoftware");
        QTest::addColumn<QString>("galliumDriver");
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<bool>("software");

        // Each row gives the five environment strings in column order, then whether a GPU device
        // is present and whether Software is expected.
        QTest::newRow("gpu, nothing set") << ""
                                          << ""
                                          << ""
                                          << ""
                                          << "" << true << false;
        QTest::newRow("no gpu") << ""
                                << ""
                                << ""
                                << ""
                                << "" << false << true;
        // Only the value decides: 1 and true force software, while 0 in a later row does not.
        QTest::newRow("mesa forced to software") << ""
                                                 << ""
                                                 << ""
                                                 << "1"
                                                 << "" << true << true;
        QTest::newRow("mesa forced, word") << ""
                                           << ""
                                           << ""
                                           << "true"
                                           << "" << true << true;
        QTest::newRow("mesa not forced") << ""
                                         << ""
                                         << ""
                                         << "0"
                                         << "" << true << false;
        QTest::newRow("llvmpipe") << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "llvmpipe" << true << true;
        QTest::newRow("softpipe") << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "softpipe" << true << true;
        // A Gallium driver other than the two software ones leaves the result off Software.
        QTest::newRow("hardware gallium driver") << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "radeonsi" << true << false;
        // What the user set always wins, even without a GPU.
        QTest::newRow("user asks for software") << "software"
                                                << ""
                                                << ""
                                                << ""
                                                << "" << true << false;
        // There is no GPU here, yet naming the rhi backend keeps the result off Software.
        QTest::newRow("user asks for the rhi") << "rhi"
                                               << ""
                                               << ""
                                               << ""
                                               << "" << false << false;
        QTest::newRow("user picks a device") << ""
                                             << "softwarecontext"
                                             << ""
                                             << ""
                                             << "" << false << false;
        // The user's opengl choice outweighs a Mesa always-software value of 1.
        QTest::newRow("user picks opengl") << ""
                                           << ""
                                           << "opengl"
                                           << "1"
                                           << "" << false << false;
        // A Quick backend of a single space with no GPU still gives Software, so the space is
        // treated as blank.
        QTest::newRow("blank user values count as unset") << " "
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << "" << false << true;
    }

    void choice()
    {
        QFETCH(QString, quickBackend);
        QFETCH(QString, sceneDevice);
        QFETCH(QString, rhiBackend);
        QFETCH(QString, glAlwaysSoftware);
        QFETCH(QString, galliumDriver);
        QFETCH(bool, gpu);
        QFETCH(bool, software);
        // Each row sets the same six fields below, so no row inherits a value from another.
        SceneGraphEnvironment environment;
        environment.quickBackend = quickBackend;
        environment.sceneDevice = sceneDevice;
        environment.rhiBackend = rhiBackend;
        environment.glAlwaysSoftware = glAlwaysSoftware;
        environment.galliumDriver = galliumDriver;
        environment.gpuDevicePresent = gpu;
        // Only whether the result is Software is compared, so rows that expect false accept any
        // other choice.
        QCOMPARE(chooseSceneGraph(environment) == SceneGraphChoice::Software, software);
    }
};

// QTEST_APPLESS_MAIN runs the cases without creating an application object.
QTEST_APPLESS_MAIN(SceneGraphChoiceTest)
#include "tst_scene_graph_choice.moc"
