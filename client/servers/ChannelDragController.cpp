#include "servers/ChannelDragController.h"

#include "servers/ServerActions.h"
#include "servers/ServersLog.h"

#include <QTimer>

#include <cmath>

ChannelDragController::ChannelDragController(QObject *parent) : QObject(parent) {}

void ChannelDragController::setModel(ChannelListModel *model)
{
    if (m_model == model)
        return;
    cancel();
    m_model = model;
    emit modelChanged();
}

void ChannelDragController::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

void ChannelDragController::press(int row, QPointF point, bool primary)
{
    cancel();
    if (!primary || !m_model || !m_model->canReorder() || !m_model->dragItemAt(row))
        return;
    m_pressPoint = point;
    m_pressRow = row;
}

void ChannelDragController::move(QPointF point, int row, bool primaryHeld)
{
    if (!m_pressPoint)
        return;
    if (!primaryHeld) {
        cancel();
        return;
    }
    if (!m_item) {
        const QPointF delta = point - *m_pressPoint;
        if (m_saving || std::hypot(delta.x(), delta.y()) < kStartDistance)
            return;
        const std::optional<LayoutItem> item = m_model ? m_model->dragItemAt(m_pressRow) : std::nullopt;
        if (!item) {
            cancel();
            return;
        }
        const QModelIndex index = m_model->index(m_pressRow);
        m_item = item;
        m_itemName = index.data(ChannelListModel::NameRole).toString();
        m_previewKey = item->kind == LayoutKind::Category
                           ? QStringLiteral("channelSidebar.preview.moveCategory")
                       : index.data(ChannelListModel::VoiceRole).toBool()
                           ? QStringLiteral("channelSidebar.preview.moveVoiceChannel")
                           : QStringLiteral("channelSidebar.preview.moveTextChannel");
        ++m_generation;
        if (!m_swallowClick) {
            m_swallowClick = true;
            emit swallowClickChanged();
        }
        emit draggingChanged();
    }
    if (m_position != point) {
        m_position = point;
        emit positionChanged();
    }
    setTarget(usableTarget(row));
}

bool ChannelDragController::release(int row)
{
    if (!m_item) {
        finish();
        return false;
    }
    const std::optional<InsertTarget> target = usableTarget(row);
    const LayoutItem item = *m_item;
    const bool saving = m_saving;
    finish();
    if (!target || saving || !m_model)
        return false;
    const std::optional<ChannelLayoutResult> layout =
        computeChannelLayout(m_model->categories(), m_model->channels(), item, *target);
    if (!layout)
        return false;
    const QString serverId = m_model->serverId();
    qCDebug(lcServers) << "layout move of" << item.id << "in" << serverId;
    emit layoutChosen(serverId, *layout);
    if (ServersModule *module = m_model->module())
        module->actions()->applyLayout(serverId, *layout);
    return true;
}

void ChannelDragController::cancel()
{
    finish();
}

void ChannelDragController::finish()
{
    const bool wasDragging = m_item.has_value();
    m_pressPoint.reset();
    m_pressRow = -1;
    m_item.reset();
    m_itemName.clear();
    m_previewKey.clear();
    setTarget(std::nullopt);
    if (wasDragging)
        emit draggingChanged();
    if (m_swallowClick) {
        const int generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_generation || !m_swallowClick || m_item)
                return;
            m_swallowClick = false;
            emit swallowClickChanged();
        });
    }
}

std::optional<InsertTarget> ChannelDragController::usableTarget(int row) const
{
    if (!m_item || !m_model)
        return std::nullopt;
    std::optional<InsertTarget> target = m_model->targetAt(row);
    // A category only moves within the top-level list.
    if (target && m_item->kind == LayoutKind::Category && target->scope == InsertTarget::Category)
        return std::nullopt;
    return target;
}

void ChannelDragController::setTarget(std::optional<InsertTarget> target)
{
    const int row = target && m_model ? m_model->rowShowing(*target) : -1;
    if (target == m_target && row == m_targetRow)
        return;
    m_target = std::move(target);
    m_targetRow = row;
    emit targetChanged();
}
