/*
 * Counts nested file-drag enters and leaves; the depth never falls below 0, and
 * overlayShownChanged fires only when crossing 0.
 */
#include "attachments/DropTracker.h"

void DropTracker::enter(bool hasFiles)
{
    if (hasFiles)
        setDepth(m_depth + 1);
}

void DropTracker::leave(bool hasFiles)
{
    if (hasFiles)
        setDepth(std::max(0, m_depth - 1));
}

void DropTracker::reset()
{
    setDepth(0);
}

void DropTracker::setDepth(int depth)
{
    const bool was = overlayShown();
    m_depth = depth;
    if (was != overlayShown())
        emit overlayShownChanged();
}
