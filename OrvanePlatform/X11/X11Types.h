#pragma once

// The few Xlib types the X11 layer's headers name, declared exactly as Xlib
// declares them. Headers include this instead of <X11/Xlib.h>, whose macros
// (None, Bool, Status, Success…) break other libraries included after it;
// sources include Xlib itself.
struct _XDisplay;
typedef struct _XDisplay Display;
typedef unsigned long XID;
union _XEvent;
typedef union _XEvent XEvent;
typedef XID Window;
typedef unsigned long Atom;
typedef XID KeySym;
