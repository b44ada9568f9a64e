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
// A Wayland compositor without a backend: what works without the desktop's
// windows or global input (UnsupportedWaylandBackend.cpp).
DesktopServices unsupportedWaylandServices();

}  // namespace orvane
