#include "HostApp.h"

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>

// Runs against a real X server with a window manager (the test script's Xvfb + openbox).
class WindowX11Test : public QObject
{
    Q_OBJECT

    static QString xprop(WId id, const QString &property)
    {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), property});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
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
        const QStringList fields = motif.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QVERIFY2(fields.size() >= 3, qPrintable(motif));
        QVERIFY2(fields.at(0).trimmed().toUInt(nullptr, 16) & 0x2, qPrintable(motif));
        QCOMPARE(fields.at(2).trimmed().toUInt(nullptr, 16), 0u);
        const QString hints = xprop(window->winId(), QStringLiteral("WM_NORMAL_HINTS"));
        QVERIFY2(hints.contains(QLatin1String("minimum size: 900 by 600")), qPrintable(hints));
        // Asking for less than the minimum leaves the window at its minimum or larger.
        window->resize(500, 300);
        QTest::qWait(300);
        QVERIFY(window->width() >= 900);
        QVERIFY(window->height() >= 600);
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
        window->close();
        QTRY_VERIFY(!window->isVisible());
        host.tray()->handleMenuAction(QStringLiteral("show"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->geometry(), before);
        QTRY_VERIFY(window->isActive());
    }
};

QTEST_MAIN(WindowX11Test)
#include "tst_window_x11.moc"
