// The shared controls: the text fields' context menu, the palette's contrast, the
// avatar's letter, and what a password field hands to assistive technology.

#include "controls/Appearance.h"
#include "controls/MaskedTextAccessible.h"
#include "controls/TextEditActions.h"
#include "i18n/I18n.h"
#include "settings/ClientStorage.h"
#include "settings/SettingsStore.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    // Linearises one colour component in the range 0 to 1: values up to 0.04045 are scaled down
    // linearly, larger ones go through the 2.4 power curve, so 0 maps to 0 and 1 maps to 1.
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1.0, so white has luminance 1 and black has luminance 0.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// Puts the lighter colour on top, so the argument order does not matter. The result runs from 1 (a
// colour against itself) to 21 (white on black: (1 + 0.05) / (0 + 0.05)).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Reads the label of each row in column 0. The row order is the menu order that the tests compare
// against.
QStringList labels(const QAbstractItemModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(TextEditActions::LabelRole).toString();
    return list;
}

// Reads the same rows as labels(), so index i of both lists refers to the same menu entry.
QList<bool> availability(const QAbstractItemModel &model)
{
    QList<bool> list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(TextEditActions::AvailableRole).toBool();
    return list;
}

} // namespace

// init() builds a fresh storage, settings, translator, engine and window for every test, plus a
// form with one plain field and one password field. cleanup() tears them down in the reverse
// order.
class ControlsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionStorage> m_storage;
    // Built on a reference to m_storage, so it must go before the storage does, and cleanup()
    // resets it first.
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QObject> m_form;

    // Searches the QObject descendants of the form by objectName and returns null when no field
    // has that name.
    QQuickItem *field(const char *name) const { return m_form->findChild<QQuickItem *>(name); }

    // Walks the visual item tree rather than the QObject tree, which is how the menu popup's
    // entries are reached. Unlike the header helper of the same name, it does not check for null,
    // so each caller verifies the popup first.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

private slots:
    void init()
    {
        // Any warning during a test, such as a QML binding error, fails that test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_storage = std::make_unique<SessionStorage>();
        m_settings = std::make_unique<SettingsStore>(*m_storage);
        m_i18n = std::make_unique<I18n>();
        // With no preference set, the labels below come out in Turkish until a test calls
        // setLocalePreference("en").
        i18n::setSystemLocale(QStringLiteral("de-DE")); // not offered: Turkish
        // This binding is what lets a later setLocalePreference call change both the menu labels
        // and the avatar letter rules.
        m_i18n->bindPreference(m_settings.get());
        // As in the client: the masked-text interface before the views are built.
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(400, 300);
        MaskedTextAccessible::install();
        m_engine = std::make_unique<QQmlEngine>();
        // Makes the import of Parlora.Controls in the inline QML resolve from the compiled-in
        // resources.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get());
        // The label 'Ad' and the placeholder 'Ada' come back later as the plain field's accessible
        // Name and Description, and 'Şifre' comes back as the password field's Name.
        component.setData(
            "import QtQuick\nimport Parlora.Controls\n"
            "Column {\n"
            "  width: 400; spacing: 10\n"
            "  InputField { objectName: 'plain'; width: 300; label: 'Ad'; placeholderText: 'Ada' }\n"
            "  PasswordField { objectName: 'secret'; width: 300; label: 'Şifre' }\n"
            "}",
            QUrl(QStringLiteral("qrc:/tst_controls/Form.qml")));
        // create() returns null when the QML fails, and the QVERIFY2 then prints the component's
        // errors.
        m_form.reset(component.create());
        QVERIFY2(m_form, qPrintable(component.errorString()));
        qobject_cast<QQuickItem *>(m_form.get())->setParentItem(m_window->contentItem());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Each test starts with an empty clipboard. The first availability check, where every
        // entry is false, relies on this.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        m_form.reset();
        m_window.reset();
        m_engine.reset();
        m_i18n.reset();
        m_settings.reset();
        m_storage.reset();
    }

    void menuEntriesFollowTheField()
    {
        QQuickItem *plain = field("plain");
        TextEditActions actions;
        // Checks the model's consistency on every change it signals and reports any breach as a
        // QtTest failure.
        QAbstractItemModelTester tester(&actions, QAbstractItemModelTester::FailureReportingMode::QtTest);
        actions.setTarget(plain);
        QCOMPARE(labels(actions), (QStringList{"Kes", "Kopyala", "Yapıştır", "Tümünü seç"}));
        // Empty field, empty clipboard: nothing applies.
        QCOMPARE(availability(actions), (QList<bool>{false, false, false, false}));

        plain->setProperty("text", QStringLiteral("hello world"));
        // Selects "hello". Cut, Copy and Select all apply, but Paste does not, because the
        // clipboard is still empty.
        QMetaObject::invokeMethod(plain, "select", Q_ARG(int, 0), Q_ARG(int, 5));
        actions.refresh();
        QCOMPARE(availability(actions), (QList<bool>{true, true, false, true}));
        actions.trigger(TextEditActions::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        // Cut moves "hello" to the clipboard (replacing the copy already there) and leaves "
        // world" in the field.
        actions.trigger(TextEditActions::Cut);
        QCOMPARE(plain->property("text").toString(), QStringLiteral(" world"));
        actions.trigger(TextEditActions::SelectAll);
        QCOMPARE(plain->property("selectedText").toString(), QStringLiteral(" world"));
        // Now the whole text is selected, so Select all no longer applies. Paste does apply,
        // because the clipboard holds "hello".
        actions.refresh();
        QCOMPARE(availability(actions), (QList<bool>{true, true, true, false}));
        // Paste replaces the selected " world" with "hello".
        actions.trigger(TextEditActions::Paste);
        QCOMPARE(plain->property("text").toString(), QStringLiteral("hello"));

        // Read-only: copy and select all only.
        plain->setProperty("readOnly", true);
        QMetaObject::invokeMethod(plain, "selectAll");
        actions.refresh();
        // Once the field is read-only, only Copy of the selection applies.
        QCOMPARE(availability(actions), (QList<bool>{false, true, false, false}));

        m_settings->setLocalePreference(QStringLiteral("en"));
        actions.refresh();
        // Labels follow the preference on refresh, without a new model.
        QCOMPARE(labels(actions), (QStringList{"Cut", "Copy", "Paste", "Select all"}));
    }

    void passwordMenuOffersNoCutOrCopy()
    {
        QQuickItem *secret = field("secret");
        // Filled first so that Paste has something to insert into the password field.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        TextEditActions actions;
        QAbstractItemModelTester tester(&actions, QAbstractItemModelTester::FailureReportingMode::QtTest);
        actions.setTarget(secret);
        // The model for a masked field has two rows instead of four.
        QCOMPARE(labels(actions), (QStringList{"Yapıştır", "Tümünü seç"}));
        actions.trigger(TextEditActions::Paste);
        QCOMPARE(secret->property("text").toString(), QStringLiteral("pasted"));
        actions.trigger(TextEditActions::SelectAll);
        QCOMPARE(secret->property("selectedText").toString(), QStringLiteral("pasted"));
        QGuiApplication::clipboard()->clear();
        // Cut and Copy are triggered even though the password model has no such rows. They must
        // leave both the clipboard and the text untouched.
        actions.trigger(TextEditActions::Copy);
        actions.trigger(TextEditActions::Cut);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(secret->property("text").toString(), QStringLiteral("pasted"));
        // Nor do the keys.
        secret->forceActiveFocus();
        // The keyboard shortcuts are checked separately from the menu model.
        QTest::keyClick(m_window.get(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(secret->property("text").toString(), QStringLiteral("pasted"));
    }

    void clipboardIsAskedWhenTheMenuOpens()
    {
        // Every field builds its menu with it; the clipboard (an X11 round trip) is asked
        // when the menu opens, not while the screen is being built.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        QQuickItem *plain = field("plain");
        TextEditActions actions;
        actions.setTarget(plain);
        // setTarget alone does not read the clipboard, so Paste shows false even though the
        // clipboard holds text. Only refresh() reads it, and after that Paste is true.
        QCOMPARE(availability(actions), (QList<bool>{false, false, false, false}));
        actions.refresh();
        QCOMPARE(availability(actions), (QList<bool>{false, false, true, false}));

        // The field's own menu offers the paste once opened.
        auto *menu = plain->findChild<QObject *>(QStringLiteral("editMenu"));
        QVERIFY(menu);
        plain->forceActiveFocus();
        // Shift+F10 opens the field's own edit menu, which reads the clipboard as it opens.
        QTest::keyClick(m_window.get(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *popup = menu->property("contentItem").value<QQuickItem *>();
        QVERIFY(popup);
        // Menu entries are named "editAction_" followed by the command's numeric value.
        QQuickItem *paste = findItem(popup, QStringLiteral("editAction_%1").arg(TextEditActions::Paste));
        QVERIFY(paste);
        QVERIFY(paste->isEnabled());
        QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(paste);
        QVERIFY(entry && entry->actionInterface());
        // Presses the entry through its accessibility action instead of a mouse click.
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(plain->property("text").toString(), QStringLiteral("pasted"));
        QGuiApplication::clipboard()->clear();
    }

    // Each field is opened once by a right click and once from the keyboard: the plain field with
    // Shift+F10 and the password field with the Menu key.
    void rightClickAndMenuKeyOpenTheMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QStringList>("entries");
        const QStringList all{"Kes", "Kopyala", "Yapıştır", "Tümünü seç"};
        const QStringList masked{"Yapıştır", "Tümünü seç"};
        QTest::newRow("plain, right click") << "plain" << false << all;
        QTest::newRow("plain, Shift+F10") << "plain" << true << all;
        QTest::newRow("password, right click") << "secret" << false << masked;
        QTest::newRow("password, menu key") << "secret" << true << masked;
    }

    void rightClickAndMenuKeyOpenTheMenu()
    {
        QFETCH(QString, name);
        QFETCH(bool, byKey);
        QFETCH(QStringList, entries);
        QQuickItem *target = field(name.toUtf8().constData());
        target->setProperty("text", QStringLiteral("abc"));
        auto *menu = target->findChild<QObject *>(QStringLiteral("editMenu"));
        QVERIFY(menu);
        QVERIFY(!menu->property("opened").toBool());
        if (byKey) {
            target->forceActiveFocus();
            if (name == QLatin1String("plain"))
                QTest::keyClick(m_window.get(), Qt::Key_F10, Qt::ShiftModifier);
            else
                QTest::keyClick(m_window.get(), Qt::Key_Menu);
        } else {
            // Aims at the horizontal middle of the field, 10 px above its bottom edge.
            const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() - 10));
            QTest::mouseClick(m_window.get(), Qt::RightButton, {}, centre.toPoint());
        }
        QTRY_VERIFY(menu->property("opened").toBool());
        auto *popup = menu->property("contentItem").value<QQuickItem *>();
        QVERIFY(popup);
        QStringList shown;
        // Iterates from Cut to SelectAll by value, so the loop depends on those commands having
        // consecutive enum values. Entries that are absent or hidden are skipped, which is why the
        // password field shows only two.
        for (int command = TextEditActions::Cut; command <= TextEditActions::SelectAll; ++command) {
            auto *entry = findItem(popup, QStringLiteral("editAction_%1").arg(command));
            if (entry && entry->isVisible())
                shown << entry->property("label").toString();
        }
        QCOMPARE(shown, entries);
        // Select all from the menu, as a screen reader's Press would.
        QQuickItem *selectAll =
            findItem(popup, QStringLiteral("editAction_%1").arg(TextEditActions::SelectAll));
        QVERIFY(selectAll);
        QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(selectAll);
        QVERIFY(entry && entry->actionInterface());
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(target->property("selectedText").toString(), QStringLiteral("abc"));
        // Triggering an entry also closes the menu.
        QTRY_VERIFY(!menu->property("opened").toBool());
    }

    void passwordFieldHandsOnlyItsMaskToAssistiveTechnology()
    {
        QQuickItem *secret = field("secret");
        secret->setProperty("text", QStringLiteral("correct horse"));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(secret);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Şifre"));
        QVERIFY(iface->state().passwordEdit);
        QVERIFY(!iface->text(QAccessible::Value).contains(QStringLiteral("horse")));
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        // "correct horse" has 13 characters (7, a space, 5), and the interface reports the same
        // count.
        QCOMPARE(text->characterCount(), 13);
        const QString read = text->text(0, text->characterCount());
        QCOMPARE(read.size(), 13);
        QVERIFY(!read.contains(QLatin1Char('c')));
        // All 13 characters equal the first one, so the text reads as a single repeated mask
        // character.
        QCOMPARE(read, QString(13, read.at(0)));
        int start = 0;
        int end = 0;
        // Offset 2 falls inside "correct", which contains "rr". The word at that offset must not
        // expose the real text.
        QVERIFY(
            !text->textAtOffset(2, QAccessible::WordBoundary, &start, &end).contains(QStringLiteral("rr")));
        // A field whose text is shown keeps Qt's own interface, named by its label.
        QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(field("plain"));
        QCOMPARE(plain->text(QAccessible::Name), QStringLiteral("Ad"));
        QCOMPARE(plain->text(QAccessible::Description), QStringLiteral("Ada"));
        QVERIFY(!plain->state().passwordEdit);
        // The password's parent on the tree is the window, like its neighbour's.
        QCOMPARE(iface->parent()->object(), plain->parent()->object());
    }

    void paletteKeepsContrast_data()
    {
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("background");
        QTest::addColumn<double>("minimum");
        const double text = 4.5; // normal-size text
        const double part = 3.0; // borders and the focus ring
        // Five rows for each of the three surfaces give 15 rows. With the field, selection, button
        // and disabled rows added, there are 30 rows in all.
        for (const char *surface : {"background", "surface", "surfaceRaised"}) {
            QTest::addRow("text on %s", surface) << "text" << surface << text;
            QTest::addRow("muted text on %s", surface) << "textMuted" << surface << text;
            QTest::addRow("link on %s", surface) << "link" << surface << text;
            QTest::addRow("error on %s", surface) << "errorText" << surface << text;
            QTest::addRow("focus ring on %s", surface) << "focusRing" << surface << part;
        }
        QTest::newRow("typed text") << "text"
                                    << "fieldBackground" << text;
        QTest::newRow("placeholder") << "placeholder"
                                     << "fieldBackground" << text;
        QTest::newRow("field border") << "fieldBorder"
                                      << "fieldBackground" << part;
        QTest::newRow("field border on card") << "fieldBorder"
                                              << "surfaceRaised" << part;
        QTest::newRow("selected text") << "text"
                                       << "selection" << text;
        for (const char *state : {"", "Hover", "Pressed"}) {
            // The empty state yields "primary", and the others yield "primaryHover" and
            // "primaryPressed"; the same pattern applies to the other button kinds.
            QTest::addRow("primary%s", state)
                << "primaryText" << QStringLiteral("primary%1").arg(state) << text;
            QTest::addRow("secondary%s", state)
                << "secondaryText" << QStringLiteral("secondary%1").arg(state) << text;
            QTest::addRow("danger%s", state)
                << "dangerText" << QStringLiteral("secondary%1").arg(state) << text;
        }
        QTest::newRow("disabled") << "disabledText"
                                  << "disabledBackground" << text;
    }

    void paletteKeepsContrast()
    {
        QFETCH(QString, foreground);
        QFETCH(QString, background);
        QFETCH(double, minimum);
        QQmlComponent component(m_engine.get());
        // The theme is read through a property of a small QML object, so the colours are the ones
        // QML code sees.
        component.setData(
            "import QtQuick\nimport Parlora.Controls\nQtObject { property QtObject theme: Theme }",
            QUrl(QStringLiteral("qrc:/tst_controls/Palette.qml")));
        std::unique_ptr<QObject> holder(component.create());
        QVERIFY2(holder, qPrintable(component.errorString()));
        auto *theme = holder->property("theme").value<QObject *>();
        QVERIFY(theme);
        // The property names come from the data row. An unknown name gives an invalid QColor,
        // which the next check catches.
        const QColor fg = theme->property(foreground.toUtf8().constData()).value<QColor>();
        const QColor bg = theme->property(background.toUtf8().constData()).value<QColor>();
        QVERIFY(fg.isValid() && bg.isValid());
        const double ratio = contrast(fg, bg);
        // On failure the message shows both colours and the ratio to two decimals, such as
        // "#ffffff on #000000: 21.00:1".
        QVERIFY2(
            ratio >= minimum,
            qPrintable(QStringLiteral("%1 on %2: %3:1").arg(fg.name(), bg.name()).arg(ratio, 0, 'f', 2)));
    }

    void avatarLetter_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("plain") << "en"
                               << "ada"
                               << "A";
        QTest::newRow("leading blanks") << "en"
                                        << "  ümit"
                                        << "Ü";
        QTest::newRow("blank") << "en"
                               << "   "
                               << "";
        QTest::newRow("emoji stays whole") << "en"
                                           << "\U0001F642 smile"
                                           << "\U0001F642";
        // The combining acute accent stays attached to the capital E and is not dropped as a
        // separate character.
        QTest::newRow("combining mark stays") << "en"
                                              << "e\u0301mile"
                                              << "E\u0301";
        // Under Turkish rules the capital of "i" is the dotted "İ", while English gives "I" for
        // the same name.
        QTest::newRow("Turkish dotted i") << "tr"
                                          << "istanbul"
                                          << "İ";
        QTest::newRow("English i") << "en"
                                   << "istanbul"
                                   << "I";
    }

    void avatarLetter()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(QString, letter);
        // The letter follows the locale preference through the settings binding that init() set
        // up.
        m_settings->setLocalePreference(language);
        QCOMPARE(Appearance::initial(name), letter);
    }

    void presenceLooks_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("key");
        QTest::newRow("online") << "online"
                                << "#7bd3ff"
                                << "presence.online";
        QTest::newRow("idle") << "idle"
                              << "#f6c760"
                              << "presence.idle";
        QTest::newRow("dnd") << "dnd"
                             << "#ff8f8f"
                             << "presence.dnd";
        QTest::newRow("offline") << "offline"
                                 << "#8e97ab"
                                 << "presence.offline";
        // An unrecognised status such as "away" gets the offline colour and label key.
        QTest::newRow("unknown") << "away"
                                 << "#8e97ab"
                                 << "presence.offline";
    }

    void presenceLooks()
    {
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(QString, key);
        QCOMPARE(Appearance::presenceColor(status).name(), colour);
        QCOMPARE(Appearance::presenceLabelKey(status), key);
    }
};

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
