#include "shell/BackgroundIncubator.h"

namespace {

// Long enough that building is not dominated by returning to the event loop, short enough
// that an answer or a key press waiting behind a slice is not noticed.
constexpr int kSliceMs = 6;

} // namespace

BackgroundIncubator::BackgroundIncubator(QObject *parent) : QObject(parent)
{
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, [this] { incubateFor(kSliceMs); });
}

void BackgroundIncubator::incubatingObjectCountChanged(int count)
{
    if (count > 0)
        m_slice.start();
    else
        m_slice.stop();
}
