#include "servers/ChannelLayout.h"

#include "i18n/LocaleFormat.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

namespace {

// Ids as text in the user's locale; ids the collation calls equal fall back to their
// code units so that the order stays strict.
bool idLess(const QString &a, const QString &b)
{
    const int byLocale = i18n::compareText(a, b);
    if (byLocale != 0)
        return byLocale < 0;
    return a < b;
}

template <typename T> bool positionThenIdLess(const T &a, const T &b)
{
    if (a.position != b.position)
        return a.position < b.position;
    return idLess(a.id, b.id);
}

qsizetype indexOfItem(const QList<LayoutItem> &items, LayoutKind kind, const QString &id)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).kind == kind && items.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

bool channelOrderLess(const Channel &a, const Channel &b)
{
    return positionThenIdLess(a, b);
}

bool categoryOrderLess(const ChannelCategory &a, const ChannelCategory &b)
{
    return positionThenIdLess(a, b);
}

QList<LayoutItem> topLevelItems(const QList<ChannelCategory> &categories, const QList<Channel> &channels)
{
    QList<LayoutItem> items;
    items.reserve(categories.size() + channels.size());
    for (const ChannelCategory &category : categories)
        items.append({LayoutKind::Category, category.id, category.position});
    for (const Channel &channel : channels) {
        if (!channel.categoryId)
            items.append({LayoutKind::Channel, channel.id, channel.position});
    }
    std::stable_sort(items.begin(), items.end(), positionThenIdLess<LayoutItem>);
    return items;
}

QList<Channel> channelsOfCategory(const QList<Channel> &channels, const QString &categoryId)
{
    QList<Channel> out;
    for (const Channel &channel : channels) {
        if (channel.categoryId == categoryId)
            out.append(channel);
    }
    std::stable_sort(out.begin(), out.end(), channelOrderLess);
    return out;
}

std::optional<ChannelLayoutResult> computeChannelLayout(const QList<ChannelCategory> &categories,
                                                        const QList<Channel> &channels, LayoutItem item,
                                                        InsertTarget target)
{
    QList<LayoutItem> top = topLevelItems(categories, channels);
    QHash<QString, QStringList> inCategory;
    for (const ChannelCategory &category : categories) {
        QStringList ids;
        for (const Channel &channel : channelsOfCategory(channels, category.id))
            ids.append(channel.id);
        inCategory.insert(category.id, ids);
    }

    // Take the item out of its list.
    bool fromTop = false;
    std::optional<QString> fromCategory;
    qsizetype removedAt = -1;
    if (item.kind == LayoutKind::Category) {
        removedAt = indexOfItem(top, LayoutKind::Category, item.id);
        fromTop = true;
    } else {
        const auto channel = std::find_if(channels.cbegin(), channels.cend(),
                                          [&](const Channel &c) { return c.id == item.id; });
        if (channel == channels.cend())
            return std::nullopt;
        if (channel->categoryId) {
            const auto list = inCategory.find(*channel->categoryId);
            if (list != inCategory.end()) {
                removedAt = list->indexOf(item.id);
                if (removedAt >= 0)
                    list->removeAt(removedAt);
            }
            fromCategory = *channel->categoryId;
        } else {
            removedAt = indexOfItem(top, LayoutKind::Channel, item.id);
            fromTop = true;
        }
    }
    if (removedAt < 0)
        return std::nullopt;
    if (fromTop)
        top.removeAt(removedAt);

    // Put it at the target slot.
    qsizetype slot = target.index;
    if (target.scope == InsertTarget::TopLevel) {
        if (fromTop && removedAt < slot)
            --slot;
        slot = std::clamp<qsizetype>(slot, 0, top.size());
        top.insert(slot, {item.kind, item.id, 0});
    } else {
        if (item.kind == LayoutKind::Category)
            return std::nullopt;
        const auto list = inCategory.find(target.categoryId);
        if (list == inCategory.end())
            return std::nullopt;
        if (fromCategory == target.categoryId && removedAt < slot)
            --slot;
        slot = std::clamp<qsizetype>(slot, 0, list->size());
        list->insert(slot, item.id);
    }

    // Renumber every list from 0.
    ChannelLayoutResult result{categories, channels};
    QHash<QString, qsizetype> categoryRow, channelRow;
    for (qsizetype i = 0; i < result.categories.size(); ++i)
        categoryRow.insert(result.categories.at(i).id, i);
    for (qsizetype i = 0; i < result.channels.size(); ++i)
        channelRow.insert(result.channels.at(i).id, i);
    for (qsizetype i = 0; i < top.size(); ++i) {
        const LayoutItem &entry = top.at(i);
        if (entry.kind == LayoutKind::Category) {
            result.categories[categoryRow.value(entry.id)].position = i;
        } else {
            Channel &channel = result.channels[channelRow.value(entry.id)];
            channel.position = i;
            channel.categoryId.reset();
        }
    }
    for (auto it = inCategory.cbegin(); it != inCategory.cend(); ++it) {
        for (qsizetype i = 0; i < it->size(); ++i) {
            Channel &channel = result.channels[channelRow.value(it->at(i))];
            channel.categoryId = it.key();
            channel.position = i;
        }
    }
    return result;
}

QJsonObject layoutPayload(const ChannelLayoutResult &layout)
{
    QJsonArray categories;
    for (const ChannelCategory &category : layout.categories)
        categories.append(QJsonObject{{"id", category.id}, {"position", category.position}});
    QJsonArray channels;
    for (const Channel &channel : layout.channels) {
        channels.append(QJsonObject{{"id", channel.id},
                                    {"categoryId", channel.categoryId ? QJsonValue(*channel.categoryId)
                                                                      : QJsonValue(QJsonValue::Null)},
                                    {"position", channel.position}});
    }
    return QJsonObject{{"categories", categories}, {"channels", channels}};
}
