#pragma once

#include "OrvaneKit/Session/DesktopServices.h"

namespace orvane {

// The pieces each backend fills into DesktopServices, one file each.

// Every service of the X11 backend (X11Backend.cpp).
void fillX11Services(DesktopServices& services);
// The sway backend's window engine: chord bindings over IPC, the pointer through
// a layer-shell surface, windows through get_tree and commands, the screens
// from get_outputs and the workspaces (SwayWindowEngineBackend.cpp).
void fillSwayWindowEngineServices(DesktopServices& services);
// The sway backend's capture, window listing and focusing, input posting,
// typing, pasting, clipboard, frontmost window and running applications
// (SwayDesktopBackend.cpp).
void fillSwayDesktopServices(DesktopServices& services);
// The KWin backend's window engine: the chords from the key-state global,
// the pointer, windows and work areas through the bridge script, the snap
// preview on a layer-shell surface (KWinBackend.cpp).
void fillKWinWindowEngineServices(DesktopServices& services);
// The KWin backend's window listing and raising and its clipboard (KWinBackend.cpp).
void fillKWinDesktopServices(DesktopServices& services);
// The GNOME backend's window engine, through Orvane's GNOME Shell extension:
// the chords from its poll of the seat, the windows, the work areas and the
// snap preview as a Shell actor (GnomeShellBackend.cpp).
void fillGnomeShellWindowEngineServices(DesktopServices& services);
// The GNOME backend's dictation services: the clipboard, the paste chord,
// typing and the focused window, through the extension (GnomeShellBackend.cpp).
void fillGnomeShellDesktopServices(DesktopServices& services);
// A Wayland compositor without a backend: what works without the desktop's
// windows or global input (UnsupportedWaylandBackend.cpp).
DesktopServices unsupportedWaylandServices();

}  // namespace orvane
