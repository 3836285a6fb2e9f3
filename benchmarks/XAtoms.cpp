/*
    A bare X server (Xvfb, no window manager) has not yet interned the window-manager
    atoms that JUCE's X11 code looks up without creating them; setting a property with
    a missing atom is a fatal X error. Interning them first lets the benchmarks put an
    editor on a virtual screen. Kept apart from JUCE: Xlib's macros clash with it.
*/

#include <X11/Xlib.h>

void internWindowManagerAtoms()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                            "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" };

    for (const auto* name : names)
        XInternAtom (display, name, False);

    // The connection stays open: an X server that loses its last client resets, and
    // forgets the atoms again.
}
