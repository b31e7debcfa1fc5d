// The server dialogs as a user and assistive technology meet them: named fields that
// take typing, buttons whose Press action does what a click does, Enter and Escape, the
// inline error, and every visible text on the tree. The client runs against
// parlora-service on loopback.

#include "../core/session/SessionFixture.h"
#include "servers/ServerActions.h"
#include "servers/ServerDialogForms.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "shell/ClientApp.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Depth-first, pre-order walk of the accessibility tree: each node is visited before its children.
// A null or invalid interface ends descent on that branch only, so one broken node hides its
// subtree but not its siblings.
void walk(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit)
{
    if (!iface || !iface->isValid())
        return;
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), visit);
}

// Returns the first node in walk order whose role, Name text and visibility all match. Later
// matches are skipped because found is tested first. It returns null when nothing matches, which
// the tests use both as a failing assertion and, negated, as proof that an element is absent.
QAccessibleInterface *find(QQuickWindow &window, QAccessible::Role role, const QString &name)
{
    QAccessibleInterface *found = nullptr;
    walk(QAccessible::queryAccessibleInterface(&window), [&](QAccessibleInterface *iface) {
        if (!found && iface->role() == role && iface->text(QAccessible::Name) == name &&
            !iface->state().invisible)
            found = iface;
    });
    return found;
}

// Triggers the standard Press action as assistive technology does, not a synthesized mouse click.
// It returns false without acting for a null interface, a node without an action interface, or one
// that does not offer Press. QVERIFY(press(find(...))) therefore also fails when find() found
// nothing.
bool press(QAccessibleInterface *iface)
{
    const QString action = QAccessibleActionInterface::pressAction();
    if (!iface || !iface->actionInterface() || !iface->actionInterface()->actionNames().contains(action))
        return false;
    iface->actionInterface()->doAction(action);
    return true;
}

// Locates the QML Accessible attached object among the item's plain QObject children by class
// name. It returns null when no attached object was ever created for this item.
QObject *accessibleAttached(QObject *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// Appends root and then every descendant in pre-order; out is only appended to, never cleared.
void items(QQuickItem *root, QList<QQuickItem *> &out)
{
    out << root;
    for (QQuickItem *child : root->childItems())
        items(child, out);
}

// Visible texts under `root` that assistive technology cannot reach: neither on the tree
// with their text as name, nor inside an entry whose name or description carries them,
// nor marked as decoration.
QStringList unreachableTexts(QQuickWindow &window, QQuickItem *root)
{
    // Indexes every object on the accessibility tree so that a text item and each of its ancestors
    // can be looked up by object below.
    QHash<QObject *, QAccessibleInterface *> onTree;
    walk(QAccessible::queryAccessibleInterface(&window),
         [&](QAccessibleInterface *iface) { onTree.insert(iface->object(), iface); });
    QList<QQuickItem *> all;
    items(root, all);
    QStringList missing;
    for (QQuickItem *item : all) {
        // The text property is read from every item but used only for visible Text items with
        // non-blank trimmed text; everything else is skipped.
        const QString text = item->property("text").toString().trimmed();
        if (!item->inherits("QQuickText") || text.isEmpty() || !item->isVisible())
            continue;
        bool reached = false;
        // Climbs from the text item toward the scene root. The first item that is either marked
        // ignored or found on the tree decides the outcome, and the loop stops there.
        for (QQuickItem *up = item; up && !reached; up = up->parentItem()) {
            if (QObject *attached = accessibleAttached(up);
                attached && attached->property("ignored").toBool()) {
                reached = true;
                break;
            }
            if (QAccessibleInterface *iface = onTree.value(up)) {
                // The text item itself must carry exactly its trimmed text as name. An enclosing
                // entry only has to contain it: a label "Name" inside a field named "Server name"
                // counts as reached through the field's name.
                reached = up == item ? iface->text(QAccessible::Name).trimmed() == text
                                     : iface->text(QAccessible::Name).contains(text) ||
                                           iface->text(QAccessible::Description).contains(text);
                break;
            }
        }
        // No ancestor decided, so the text is visible but out of reach for assistive technology.
        if (!reached)
            missing << text;
    }
    return missing;
}

// Whether the entry's control takes input (Qt Quick's entries report no disabled state).
bool enabled(QAccessibleInterface *iface)
{
    // Reads the QML enabled property of the entry's backing object. It yields false for a null
    // interface or a missing object, so a check such as !enabled(find(...)) also passes when
    // find() returned null.
    return iface && iface->object() && iface->object()->property("enabled").toBool();
}

} // namespace

// Each test builds a new window, credential store and signed-in client in init() and tears them
// down in cleanup(). The service instance is started once in initTestCase() and shared by all
// tests.
class ServerDialogsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<InMemoryCredentialStore> m_credentials;
    std::unique_ptr<ClientApp> m_app;
    // Incremented per finished API request so that cleanup() can wait until it equals the number
    // of requests sent.
    int m_requestsFinished = 0;
    // The dialogs item is also a child of the client's root item; the QPointer turns null if that
    // item is destroyed first, making the delete in cleanup() a no-op.
    QPointer<QQuickItem> m_dialogs;
    // Grows with every init(), so each test registers a distinct account (viewer1, viewer2, …) on
    // the shared service.
    int m_accounts = 0;

    ServersModule *module() const { return m_app->servers(); }
    ServerStore *store() const { return module()->store(); }
    // Resolves key with params through the client's translate(), so assertions compare against the
    // same text the client produces for the dialogs.
    QString t(const char *key, const QVariantMap &params = {}) const
    {
        return m_app->translate(QString::fromLatin1(key), params);
    }
    QAccessibleInterface *find(QAccessible::Role role, const QString &name) const
    {
        return ::find(*m_window, role, name);
    }
    // Dialogs are exposed as properties of the ServerDialogs item. isOpen() and popupItem()
    // dereference the result without a null check, so a wrong name crashes instead of failing.
    QObject *dialog(const char *name) const { return m_dialogs->property(name).value<QObject *>(); }
    bool isOpen(const char *name) const { return dialog(name)->property("opened").toBool(); }
    QQuickItem *popupItem(const char *name) const
    {
        // The popup's content item is the root given to unreachableTexts(), which limits that
        // check to one dialog's contents.
        return qobject_cast<QQuickItem *>(dialog(name)->property("contentItem").value<QObject *>());
    }
    // Calls one of ServerDialogs' open functions as a view does.
    QJSValue call(const char *function, const QJSValueList &args = {})
    {
        // Wrapping the item as a JS object lets the QML function run with the item as this, as it
        // would when called from a view.
        QJSValue self = m_app->engine()->newQObject(m_dialogs);
        QJSValue result = self.property(QString::fromLatin1(function)).callWithInstance(self, args);
        // A thrown JS error is only logged; the test then fails on its own later checks, such as
        // isOpen().
        if (result.isError())
            qWarning("%s: %s", function, qPrintable(result.toString()));
        return result;
    }
    void type(const QString &text)
    {
        // Each character becomes one key click on the window, so the text goes to whichever item
        // has active focus. toLatin1() limits this to Latin-1 text.
        for (const QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }
    void key(Qt::Key key) { QTest::keyClick(m_window.get(), key); }
    QString ownServer(const QString &name)
    {
        // Returns an empty id when the create call's await result is truthy. Callers treat an
        // empty id as failure.
        if (await(module()->actions()->createServer(name)))
            return {};
        // The new server is taken to be the last one in the store. It is then selected, so the
        // dialogs act on it as the active server.
        const QString id = store()->servers().constLast().id;
        await(module()->navigation()->selectServer(id));
        return id;
    }

private slots:
    void initTestCase()
    {
        // Accessibility is switched on for the whole run so that queryAccessibleInterface() gives
        // interfaces for the window and its items.
        QAccessible::setActive(true);
        m_service = std::make_unique<ServiceInstance>();
        // A zero port means the service did not start, and every test would fail against it.
        QVERIFY(m_service->port != 0);
    }

    void init()
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1280, 800);
        m_credentials = std::make_unique<InMemoryCredentialStore>();
        AppConfig config = AppConfig::compiledIn();
        // The API and web origins both point at the loopback service started in initTestCase().
        config.apiOrigin = m_service->origin;
        config.webOrigin = m_service->origin;
        ClientEnvironment env{config, nullptr, m_window.get(), nullptr};
        env.credentials = m_credentials.get();
        m_app = std::make_unique<ClientApp>(env);
        m_requestsFinished = 0;
        // Connected before start(), so requests made while the client starts are counted as well;
        // cleanup() relies on this count matching requestsSent().
        connect(m_app->api(), &ApiClient::requestFinished, this, [this] { ++m_requestsFinished; });
        QVERIFY(m_app->start());
        m_window->show();
        m_window->requestActivate();
        // Key clicks from type() and key() reach only an active window.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        // A new account's tokens are handed to the session, which moves the client from SignIn to
        // Main.
        const ApiResult<AuthResult> auth = await(
            m_app->api()->auth().registerAccount(registration(QStringLiteral("viewer%1").arg(++m_accounts))));
        QVERIFY(auth);
        QVERIFY(await(m_app->session()->setAuth(auth->user, auth->accessToken, auth->refreshToken)));
        QTRY_COMPARE(m_app->stage(), ClientApp::Main);
        // Waits for the navigation's first load, so the dialogs open against a settled store.
        QTRY_VERIFY(!module()->navigation()->firstLoadRunning());

        QQmlComponent component(m_app->engine(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Servers/ServerDialogs.qml")));
        // The module is passed as an initial property, so it is already set when the component's
        // bindings are first evaluated.
        QObject *made = component.createWithInitialProperties({{"module", QVariant::fromValue(module())}});
        QVERIFY2(made, qPrintable(component.errorString()));
        m_dialogs = qobject_cast<QQuickItem *>(made);
        QVERIFY(m_dialogs);
        // The QObject parent ties the dialogs' lifetime to the root item. The visual parent places
        // them in the scene, where their popups and accessibility entries appear.
        m_dialogs->setParent(m_app->rootItem());
        m_dialogs->setParentItem(m_app->rootItem());
    }

    void cleanup()
    {
        // The dialogs go first, so none of them outlives the client whose module they reference.
        delete m_dialogs;
        if (m_app && m_app->signedIn()) {
            QTRY_VERIFY(m_app->connection()->status() != ConnectionStore::Connecting);
            // No refresh notices from now on, and the reloads they started have ended:
            // a request still in flight when the client goes would never finish.
            await(m_app->realtime()->stopSignalR());
            QTRY_COMPARE(m_requestsFinished, m_app->api()->requestsSent());
            m_app->session()->signOut();
            QTRY_COMPARE(m_app->stage(), ClientApp::SignIn);
        }
        // The client is destroyed before the credential store and window it holds pointers to.
        m_app.reset();
        drainClientEvents();
        m_credentials.reset();
        m_window.reset();
    }

    void cleanupTestCase() { m_service.reset(); }

    void createOrJoin()
    {
        call("openCreateOrJoin");
        QTRY_VERIFY(isOpen("createOrJoinDialog"));
        QVERIFY(find(QAccessible::Dialog, t("createServer.modal.createTitle")));
        QVERIFY(find(QAccessible::PageTab, t("createServer.modal.tabCreate")));
        QAccessibleInterface *name = find(QAccessible::EditableText, t("createServer.modal.nameLabel"));
        QVERIFY(name);
        // The placeholder is exposed as the field's accessible description.
        QCOMPARE(name->text(QAccessible::Description), t("createServer.modal.namePlaceholder"));
        // The name field has focus as soon as the dialog opens, so type() below writes into it
        // without a click.
        QVERIFY(name->state().focused);
        QAccessibleInterface *submit = find(QAccessible::Button, t("createServer.modal.createSubmit"));
        QVERIFY(submit);
        // Create stays disabled while the name is empty.
        QVERIFY(!enabled(submit));
        const QStringList missing = unreachableTexts(*m_window, popupItem("createOrJoinDialog"));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(" | ")));

        // Typed into the focused field; Press creates, and the dialog closes.
        type(QStringLiteral("  Typed  "));
        QVERIFY(enabled(submit));
        const qsizetype count = store()->servers().size();
        QVERIFY(press(submit));
        QTRY_VERIFY(!isOpen("createOrJoinDialog"));
        QCOMPARE(store()->servers().size(), count + 1);
        // The typed "  Typed  " was stored trimmed as "Typed".
        QCOMPARE(store()->servers().constLast().name, QStringLiteral("Typed"));

        // Opened again it starts empty on the create tab; the join tab takes a bad code,
        // Enter submits it, the button reads "Validating..." meanwhile, and the inline
        // error stays with the open dialog.
        call("openCreateOrJoin");
        QTRY_VERIFY(isOpen("createOrJoinDialog"));
        // A disabled create button on reopening shows that the name field was cleared.
        QVERIFY(!enabled(find(QAccessible::Button, t("createServer.modal.createSubmit"))));
        QVERIFY(press(find(QAccessible::PageTab, t("createServer.modal.tabJoin"))));
        QVERIFY(find(QAccessible::Dialog, t("createServer.modal.joinTitle")));
        QAccessibleInterface *invite = find(QAccessible::EditableText, t("createServer.modal.joinCodeLabel"));
        QVERIFY(invite);
        // Focus reaches the invite field only some time after the tab switch, hence the wait.
        QTRY_VERIFY(invite->state().focused);
        type(QStringLiteral("parlora://invite/nothing"));
        key(Qt::Key_Return);
        // Checked without waiting: the label shows only while the join request is in flight.
        QVERIFY(find(QAccessible::Button, t("createServer.modal.validating")));
        QTRY_VERIFY(find(QAccessible::AlertMessage, t("errors.api.invites.not_found")));
        QVERIFY(isOpen("createOrJoinDialog"));
        // The failed join added no server.
        QCOMPARE(store()->servers().size(), count + 1);
        const QStringList missingJoin = unreachableTexts(*m_window, popupItem("createOrJoinDialog"));
        QVERIFY2(missingJoin.isEmpty(), qPrintable(missingJoin.join(" | ")));

        // Escape cancels.
        key(Qt::Key_Escape);
        QTRY_VERIFY(!isOpen("createOrJoinDialog"));
    }

    void channelDialogs()
    {
        const QString serverId = ownServer(QStringLiteral("Rooms"));
        QVERIFY(!serverId.isEmpty());

        // A category: Enter in the name field creates it.
        call("openCreateChannel", {serverId, int(ChannelItemForm::CategoryItem), QString(), QString(), -1});
        QTRY_VERIFY(isOpen("channelItemDialog"));
        QVERIFY(find(QAccessible::Dialog, t("channelSidebar.modal.createCategoryTitle")));
        QVERIFY(!find(QAccessible::ComboBox, t("channelSidebar.modal.typeLabel")));
        QVERIFY(!find(QAccessible::EditableText, t("channelSidebar.modal.topicLabel")));
        type(QStringLiteral("Stage"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!isOpen("channelItemDialog"));
        // The server is new, so the category just made is its only one.
        QCOMPARE(store()->categories(serverId).size(), 1);
        const ChannelCategory category = store()->categories(serverId).constFirst();
        QCOMPARE(category.name, QStringLiteral("Stage"));

        // A channel in it: type, description with its counter; Enter in the name does not
        // submit a channel, Press does.
        call("openCreateChannel", {serverId, int(ChannelItemForm::ChannelItem), category.id, category.id, 0});
        QTRY_VERIFY(isOpen("channelItemDialog"));
        QVERIFY(find(QAccessible::StaticText, t("channelSidebar.modal.createChannelInCategoryBody",
                                                {{"name", QStringLiteral("Stage")}})));
        QAccessibleInterface *kind = find(QAccessible::ComboBox, t("channelSidebar.modal.typeLabel"));
        QVERIFY(kind);
        // The description counter starts at 0 of 120.
        QVERIFY(find(QAccessible::StaticText, QStringLiteral("0/120")));
        const QStringList missing = unreachableTexts(*m_window, popupItem("channelItemDialog"));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(" | ")));
        type(QStringLiteral("talk"));
        key(Qt::Key_Return);
        // Enter in the channel name left the dialog open, unlike Enter in the category form above.
        QVERIFY(isOpen("channelItemDialog"));
        auto *form = dialog("channelItemDialog")->property("form").value<ChannelItemForm *>();
        QVERIFY(form);
        // The type list opens and takes a choice by Press.
        QVERIFY(press(kind));
        QTRY_VERIFY(find(QAccessible::ListItem, t("channelSidebar.modal.typeVoice")));
        QVERIFY(press(find(QAccessible::ListItem, t("channelSidebar.modal.typeVoice"))));
        // The list's choice reaches the dialog's form object directly.
        QCOMPARE(form->channelKind(), ChannelItemForm::VoiceChannel);
        // Choosing closes the list, so its items leave the tree.
        QTRY_VERIFY(!find(QAccessible::ListItem, t("channelSidebar.modal.typeVoice")));
        QAccessibleInterface *topic = find(QAccessible::EditableText, t("channelSidebar.modal.topicLabel"));
        QVERIFY(topic);
        QObject *topicField = topic->object();
        // Focus moves by calling the field's QML method, because key navigation between fields is
        // not under test here.
        QVERIFY(QMetaObject::invokeMethod(topicField, "forceActiveFocus"));
        QTRY_VERIFY(topic->state().focused);
        type(QStringLiteral("  Voices  "));
        // The counter counts trimmed text: "  Voices  " is 10 typed characters but shows 6/120,
        // and "Voices" is also what gets stored.
        QVERIFY(find(QAccessible::StaticText, QStringLiteral("6/120")));
        QVERIFY(press(find(QAccessible::Button, t("common.create"))));
        QTRY_VERIFY(!isOpen("channelItemDialog"));
        const QList<Channel> inside = channelsOfCategory(store()->channels(serverId), category.id);
        QCOMPARE(inside.size(), 1);
        QCOMPARE(inside.constFirst().name, QStringLiteral("talk"));
        QCOMPARE(inside.constFirst().type, ChannelType::Voice);
        QCOMPARE(inside.constFirst().topic, QStringLiteral("Voices"));

        // Settings of the channel start with its values; Escape leaves it unchanged.
        call("openEdit", {serverId, int(ChannelItemForm::ChannelItem), inside.constFirst().id});
        QTRY_VERIFY(isOpen("channelItemDialog"));
        QVERIFY(find(QAccessible::Dialog, t("common.settings")));
        QVERIFY(find(QAccessible::StaticText, t("channelSidebar.modal.editBodyChannel")));
        // The settings form of an existing channel offers no type chooser.
        QVERIFY(!find(QAccessible::ComboBox, t("channelSidebar.modal.typeLabel")));
        QCOMPARE(
            find(QAccessible::EditableText, t("channelSidebar.modal.nameLabel"))->text(QAccessible::Value),
            QStringLiteral("talk"));
        // Appended to the prefilled "talk"; Escape must then discard it.
        type(QStringLiteral("-more"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!isOpen("channelItemDialog"));
        QCOMPARE(store()->channel(serverId, inside.constFirst().id)->name, QStringLiteral("talk"));

        // Deleting the category: its name, the warning and what happens to its channels.
        call("openDelete", {serverId, int(ChannelItemForm::CategoryItem), category.id});
        QTRY_VERIFY(isOpen("deleteItemDialog"));
        QVERIFY(find(QAccessible::Dialog, t("channelSidebar.modal.deleteTitle")));
        QVERIFY(find(QAccessible::Heading, QStringLiteral("Stage")));
        QVERIFY(find(QAccessible::StaticText, t("channelSidebar.modal.noUndo")));
        QVERIFY(find(QAccessible::StaticText, t("channelSidebar.modal.deleteBodyCategory")));
        const QStringList missingDelete = unreachableTexts(*m_window, popupItem("deleteItemDialog"));
        QVERIFY2(missingDelete.isEmpty(), qPrintable(missingDelete.join(" | ")));
        QVERIFY(press(find(QAccessible::Button, t("common.delete"))));
        QTRY_VERIFY(!isOpen("deleteItemDialog"));
        QVERIFY(store()->categories(serverId).isEmpty());
        // The category's channel survives its deletion, with no category left.
        QCOMPARE(store()->channel(serverId, inside.constFirst().id)->categoryId, std::nullopt);
    }

    void deleteServer()
    {
        // Two servers, so that one is left to become active once the other is deleted.
        const QString keep = ownServer(QStringLiteral("Keep"));
        const QString serverId = ownServer(QStringLiteral("Game Night"));
        QVERIFY(!keep.isEmpty() && !serverId.isEmpty());
        // true asks for the delete form; the call further below passes false for leaving.
        call("openExit", {serverId, true, int(ServerActions::ExitOrigin::Dock)});
        QTRY_VERIFY(isOpen("serverExitDialog"));
        QVERIFY(find(QAccessible::Dialog, t("serverManage.title.delete")));
        QVERIFY(find(QAccessible::StaticText, t("serverManage.body.delete")));
        QVERIFY(find(QAccessible::StaticText,
                     t("serverManage.detail.delete", {{"name", QStringLiteral("Game Night")}})));
        const QStringList missing = unreachableTexts(*m_window, popupItem("serverExitDialog"));
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(" | ")));
        QAccessibleInterface *field = find(QAccessible::EditableText, t("serverManage.confirmLabel"));
        QVERIFY(field);
        QVERIFY(field->state().focused);
        QAccessibleInterface *confirm = find(QAccessible::Button, t("serverManage.action.delete"));
        // Delete stays disabled until the typed text matches the server's name.
        QVERIFY(!enabled(confirm));

        // Another letter case neither enables the button nor confirms with Enter.
        type(QStringLiteral("game night"));
        QVERIFY(!enabled(confirm));
        key(Qt::Key_Return);
        QVERIFY(isOpen("serverExitDialog"));
        QVERIFY(store()->server(serverId));

        // The exact name with a trailing blank does; Enter deletes.
        for (int i = 0; i < 10; ++i)
            key(Qt::Key_Backspace);
        type(QStringLiteral("Game Night "));
        // Surrounding blanks are tolerated, but a difference in letter case is not.
        QVERIFY(enabled(confirm));
        key(Qt::Key_Return);
        QTRY_VERIFY(!isOpen("serverExitDialog"));
        QVERIFY(!store()->server(serverId));
        // With the active server gone, the first remaining server in the store becomes active.
        QCOMPARE(store()->activeServerId(), store()->servers().constFirst().id);
        // The deletion shows a success toast as the most recent toast.
        QCOMPARE(m_app->toasts()->toasts().constLast().message, t("serverManage.success.delete"));

        // Leaving names the server and needs no typing.
        call("openExit", {keep, false, int(ServerActions::ExitOrigin::ChannelList)});
        QTRY_VERIFY(isOpen("serverExitDialog"));
        QVERIFY(find(QAccessible::Dialog, t("serverManage.title.leave")));
        QVERIFY(!find(QAccessible::EditableText, t("serverManage.confirmLabel")));
        QVERIFY(enabled(find(QAccessible::Button, t("serverManage.action.leave"))));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!isOpen("serverExitDialog"));
    }
};

QTEST_MAIN(ServerDialogsTest)
#include "tst_server_dialogs.moc"
