#pragma once

#include "servers/ChannelLayout.h"
#include "servers/ChannelListModel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Turns pointer input on the channel list into a layout move. A primary press on a
// channel or category row (with ManageChannelOrder) records the point; moving 6 px or
// more with the button held starts the drag unless a layout save is in flight. The
// target is the one of the row under the pointer; a release over a target computes the
// new layout and applies it, any other end cancels. The click that ends a drag is
// swallowed until the next turn of the event loop.
class ChannelDragController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChannelListModel *model READ model WRITE setModel NOTIFY modelChanged)
    // A layout save is in flight: no drag starts and a release cancels.
    Q_PROPERTY(bool saving READ saving WRITE setSaving NOTIFY savingChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
    Q_PROPERTY(bool swallowClick READ swallowClick NOTIFY swallowClickChanged)
    Q_PROPERTY(QPointF position READ position NOTIFY positionChanged)
    Q_PROPERTY(QString itemName READ itemName NOTIFY draggingChanged)
    // The preview's dictionary key: a text channel, a voice channel or a category.
    Q_PROPERTY(QString previewKey READ previewKey NOTIFY draggingChanged)
    Q_PROPERTY(QString itemId READ itemId NOTIFY draggingChanged)
    // The row that shows the current target; -1 while there is none.
    Q_PROPERTY(int targetRow READ targetRow NOTIFY targetChanged)

public:
    static constexpr qreal kStartDistance = 6;

    explicit ChannelDragController(QObject *parent = nullptr);

    ChannelListModel *model() const { return m_model; }
    void setModel(ChannelListModel *model);
    bool saving() const { return m_saving; }
    void setSaving(bool saving);
    bool dragging() const { return m_item.has_value(); }
    bool swallowClick() const { return m_swallowClick; }
    QPointF position() const { return m_position; }
    QString itemName() const { return m_itemName; }
    QString previewKey() const { return m_previewKey; }
    QString itemId() const { return m_item ? m_item->id : QString(); }
    int targetRow() const { return m_targetRow; }
    std::optional<InsertTarget> target() const { return m_target; }

    // A press on `row` at `point` (any coordinates, used the same way throughout).
    Q_INVOKABLE void press(int row, QPointF point, bool primary);
    // The pointer is at `point` over `row` (-1: over no row).
    Q_INVOKABLE void move(QPointF point, int row, bool primaryHeld);
    // The button went up over `row`; true when a layout move was made.
    Q_INVOKABLE bool release(int row);
    // Pointer cancel, window blur or the view going away.
    Q_INVOKABLE void cancel();

signals:
    void modelChanged();
    void savingChanged();
    void draggingChanged();
    void swallowClickChanged();
    void positionChanged();
    void targetChanged();
    // A drop produced a layout for the server (the module applies it when present).
    void layoutChosen(const QString &serverId, const ChannelLayoutResult &layout);

private:
    void setTarget(std::optional<InsertTarget> target);
    std::optional<InsertTarget> usableTarget(int row) const;
    // Ends a drag or a pending press; the swallow flag clears on the next turn.
    void finish();

    QPointer<ChannelListModel> m_model;
    bool m_saving = false;
    std::optional<QPointF> m_pressPoint;
    int m_pressRow = -1;
    std::optional<LayoutItem> m_item; // set while dragging
    QString m_itemName;
    QString m_previewKey;
    QPointF m_position;
    std::optional<InsertTarget> m_target;
    int m_targetRow = -1;
    bool m_swallowClick = false;
    int m_generation = 0; // guards the deferred clear of the swallow flag
};
