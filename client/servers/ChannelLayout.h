#pragma once

#include "records/Server.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The order of a server's channel list and the moves of its layout.

enum class LayoutKind
{
    Category,
    Channel
};

// One entry of the top-level list: a category or an uncategorised channel.
struct LayoutItem
{
    LayoutKind kind = LayoutKind::Channel;
    QString id;
    qint64 position = 0;
    bool operator==(const LayoutItem &) const = default;
};

// A drop slot: the top-level list or one category's channels, and the slot number there
// (0 = before the first entry).
struct InsertTarget
{
    enum Scope
    {
        TopLevel,
        Category
    } scope = TopLevel;
    QString categoryId;
    int index = 0;
    bool operator==(const InsertTarget &) const = default;
};

struct ChannelLayoutResult
{
    QList<ChannelCategory> categories;
    QList<Channel> channels;
    bool operator==(const ChannelLayoutResult &) const = default;
};

// A position given to a new item so that it sorts last in its list (2^53 - 1).
constexpr qint64 kAppendPosition = 9007199254740991;

// The standard order: position ascending, then id as text in the user's locale.
bool channelOrderLess(const Channel &a, const Channel &b);
bool categoryOrderLess(const ChannelCategory &a, const ChannelCategory &b);
// Categories and uncategorised channels in one list, ordered like channels.
QList<LayoutItem> topLevelItems(const QList<ChannelCategory> &categories, const QList<Channel> &channels);
// The channels of one category in the standard order.
QList<Channel> channelsOfCategory(const QList<Channel> &channels, const QString &categoryId);
// Moves the item to the slot and renumbers every list from 0; nothing when the item is
// unknown, the target category does not exist or a category is aimed into a category.
std::optional<ChannelLayoutResult> computeChannelLayout(const QList<ChannelCategory> &categories,
                                                        const QList<Channel> &channels, LayoutItem item,
                                                        InsertTarget target);
// {categories: [{id, position}], channels: [{id, categoryId, position}]} for every entry.
QJsonObject layoutPayload(const ChannelLayoutResult &layout);
