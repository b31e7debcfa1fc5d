#pragma once

#include <QAccessibleObject>
#include <QPointer>
#include <QQuickItem>

// What assistive technology reads of a text input that hides its text (a password
// field): its name, state and the masked text only. Qt Quick's own interface hands
// out the clear text through the Value text and the text interface, so inputs in a
// masking echo mode get this one instead.
class MaskedTextAccessible : public QAccessibleObject,
                             public QAccessibleTextInterface,
                             public QAccessibleActionInterface
{
public:
    explicit MaskedTextAccessible(QQuickItem *item);

    // Makes every masking text input of the process answer with this interface. Call it
    // before the views are built (an input keeps the interface it was first given);
    // calling it again is harmless.
    static void install();
    // True for a QQuickTextInput (or TextField) whose echo mode hides the text, or that
    // declares a `concealsText` property (PasswordField).
    static bool hidesText(const QObject *object);

    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text type) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface, over the masked text
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleActionInterface
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }
    QObject *attached() const;
    QString maskedText() const;
};
