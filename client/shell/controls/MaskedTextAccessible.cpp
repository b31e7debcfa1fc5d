/*
 * Supplies an accessibility interface for Qt Quick text inputs that hide their text. It reports
 * only the masked display text, the field's label or Accessible name, and its state. install
 * registers a factory that QAccessible consults for each object, and the factory returns null for
 * ordinary inputs so the default interface serves them. The text interface reads selection and
 * cursor from the item's properties and changes them through its invokable select and deselect
 * methods. Per-character geometry comes back empty, and setting focus is the only action.
 */
#include "controls/MaskedTextAccessible.h"

#include <QQuickWindow>

namespace {

constexpr int kEchoNormal = 0;

QAccessibleInterface *maskedFactory(const QString &, QObject *object)
{
    if (!MaskedTextAccessible::hidesText(object))
        return nullptr;
    // hidesText admits only objects inheriting QQuickTextInput, a QQuickItem subclass, so the
    // static_cast matches the object's type.
    return new MaskedTextAccessible(static_cast<QQuickItem *>(object));
}

} // namespace

MaskedTextAccessible::MaskedTextAccessible(QQuickItem *item) : QAccessibleObject(item) {}

void MaskedTextAccessible::install()
{
    // Removing first keeps a repeated install from registering the factory twice.
    QAccessible::removeFactory(&maskedFactory);
    QAccessible::installFactory(&maskedFactory);
}

bool MaskedTextAccessible::hidesText(const QObject *object)
{
    // A null object or one that is not a text input gets null from the factory, leaving it to
    // other factories.
    if (!object || !object->inherits("QQuickTextInput"))
        return false;
    // The interface is asked for while the field is still being built, before its echo
    // mode is set; a field that declares `concealsText` is known to hide from the start.
    return object->metaObject()->indexOfProperty("concealsText") >= 0 ||
           object->property("echoMode").toInt() != kEchoNormal;
}

QObject *MaskedTextAccessible::attached() const
{
    // Qt Quick parents the `Accessible` attached object to its item.
    for (QObject *child : item()->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    // With no attached object, the name and description both read as empty.
    return nullptr;
}

QString MaskedTextAccessible::maskedText() const
{
    // displayText carries the echo mode's mask characters, never the typed text.
    return item()->property("displayText").toString();
}

QWindow *MaskedTextAccessible::window() const
{
    return item()->window();
}

QAccessibleInterface *MaskedTextAccessible::parent() const
{
    // The nearest ancestor on the tree; the window stands for its content item.
    for (QQuickItem *up = item()->parentItem(); up; up = up->parentItem()) {
        if (item()->window() && up == item()->window()->contentItem())
            return QAccessible::queryAccessibleInterface(item()->window());
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(up))
            return iface;
    }
    return nullptr;
}

QString MaskedTextAccessible::text(QAccessible::Text type) const
{
    QObject *a = attached();
    switch (type) {
    case QAccessible::Name: {
        // Qt Quick withholds the Accessible name of a password input; a labelled field
        // (InputField) is named by its visible label.
        const QVariant label = item()->property("label");
        // An item without a label property yields an invalid variant, so plain fields fall through
        // to the Accessible name.
        if (label.isValid())
            return label.toString();
        return a ? a->property("name").toString() : QString();
    }
    case QAccessible::Description:
        return a ? a->property("description").toString() : QString();
    case QAccessible::Value:
        return maskedText();
    default:
        return {};
    }
}

QRect MaskedTextAccessible::rect() const
{
    QQuickItem *it = item();
    // Hidden or windowless fields report an empty rect.
    if (!it->window() || !it->isVisible())
        return {};
    const QPointF scene = it->mapToScene(QPointF(0, 0));
    // Maps item to scene to screen; width and height are truncated, so 120.7 becomes 120.
    return QRect(it->window()->mapToGlobal(scene.toPoint()), QSize(int(it->width()), int(it->height())));
}

QAccessible::State MaskedTextAccessible::state() const
{
    QQuickItem *it = item();
    QAccessible::State st;
    st.passwordEdit = true;
    st.readOnly = it->property("readOnly").toBool();
    st.editable = !st.readOnly;
    // Any enabled item counts as focusable, even if it does not take focus on tab.
    st.focusable = it->activeFocusOnTab() || it->isEnabled();
    st.focused = it->hasActiveFocus();
    st.disabled = !it->isEnabled();
    // A fully transparent item, with opacity near zero, also counts as invisible.
    st.invisible =
        !it->window() || !it->window()->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity());
    st.selectableText = true;
    return st;
}

// Only the text and action interfaces are exposed; other types get null. The static_casts move
// this pointer to the matching base subobject, as multiple inheritance requires.
void *MaskedTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

void MaskedTextAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    // Both offsets are zeroed first, so any index but 0, or an empty selection, gives 0..0. With
    // selectionStart 2 and selectionEnd 5, index 0 gives 2..5.
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = item()->property("selectionStart").toInt();
        *endOffset = item()->property("selectionEnd").toInt();
    }
}

int MaskedTextAccessible::selectionCount() const
{
    // The input holds at most one selection; a caret alone, where start equals end, counts as
    // none.
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
}

void MaskedTextAccessible::addSelection(int startOffset, int endOffset)
{
    // Replaces the current selection, since the input holds only one.
    setSelection(0, startOffset, endOffset);
}

void MaskedTextAccessible::removeSelection(int selectionIndex)
{
    // invokeMethod calls by name and only returns false if the item lacks the method.
    if (selectionIndex == 0)
        QMetaObject::invokeMethod(item(), "deselect");
}

void MaskedTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        QMetaObject::invokeMethod(item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int MaskedTextAccessible::cursorPosition() const
{
    return item()->property("cursorPosition").toInt();
}

void MaskedTextAccessible::setCursorPosition(int position)
{
    item()->setProperty("cursorPosition", position);
}

QString MaskedTextAccessible::text(int startOffset, int endOffset) const
{
    // The offsets index the mask string, so any slice holds only mask characters; mid clips
    // positions past the end.
    return maskedText().mid(startOffset, endOffset - startOffset);
}

int MaskedTextAccessible::characterCount() const
{
    return int(maskedText().size());
}

QRect MaskedTextAccessible::characterRect(int) const
{
    // No per-character geometry is reported, and offsetAtPoint answers -1, meaning no offset at
    // that point.
    return {};
}

int MaskedTextAccessible::offsetAtPoint(const QPoint &) const
{
    return -1;
}

void MaskedTextAccessible::scrollToSubstring(int, int) {}

QString MaskedTextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}

QStringList MaskedTextAccessible::actionNames() const
{
    return {setFocusAction()};
}

void MaskedTextAccessible::doAction(const QString &actionName)
{
    // Any other action name is ignored.
    if (actionName == setFocusAction())
        item()->forceActiveFocus(Qt::OtherFocusReason);
}

QStringList MaskedTextAccessible::keyBindingsForAction(const QString &) const
{
    return {};
}
