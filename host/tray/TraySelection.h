#pragma once

#include <QtGlobal>

// The X11 manager selection of the XEmbed system tray, read on Qt's own connection.
namespace TraySelection {

// The atom of _NET_SYSTEM_TRAY_S<default screen>; 0 when not running on X11.
quint32 atom();
// The window that owns the selection now; 0 when no tray runs.
quint32 owner(quint32 atom);

} // namespace TraySelection
