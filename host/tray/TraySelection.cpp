/*
 * Reads the X11 tray manager selection over the xcb connection Qt already holds, with one request
 * and a wait for its reply per call. Off X11, or before a QGuiApplication exists, both functions
 * return 0.
 */
#include "tray/TraySelection.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
// Last: Xlib's macros (None, Bool, ...) would clash with names in Qt's headers.
#include <X11/Xlib.h>

namespace {

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int defaultScreen()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    // Without a display the screen number falls back to 0.
    return display ? DefaultScreen(display) : 0;
}

} // namespace

quint32 TraySelection::atom()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(defaultScreen());
    // The zero flag lets the server create the atom when it does not exist yet; on screen 1 the
    // name is _NET_SYSTEM_TRAY_S1.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()), nullptr);
    const quint32 result = reply ? reply->atom : 0;
    // xcb hands the reply over to be released with free; a failed request gives null and the
    // result 0.
    std::free(reply);
    return result;
}

quint32 TraySelection::owner(quint32 atom)
{
    xcb_connection_t *c = connection();
    if (!c || atom == 0)
        return 0;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    const quint32 result = reply ? reply->owner : 0;
    std::free(reply);
    return result;
}
