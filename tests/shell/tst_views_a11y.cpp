// The sign-in screen and the main layout as assistive technology meets them: the tree
// Qt serves to AT-SPI, with names, roles and actions, the Press action doing what a
// click does, the password field giving out its mask only, and every visible text on
// the tree. Against parlora-service on loopback.

#include "../core/session/SessionFixture.h"
#include "i18n/LocaleFormat.h"
#include "session/LoginForm.h"
#include "shell/ClientApp.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Pre-order depth-first walk: each node is visited before its children, in child index order. A
// null or invalid child is skipped together with its subtree, and the walk carries on with its
// siblings.
void walk(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit)
{
    if (!iface || !iface->isValid())
        return;
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), visit);
}

// The visible entry of `role` named `name` on the window's tree.
QAccessibleInterface *find(QQuickWindow &window, QAccessible::Role role, const QString &name)
{
    // Keeps the first match in walk order; `!found` ignores later ones. Entries whose state is
    // invisible never match, so a hidden entry with the same role and name cannot pass a lookup.
    // Returns nullptr when nothing matches.
    QAccessibleInterface *found = nullptr;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface *iface) {
        if (!found && iface->role() == role && iface->text(QAccessible::Name) == name &&
            !iface->state().invisible)
            found = iface;
    });
    return found;
}

// Returns false instead of failing when the entry is null, has no action interface or does not
// list the action. Callers wrap it in QVERIFY, so a missing entry fails at the call, and the
// effect of the action is checked afterwards through the app's state.
bool press(QAccessibleInterface *iface, const QString &action = QAccessibleActionInterface::pressAction())
{
    if (!iface || !iface->actionInterface() || !iface->actionInterface()->actionNames().contains(action))
        return false;
    iface->actionInterface()->doAction(action);
    return true;
}

// The attached object created by the QML Accessible property is found among the item's children by
// class name through inherits(), so its type declaration is not needed. Items that never used
// Accessible give nullptr.
QObject *accessibleAttached(QObject *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// Collects root and all its descendants in pre-order, invisible ones included; callers filter.
void items(QQuickItem *root, QList<QQuickItem *> &out)
{
    out << root;
    for (QQuickItem *child : root->childItems())
        items(child, out);
}

// Visible texts that assistive technology cannot reach: neither on the tree with their
// text as name, nor inside an entry whose name or description carries them, nor marked
// as decoration (Accessible.ignored).
QStringList unreachableTexts(QQuickWindow &window)
{
    // Maps each tree entry's object to its interface, so an item missing from the map has no entry
    // of its own. When two entries share an object, the later one in walk order wins.
    QHash<QObject *, QAccessibleInterface *> onTree;
    walk(QAccessible::queryAccessibleInterface(&window),
         [&](QAccessibleInterface *iface) { onTree.insert(iface->object(), iface); });
    QList<QQuickItem *> all;
    items(window.contentItem(), all);
    QStringList missing;
    for (QQuickItem *item : all) {
        const QString text = item->property("text").toString().trimmed();
        // Only visible text items with non-empty trimmed text count. For items without a text
        // property the read gives an empty string, so reading before the type check is harmless.
        if (!item->inherits("QQuickText") || text.isEmpty() || !item->isVisible())
            continue;
        bool reached = false;
        // The nearest ancestor-or-self that is either marked ignored or on the tree decides, and
        // the loop stops there. If that entry does not carry the text, a higher ancestor that does
        // cannot rescue it.
        for (QQuickItem *up = item; up && !reached; up = up->parentItem()) {
            if (QObject *attached = accessibleAttached(up);
                attached && attached->property("ignored").toBool()) {
                reached = true;
                break;
            }
            if (QAccessibleInterface *iface = onTree.value(up)) {
                // The text item's own entry must be named exactly by its trimmed text. An
                // ancestor's entry need only contain the text in its name or description: for
                // example, a list row named "01 " plus a title reaches the child text showing that
                // title.
                reached = up == item ? iface->text(QAccessible::Name).trimmed() == text
                                     : iface->text(QAccessible::Name).contains(text) ||
                                           iface->text(QAccessible::Description).contains(text);
                break;
            }
        }
        // Texts whose walk reaches the top undecided are reported, once per item, so the same text
        // can appear twice.
        if (!reached)
            missing << text;
    }
    return missing;
}

// Points both the API and web origins at the local test service and keeps the compiled-in values
// for everything else.
AppConfig configFor(const QUrl &origin)
{
    AppConfig config = AppConfig::compiledIn();
    config.apiOrigin = origin;
    config.webOrigin = origin;
    return config;
}

} // namespace

// Each test function gets a fresh service, window, credential store and app from init(), and
// cleanup() frees them. The app is constructed with raw pointers to the window and credential
// store, so it is freed first.
class ViewsAccessibilityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<InMemoryCredentialStore> m_credentials;
    std::unique_ptr<ClientApp> m_app;

    // Expected names come through the app's own translate(), so the assertions follow whichever
    // language the app serves.
    QString t(const char *key) const { return m_app->translate(QString::fromLatin1(key)); }
    QAccessibleInterface *find(QAccessible::Role role, const QString &name) const
    {
        return ::find(*m_window, role, name);
    }
    // Found by object name and its "form" property; nullptr until the sign-in screen exists, which
    // init() polls for.
    LoginForm *form() const
    {
        auto *screen = m_app->rootItem()->findChild<QObject *>(QStringLiteral("signInScreen"));
        return screen ? qvariant_cast<LoginForm *>(screen->property("form")) : nullptr;
    }

private slots:
    void initTestCase()
    {
        // As when a screen reader is running.
        QAccessible::setActive(true);
    }

    // Order matters: the service must exist before its origin goes into the config, and the window
    // before the environment that points to it. After the window is exposed and the sign-in form
    // appears, an account "reader" is registered through the API, so every test starts signed out
    // with an account it can use.
    void init()
    {
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1280, 800);
        m_credentials = std::make_unique<InMemoryCredentialStore>();
        ClientEnvironment env{configFor(m_service->origin), nullptr, m_window.get(), nullptr};
        env.credentials = m_credentials.get();
        m_app = std::make_unique<ClientApp>(env);
        QVERIFY(m_app->start());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        QTRY_VERIFY(form());
        const ApiResult<AuthResult> made =
            QCoro::waitFor(m_app->api()->auth().registerAccount(registration(QStringLiteral("reader"))));
        QVERIFY(made);
    }

    void cleanup()
    {
        // Leave as a user does: signed out, with the hub stopped after its start ended.
        if (m_app && m_app->signedIn()) {
            QTRY_VERIFY(m_app->connection()->status() != ConnectionStore::Connecting);
            m_app->session()->signOut();
            QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        }
        // The app goes first, drainClientEvents runs next, and only then are the credential store
        // and window it held pointers to freed, with the service last.
        m_app.reset();
        drainClientEvents();
        m_credentials.reset();
        m_window.reset();
        m_service.reset();
    }

    void signInScreen()
    {
        LoginForm *login = form();
        QVERIFY(login);

        // Fields are named by their visible labels; the placeholder describes them.
        QAccessibleInterface *identifier = find(QAccessible::EditableText, t("login.field.identifier"));
        QVERIFY(identifier);
        QCOMPARE(identifier->text(QAccessible::Description), t("login.placeholder.identifier"));
        QAccessibleInterface *password = find(QAccessible::EditableText, t("login.field.password"));
        QVERIFY(password);

        // The password reaches assistive technology as its mask only.
        login->setPassword(QStringLiteral("correct horse"));
        QVERIFY(password->state().passwordEdit);
        QVERIFY(!password->text(QAccessible::Value).contains(QStringLiteral("horse")));
        QAccessibleTextInterface *text = password->textInterface();
        QVERIFY(text);
        // All 13 characters are read and must repeat one character other than the first letter
        // typed, so the mask is uniform and echoes nothing.
        QCOMPARE(text->characterCount(), 13);
        const QString read = text->text(0, 13);
        QCOMPARE(read, QString(13, read.at(0)));
        QVERIFY(read.at(0) != QLatin1Char('c'));

        // Headings, texts and the hero's list.
        QVERIFY(find(QAccessible::Heading, t("login.title.login")));
        QVERIFY(find(QAccessible::Heading, QStringLiteral("Parlora")));
        QVERIFY(find(QAccessible::StaticText, t("login.subtitle.login")));
        QVERIFY(find(QAccessible::StaticText, t("login.hero.body")));
        // Rows are named by a two-digit prefix and a space, then the translated title. left(3)
        // keeps "01 " and mid(3) is the key to translate. Each row must also expose children.
        for (const char *feature :
             {"01 login.hero.feature.security.title", "02 login.hero.feature.chat.title",
              "03 login.hero.feature.voice.title"}) {
            const QString name = QString::fromLatin1(feature);
            QAccessibleInterface *row =
                find(QAccessible::ListItem, name.left(3) + m_app->translate(name.mid(3)));
            QVERIFY2(row, feature);
            QVERIFY(row->childCount() > 0);
        }
        // The failure message lists the unreached texts joined by " | ".
        QVERIFY2(unreachableTexts(*m_window).isEmpty(), qPrintable(unreachableTexts(*m_window).join(" | ")));

        // The mode switch is a link that Press follows, both ways.
        QVERIFY(press(find(QAccessible::Link, t("login.switch.registerAction"))));
        QVERIFY(login->registerMode());
        for (const char *label : {"login.field.username", "login.field.displayName", "login.field.email"})
            QVERIFY2(find(QAccessible::EditableText, t(label)), label);
        QTRY_VERIFY(login->legalLoaded());
        // The first legal document's title names both its list row and its acceptance check box.
        // The toggle action and the press action each flip acceptance.
        const LegalDocument first = login->documents()->documents().first();
        QVERIFY(find(QAccessible::ListItem, first.title));
        QAccessibleInterface *accept = find(QAccessible::CheckBox, first.title);
        QVERIFY(press(accept, QAccessibleActionInterface::toggleAction()));
        QVERIFY(login->isAccepted(first.slug));
        QVERIFY(press(accept, QAccessibleActionInterface::pressAction()));
        QVERIFY(!login->isAccepted(first.slug));
        QVERIFY(press(find(QAccessible::Link, t("login.legal.open"))));
        QVERIFY(login->readerOpen());
        QVERIFY(press(find(QAccessible::Button, t("common.close"))));
        QVERIFY(!login->readerOpen());
        QVERIFY2(unreachableTexts(*m_window).isEmpty(), qPrintable(unreachableTexts(*m_window).join(" | ")));
        // Back in login mode; the password set above still holds "correct horse", so only the
        // identifier is filled before the submit.
        QVERIFY(press(find(QAccessible::Link, t("login.switch.loginAction"))));
        QVERIFY(!login->registerMode());

        // Press on the sign-in button submits, as a click does.
        login->setIdentifier(QStringLiteral("reader"));
        QVERIFY(press(find(QAccessible::Button, t("login.submit.login"))));
        QTRY_COMPARE(m_app->stage(), ClientApp::Main);
        QTRY_COMPARE(m_app->connection()->status(), ConnectionStore::Connected);
    }

    // Signs in through the form directly rather than by Press, then expects the signed-in user's
    // display name, or the username when that is empty, to name the panel and settings entries.
    void mainLayout()
    {
        LoginForm *login = form();
        login->setIdentifier(QStringLiteral("reader"));
        login->setPassword(QStringLiteral("correct horse"));
        QVERIFY(QCoro::waitFor(login->submitAsync()));
        QTRY_COMPARE(m_app->stage(), ClientApp::Main);
        QTRY_COMPARE(m_app->connection()->status(), ConnectionStore::Connected);
        QTRY_VERIFY(m_app->rootItem()->findChild<QQuickItem *>(QStringLiteral("mainLayout")));
        const User user = *m_app->session()->user();
        const QString name = user.displayName.isEmpty() ? user.username : user.displayName;

        // The placeholders' texts.
        QVERIFY(find(QAccessible::Heading, t("app.page.memberPlaceholder.title")));
        QVERIFY(find(QAccessible::StaticText, t("app.page.memberPlaceholder.body")));
        // The kicker is shown upper-cased, so the expected name goes through the same
        // i18n::upperText.
        QVERIFY(find(QAccessible::StaticText, i18n::upperText(t("app.page.channelPlaceholder.kicker"))));
        // Without a server the centre shows the empty state; the dock its home and add
        // buttons around the (empty) server list.
        QVERIFY(find(QAccessible::Heading, t("empty.title")));
        QVERIFY(find(QAccessible::Button, t("empty.addServer")));
        QVERIFY(find(QAccessible::Button, t("serverSidebar.addServer")));
        QVERIFY(find(QAccessible::List, t("serverSidebar.dockLabel")));
        // The home button switches to the friends workspace. The test later switches back to
        // "server" through the workspace API, not through the tree.
        QVERIFY(press(find(QAccessible::Button, t("serverSidebar.homeAria"))));
        QCOMPARE(m_app->workspace()->activeWorkspace(), QStringLiteral("friends"));
        // The friends workspace: the inbox without conversations and the empty center.
        QTRY_VERIFY(find(QAccessible::Heading, t("social.conversationCenter.title")));
        QVERIFY(find(QAccessible::Heading, t("social.inbox.title")));
        QVERIFY(find(QAccessible::Heading, t("social.inbox.noConversationsTitle")));
        QVERIFY(find(QAccessible::EditableText, t("social.inbox.searchAria")));
        QVERIFY2(unreachableTexts(*m_window).isEmpty(), qPrintable(unreachableTexts(*m_window).join(" | ")));
        m_app->workspace()->setActiveWorkspace(QStringLiteral("server"));

        // The user panel: the avatar opens the profile dialog, the name the profile tab.
        QAccessibleInterface *avatar = find(QAccessible::Button, QStringLiteral("Profili aç"));
        QVERIFY(avatar);
        QVERIFY(press(avatar));
        QCOMPARE(m_app->profileDialogUserId(), user.id);
        QAccessibleInterface *nameButton = find(QAccessible::Button, name);
        QVERIFY(nameButton);
        // The name button's description is the username with an @ prefix.
        QCOMPARE(nameButton->text(QAccessible::Description), QStringLiteral("@reader"));
        QVERIFY(press(nameButton));
        QVERIFY(m_app->settingsOpen());
        QCOMPARE(m_app->settingsTab(), QStringLiteral("profile"));

        // The settings screen's account card shows the signed-in user.
        QTRY_VERIFY(find(QAccessible::Heading, name));
        QVERIFY(find(QAccessible::StaticText, QStringLiteral("@reader")));
        QVERIFY(find(QAccessible::Graphic, name));
        QVERIFY(find(QAccessible::PageTab, t("settings.nav.profile")));
        QVERIFY2(unreachableTexts(*m_window).isEmpty(), qPrintable(unreachableTexts(*m_window).join(" | ")));
        QVERIFY(press(find(QAccessible::PageTab, t("settings.nav.audio"))));
        QTRY_VERIFY(find(QAccessible::ComboBox, t("settings.audio.localeLabel")));
        QVERIFY(press(find(QAccessible::Button, t("settings.close"))));
        QTRY_VERIFY(!m_app->settingsOpen());

        // The two literal-named buttons open settings on the audio tab and the profile tab;
        // settings are closed before each one.
        QVERIFY(press(find(QAccessible::Button, QStringLiteral("Ayarlar"))));
        QCOMPARE(m_app->settingsTab(), QStringLiteral("audio"));
        QVERIFY(press(find(QAccessible::Button, t("settings.close"))));
        QVERIFY(press(find(QAccessible::Button, QStringLiteral("Profil"))));
        QCOMPARE(m_app->settingsTab(), QStringLiteral("profile"));
        QVERIFY(press(find(QAccessible::Button, t("settings.close"))));
        QTRY_VERIFY(!m_app->settingsOpen());
        QVERIFY2(unreachableTexts(*m_window).isEmpty(), qPrintable(unreachableTexts(*m_window).join(" | ")));

        // Pressing this button signs out and returns to the sign-in stage.
        QVERIFY(press(find(QAccessible::Button, QStringLiteral("Çıkış yap"))));
        QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
    }

    // Runs at 900 px wide, labelled as the minimum, and at the default 1280 px.
    void userPanelFitsTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("minimum 900 px") << 900;
        QTest::newRow("1280 px") << 1280;
    }

    void userPanelFitsTheWindow()
    {
        QFETCH(int, width);
        LoginForm *login = form();
        login->setIdentifier(QStringLiteral("reader"));
        login->setPassword(QStringLiteral("correct horse"));
        QVERIFY(QCoro::waitFor(login->submitAsync()));
        QTRY_VERIFY(m_app->rootItem()->findChild<QQuickItem *>(QStringLiteral("userPanel")));
        // The resize happens after sign-in, and the root item's width is polled until the layout
        // follows.
        m_window->resize(width, 700);
        QTRY_COMPARE(m_app->rootItem()->width(), qreal(width));
        auto *panel = m_app->rootItem()->findChild<QQuickItem *>(QStringLiteral("userPanel"));
        auto *rail = m_app->rootItem()->findChild<QQuickItem *>(QStringLiteral("railRight"));
        QVERIFY(panel && rail);
        QTRY_VERIFY(rail->width() > 0);
        // Pending events are processed so positions are settled before geometry is mapped to the
        // scene.
        QCoreApplication::processEvents();
        const QRectF railRect = rail->mapRectToScene(QRectF(0, 0, rail->width(), rail->height()));
        QVERIFY(railRect.right() <= width);
        QList<QQuickItem *> all;
        items(panel, all);
        for (QQuickItem *item : all) {
            if (!item->isVisible() || item->width() <= 0)
                continue;
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // Every visible item of the user panel with positive width must lie inside the right
            // rail. Half a pixel of slack on each side absorbs rounding in scene mapping.
            QVERIFY2(railRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r),
                     qPrintable(QStringLiteral("%1 %2 at %3,%4 %5x%6 outside the panel")
                                    .arg(QString::fromLatin1(item->metaObject()->className()),
                                         item->property("text").toString())
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())));
            // elide 0 is Text.ElideNone. Any text that elides must show its whole text at this
            // width, not a shortened one.
            if (item->inherits("QQuickText") && item->property("elide").toInt() != 0)
                QVERIFY2(!item->property("truncated").toBool(),
                         qPrintable(item->property("text").toString()));
        }
    }
};

QTEST_MAIN(ViewsAccessibilityTest)
#include "tst_views_a11y.moc"
