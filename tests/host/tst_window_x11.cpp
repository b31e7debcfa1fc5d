/*
 * Runs a real HostApp window on an X server with a window manager. The window manager's view is
 * read back through xprop, and pointer input is produced with xdotool, so the window manager and
 * EdgeResizer receive the same events a mouse gives. Each test starts its own HostApp from the
 * compiled-in config and waits until the window is exposed. The tests cover the no-decoration
 * Motif hint and the minimum size, resizing from every edge and corner with its cursor, no resize
 * edges while maximised, and hiding on close followed by restoring geometry and focus through the
 * tray's "show" action. The qWait pauses give the window manager time to act between steps.
 */
#include "HostApp.h"

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// Runs against a real X server with a window manager (the test script's Xvfb + openbox).
class WindowX11Test : public QObject
{
    Q_OBJECT

    static QString xprop(WId id, const QString &property)
    {
        // Returns xprop's output as plain text, a line such as "NAME(TYPE) = a, b, c". Callers
        // parse what follows the "=".
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), property});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Real pointer input through the X server (XTEST), as a user's mouse gives it.
    static void xdotool(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), arguments);
        // A QVERIFY or QCOMPARE here returns from this helper only. The failure is still recorded
        // against the running test.
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 0);
    }

    static void pointerTo(QPoint global)
    {
        // The coordinates are global screen positions, the same space as window->geometry() under
        // this window manager.
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    }

    // Presses the left button at `from`, waits until the press started a resize (or
    // would have), moves by `by` in small steps and releases.
    static void drag(QPoint from, QPoint by, QSignalSpy &started, bool expectResize)
    {
        pointerTo(from);
        QTest::qWait(150);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        // With expectResize the press must produce exactly one resizeStarted before the drag goes
        // on. Without it (the maximised case) nothing is awaited.
        if (expectResize)
            QTRY_COMPARE(started.count(), 1);
        // The window manager takes the pointer over.
        QTest::qWait(400);
        // Moves in four equal steps of by*step/4. For by (120, 0) the pointer goes to from plus
        // 30, 60, 90 and 120 px.
        for (int step = 1; step <= 4; ++step) {
            pointerTo(from + by * step / 4);
            QTest::qWait(100);
        }
        QTest::qWait(300);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(300);
    }

    static bool isResizeCursor(Qt::CursorShape shape)
    {
        // These four shapes are the ones the resize tests expect at edges and corners; any other
        // shape counts as not resizing.
        return shape == Qt::SizeHorCursor || shape == Qt::SizeVerCursor || shape == Qt::SizeFDiagCursor ||
               shape == Qt::SizeBDiagCursor;
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
    }

    void windowIsFramelessWithAMinimumSize()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Motif hints (flags, functions, decorations, ...): the decorations field is in
        // use and asks for none.
        const QString motif = xprop(window->winId(), QStringLiteral("_MOTIF_WM_HINTS"));
        // The text after "=" is split at commas. Field 0 holds the flags and field 2 the
        // decorations.
        const QStringList fields = motif.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QVERIFY2(fields.size() >= 3, qPrintable(motif));
        QVERIFY2(fields.at(0).trimmed().toUInt(nullptr, 16) & 0x2, qPrintable(motif));
        QCOMPARE(fields.at(2).trimmed().toUInt(nullptr, 16), 0u);
        const QString hints = xprop(window->winId(), QStringLiteral("WM_NORMAL_HINTS"));
        // The minimum size is checked as the window manager sees it in WM_NORMAL_HINTS, not only
        // as Qt stores it.
        QVERIFY2(hints.contains(QLatin1String("minimum size: 900 by 600")), qPrintable(hints));
        // Asking for less than the minimum leaves the window at its minimum or larger.
        window->resize(500, 300);
        // The resize request goes through the window manager, so the test waits before reading the
        // size back.
        QTest::qWait(300);
        QVERIFY(window->width() >= 900);
        QVERIFY(window->height() >= 600);
    }

    void edgesResizeWithTheMatchingCursor_data()
    {
        // The side columns choose the pointer position: -1 is 2 px inside the left or top edge, 1
        // is 3 px inside the right or bottom edge, and 0 is the middle.
        QTest::addColumn<int>("horizontal"); // -1 left edge, 0 middle, 1 right edge
        QTest::addColumn<int>("vertical");   // -1 top edge, 0 middle, 1 bottom edge
        QTest::addColumn<int>("cursor");
        // "by" is the pointer movement and can be negative, while "grown" is always the positive
        // growth. Dragging left by 100 widens the window by 100.
        QTest::addColumn<QPoint>("by");
        QTest::addColumn<QSize>("grown");
        QTest::newRow("right") << 1 << 0 << int(Qt::SizeHorCursor) << QPoint(120, 0) << QSize(120, 0);
        QTest::newRow("left") << -1 << 0 << int(Qt::SizeHorCursor) << QPoint(-100, 0) << QSize(100, 0);
        QTest::newRow("bottom") << 0 << 1 << int(Qt::SizeVerCursor) << QPoint(0, 80) << QSize(0, 80);
        QTest::newRow("top") << 0 << -1 << int(Qt::SizeVerCursor) << QPoint(0, -60) << QSize(0, 60);
        QTest::newRow("bottom-right")
            << 1 << 1 << int(Qt::SizeFDiagCursor) << QPoint(60, 50) << QSize(60, 50);
        QTest::newRow("top-left") << -1 << -1 << int(Qt::SizeFDiagCursor) << QPoint(-40, -30)
                                  << QSize(40, 30);
        QTest::newRow("top-right") << 1 << -1 << int(Qt::SizeBDiagCursor) << QPoint(50, -40) << QSize(50, 40);
        QTest::newRow("bottom-left") << -1 << 1 << int(Qt::SizeBDiagCursor) << QPoint(-70, 40)
                                     << QSize(70, 40);
    }

    void edgesResizeWithTheMatchingCursor()
    {
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        QFETCH(int, cursor);
        QFETCH(QPoint, by);
        QFETCH(QSize, grown);
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A fixed 1000×700 geometry at (300, 200) makes the edge points predictable and leaves
        // room to grow on every side.
        window->setGeometry(QRect(300, 200, 1000, 700));
        QTRY_COMPARE(window->size(), QSize(1000, 700));
        QTest::qWait(200);
        const QRect before = window->geometry();
        // For width 1000 the x offset is 2 on the left, 997 on the right and 500 in the middle. So
        // the "right" row presses at global (1297, 550).
        auto along = [](int side, int length) { return side < 0 ? 2 : side > 0 ? length - 3 : length / 2; };
        const QPoint at =
            before.topLeft() + QPoint(along(horizontal, before.width()), along(vertical, before.height()));

        // The pointer comes from inside, where the client's own cursor shows.
        pointerTo(before.center());
        QTest::qWait(200);
        // Coming from the centre first means the cursor must change because of the edge, not start
        // as a resize shape.
        QVERIFY(!isResizeCursor(window->cursor().shape()));
        pointerTo(at);
        QTRY_COMPARE(int(window->cursor().shape()), cursor);

        // The spy is attached only after hovering, so only the press in drag is counted.
        QSignalSpy started(host.resizer(), &EdgeResizer::resizeStarted);
        drag(at, by, started, true);
        // The edges reported at the press must match EdgeResizer::edgesAt for the same point in
        // window coordinates.
        QCOMPARE(started.first().first().value<Qt::Edges>(),
                 EdgeResizer::edgesAt(at - before.topLeft(), before.size()));
        // Example for "right": 1000×700 grows by (120, 0) to 1120×700.
        QTRY_COMPARE(window->size(), before.size() + grown);
        // The edges that did not move stay where they were.
        if (horizontal > 0)
            QCOMPARE(window->x(), before.x());
        if (vertical > 0)
            QCOMPARE(window->y(), before.y());
        // Back at the centre the client's own cursor must return.
        pointerTo(window->geometry().center());
        QTRY_VERIFY(!isResizeCursor(window->cursor().shape()));
    }

    void maximisedWindowHasNoResizeEdges()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showMaximized();
        QTRY_VERIFY(window->windowStates() & Qt::WindowMaximized);
        QTest::qWait(300);
        const QRect maximised = window->geometry();
        // The point is 2 px inside the right edge, half way down: a spot that is an edge in a
        // normal window.
        const QPoint rightEdge(maximised.right() - 2, maximised.center().y());
        pointerTo(maximised.center());
        QTest::qWait(150);
        pointerTo(rightEdge);
        QTest::qWait(300);
        QVERIFY(!isResizeCursor(window->cursor().shape()));
        QSignalSpy started(host.resizer(), &EdgeResizer::resizeStarted);
        // expectResize is false, so drag does not wait for a signal. The window must stay
        // maximised with the same geometry, and no resize may have started.
        drag(rightEdge, QPoint(-150, 0), started, false);
        QCOMPARE(started.count(), 0);
        QCOMPARE(window->geometry(), maximised);
        QVERIFY(window->windowStates() & Qt::WindowMaximized);
    }

    void closeHidesAndShowRestoresGeometryAndFocus()
    {
        HostApp host(AppConfig::compiledIn());
        QCOMPARE(host.start({"parlora"}), 0);
        QQuickWindow *window = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(QRect(140, 120, 1000, 700));
        QTRY_COMPARE(window->geometry().size(), QSize(1000, 700));
        const QRect before = window->geometry();
        // Close hides the window instead of ending the app; the host stays alive so the tray can
        // show it again.
        window->close();
        QTRY_VERIFY(!window->isVisible());
        // The tray's "show" action must bring back both the earlier geometry and keyboard focus.
        host.tray()->handleMenuAction(QStringLiteral("show"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->geometry(), before);
        QTRY_VERIFY(window->isActive());
    }
};

QTEST_MAIN(WindowX11Test)
#include "tst_window_x11.moc"
