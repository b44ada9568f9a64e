#include "OrvanePlatform/X11/KeysymKeycodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

namespace orvane {
namespace {

struct Entry {
  std::uint16_t mac;
  std::uint32_t keysym;
};

// The US ANSI positions by their symbols on a US layout.
constexpr Entry kSymbols[] = {
    // Letters.
    {0, XK_a}, {11, XK_b}, {8, XK_c}, {2, XK_d}, {14, XK_e}, {3, XK_f}, {5, XK_g}, {4, XK_h}, {34, XK_i},
    {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n}, {31, XK_o}, {35, XK_p}, {12, XK_q},
    {15, XK_r}, {1, XK_s}, {17, XK_t}, {32, XK_u}, {9, XK_v}, {13, XK_w}, {7, XK_x}, {16, XK_y}, {6, XK_z},
    // Digits 1…9, 0.
    {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6}, {26, XK_7}, {28, XK_8},
    {25, XK_9}, {29, XK_0},
    // Punctuation: - = [ ] \ ; ' ` , . /
    {27, XK_minus}, {24, XK_equal}, {33, XK_bracketleft}, {30, XK_bracketright}, {42, XK_backslash},
    {41, XK_semicolon}, {39, XK_apostrophe}, {50, XK_grave}, {43, XK_comma}, {47, XK_period}, {44, XK_slash},
    // Escape, Backspace, Tab, Return, space, Caps Lock.
    {53, XK_Escape}, {51, XK_BackSpace}, {48, XK_Tab}, {36, XK_Return}, {49, XK_space}, {57, XK_Caps_Lock},
    // Insert (Help), Delete, Home, End, Page Up, Page Down.
    {114, XK_Insert}, {117, XK_Delete}, {115, XK_Home}, {119, XK_End}, {116, XK_Prior}, {121, XK_Next},
    // Arrows.
    {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up},
    // F1…F12.
    {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6}, {98, XK_F7},
    {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12},
    // Keypad Enter, contextual menu.
    {76, XK_KP_Enter}, {110, XK_Menu},
};

constexpr std::array<std::uint32_t, 128> buildTable() {
  std::array<std::uint32_t, 128> table{};
  for (const Entry& e : kSymbols) table[e.mac] = e.keysym;
  return table;
}

constexpr auto kTable = buildTable();

}  // namespace

std::optional<std::uint32_t> usLayoutKeysym(KeyCode macCode) {
  if (macCode.rawValue >= kTable.size() || kTable[macCode.rawValue] == 0) return std::nullopt;
  return kTable[macCode.rawValue];
}

void followKeymapChanges(Display* display) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return;
  const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, mask, mask);
}

void refreshKeymap(Display* display) {
  int opcode = 0, xkbEvent = -1, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor)) xkbEvent = -1;
  // setxkbmap and a layout switch announce the new map before any key of it
  // is pressed: a round trip first, so every notice sent so far is read.
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (xkbEvent >= 0 && event.type == xkbEvent) {
      // Xlib takes a new keyboard in as it reads the notice; a changed map
      // of the same keyboard is taken in here.
      const auto* any = reinterpret_cast<const XkbAnyEvent*>(&event);
      if (any->xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&event));
    }
  }
}

std::uint8_t keycodeForKeysym(Display* display, unsigned long keysym) {
  return XKeysymToKeycode(display, static_cast<KeySym>(keysym));
}

}  // namespace orvane
