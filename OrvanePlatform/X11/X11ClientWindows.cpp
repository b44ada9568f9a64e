#include "OrvanePlatform/X11/X11ClientWindows.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace orvane {

std::string appIDFromWMClass(std::string_view className) {
  std::string id(className);
  for (char& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return id;
}
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The atoms read here, interned in one pipelined batch per read.
enum AtomIndex : std::size_t {
  netWmPid,
  netWmWindowType,
  netWmWindowOpacity,
  netFrameExtents,
  wmClass,
  netWmName,
  utf8String,
  wmName,
  netWmState,
  netWmDesktop,
  wmState,
  netCurrentDesktop,
  cardinal,
  atomType,
  stringType,
  firstNamedAtom,  // the window types and states below are matched by name
};

constexpr const char* fixedAtomNames[] = {
    "_NET_WM_PID",  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_OPACITY", "_NET_FRAME_EXTENTS",
    "WM_CLASS",     "_NET_WM_NAME",        "UTF8_STRING",            "WM_NAME",
    "_NET_WM_STATE", "_NET_WM_DESKTOP",    "WM_STATE",               "_NET_CURRENT_DESKTOP",
    "CARDINAL",     "ATOM",                "STRING",
};

constexpr const char* namedAtoms[] = {
    "_NET_WM_WINDOW_TYPE_NORMAL",       "_NET_WM_WINDOW_TYPE_DIALOG",       "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_TOOLBAR",      "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",      "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",        "_NET_WM_WINDOW_TYPE_DND",          "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_STICKY",             "_NET_WM_STATE_ABOVE",              "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",         "_NET_WM_STATE_FULLSCREEN",         "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",     "_NET_WM_STATE_SHADED",             "_NET_WM_STATE_MODAL",
};

struct Atoms {
  std::vector<xcb_atom_t> fixed;
  std::unordered_map<xcb_atom_t, std::string> names;
};

Atoms internAtoms(xcb_connection_t* c, const char* listName) {
  std::vector<const char*> all(std::begin(fixedAtomNames), std::end(fixedAtomNames));
  all.insert(all.end(), std::begin(namedAtoms), std::end(namedAtoms));
  all.push_back(listName);
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(all.size());
  for (const char* name : all) cookies.push_back(xcb_intern_atom(c, 0, std::strlen(name), name));
  Atoms atoms;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    if (i < std::size(fixedAtomNames) || i + 1 == cookies.size()) {
      atoms.fixed.push_back(atom);
    } else if (atom != XCB_ATOM_NONE) {
      atoms.names.emplace(atom, all[i]);
    }
  }
  return atoms;
}

XcbReply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

// The 32-bit items of a property reply of the expected type, or nothing.
std::optional<std::vector<std::uint32_t>> items32(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  const int count = xcb_get_property_value_length(reply) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

std::optional<std::uint32_t> firstItem(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  auto values = items32(reply, type);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> textOf(const xcb_get_property_reply_t* reply, xcb_atom_t stringAtom) {
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  // A text property may end in NUL; STRING is Latin-1 by ICCCM.
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return reply->type == stringAtom ? latin1ToUtf8(bytes) : std::string(bytes);
}

std::vector<std::string> atomNames(const std::optional<std::vector<std::uint32_t>>& atoms, const Atoms& known) {
  std::vector<std::string> names;
  if (!atoms) return names;
  for (auto atom : *atoms) {
    auto it = known.names.find(atom);
    names.push_back(it == known.names.end() ? std::string() : it->second);
  }
  return names;
}

struct ClientCookies {
  xcb_get_property_cookie_t pid, type, opacity, extents, wmClass, netName, name, state, desktop, wmState;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
};

// The pid the X server knows for the client that made `window`, through the
// X-Resource extension; for clients that do not set _NET_WM_PID.
std::optional<std::int32_t> resourcePid(Display* display, Window window) {
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<std::int32_t> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      const pid_t value = XResGetClientPid(&values[i]);
      if (value > 0) pid = static_cast<std::int32_t>(value);
    }
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

bool hasResourceExtension(Display* display) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  return XResQueryExtension(display, &event, &error) && XResQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

}  // namespace

std::optional<Rect> outerFrame(const X11ClientProperties& client) {
  if (!client.clientRect) return std::nullopt;
  const Rect& r = *client.clientRect;
  if (!client.frameExtents) return r;
  const auto& [left, right, top, bottom] = *client.frameExtents;
  return Rect(r.minX() - static_cast<double>(left), r.minY() - static_cast<double>(top),
              r.width() + static_cast<double>(left + right), r.height() + static_cast<double>(top + bottom));
}

std::optional<std::string> clientTitle(const X11ClientProperties& client) {
  if (client.netWmName && !client.netWmName->empty()) return client.netWmName;
  if (client.wmName && !client.wmName->empty()) return client.wmName;
  return std::nullopt;
}

std::int32_t clientPid(const X11ClientProperties& client) {
  if (client.netWmPid && *client.netWmPid > 0) return *client.netWmPid;
  if (client.clientPid && *client.clientPid > 0) return *client.clientPid;
  return 0;
}

bool isOnOtherDesktop(const X11ClientProperties& client) {
  if (!client.desktop || !client.currentDesktop || *client.desktop == 0xFFFFFFFFu) return false;
  return *client.desktop != *client.currentDesktop;
}

bool isIconified(const X11ClientProperties& client) {
  if (client.wmState && *client.wmState == 3) return true;
  for (const auto& state : client.states) {
    if (state == "_NET_WM_STATE_HIDDEN") return true;
  }
  return false;
}

std::optional<std::vector<X11ClientProperties>> readManagedClients(Display* display, const char* list) {
  xcb_connection_t* c = XGetXCBConnection(display);
  const Window root = DefaultRootWindow(display);
  // Xlib may hold requests it has not sent yet; flush them so xcb's sequence
  // numbers follow them.
  XFlush(display);
  const Atoms atoms = internAtoms(c, list);
  const xcb_atom_t listAtom = atoms.fixed.back();
  auto listCookie = xcb_get_property(c, 0, root, listAtom, XCB_ATOM_WINDOW, 0, 16384);
  auto currentCookie = xcb_get_property(c, 0, root, atoms.fixed[netCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1);
  auto listReply = propertyReply(c, listCookie);
  auto currentReply = propertyReply(c, currentCookie);
  auto windows = items32(listReply.get(), XCB_ATOM_WINDOW);
  if (!windows) return std::nullopt;
  const auto currentDesktop = firstItem(currentReply.get(), XCB_ATOM_CARDINAL);

  // Every request for every window first, then every reply: one round trip's
  // latency for the whole list instead of one per property.
  const auto& a = atoms.fixed;
  std::vector<ClientCookies> cookies;
  cookies.reserve(windows->size());
  for (xcb_window_t w : *windows) {
    ClientCookies k{};
    k.pid = xcb_get_property(c, 0, w, a[netWmPid], XCB_ATOM_CARDINAL, 0, 1);
    k.type = xcb_get_property(c, 0, w, a[netWmWindowType], XCB_ATOM_ATOM, 0, 64);
    k.opacity = xcb_get_property(c, 0, w, a[netWmWindowOpacity], XCB_ATOM_CARDINAL, 0, 1);
    k.extents = xcb_get_property(c, 0, w, a[netFrameExtents], XCB_ATOM_CARDINAL, 0, 4);
    k.wmClass = xcb_get_property(c, 0, w, a[wmClass], XCB_ATOM_STRING, 0, 1024);
    k.netName = xcb_get_property(c, 0, w, a[netWmName], a[utf8String], 0, 4096);
    k.name = xcb_get_property(c, 0, w, a[wmName], XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    k.state = xcb_get_property(c, 0, w, a[netWmState], XCB_ATOM_ATOM, 0, 64);
    k.desktop = xcb_get_property(c, 0, w, a[netWmDesktop], XCB_ATOM_CARDINAL, 0, 1);
    k.wmState = xcb_get_property(c, 0, w, a[wmState], a[wmState], 0, 2);
    k.attributes = xcb_get_window_attributes(c, w);
    k.geometry = xcb_get_geometry(c, w);
    k.origin = xcb_translate_coordinates(c, w, static_cast<xcb_window_t>(root), 0, 0);
    cookies.push_back(k);
  }

  std::vector<X11ClientProperties> clients;
  clients.reserve(windows->size());
  for (std::size_t i = 0; i < windows->size(); ++i) {
    const ClientCookies& k = cookies[i];
    X11ClientProperties p;
    p.window = (*windows)[i];
    p.currentDesktop = currentDesktop;
    auto pid = propertyReply(c, k.pid);
    auto type = propertyReply(c, k.type);
    auto opacity = propertyReply(c, k.opacity);
    auto extents = propertyReply(c, k.extents);
    auto wmClassReply = propertyReply(c, k.wmClass);
    auto netName = propertyReply(c, k.netName);
    auto name = propertyReply(c, k.name);
    auto state = propertyReply(c, k.state);
    auto desktop = propertyReply(c, k.desktop);
    auto wmStateReply = propertyReply(c, k.wmState);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, k.attributes, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, k.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, k.origin, nullptr));
    // A client destroyed since the list was read answers with errors only.
    if (!attributes || !geometry || !origin) continue;

    if (auto value = firstItem(pid.get(), XCB_ATOM_CARDINAL)) p.netWmPid = static_cast<std::int32_t>(*value);
    if (auto types = items32(type.get(), XCB_ATOM_ATOM)) p.windowTypes = atomNames(types, atoms);
    p.opacity = firstItem(opacity.get(), XCB_ATOM_CARDINAL);
    if (auto values = items32(extents.get(), XCB_ATOM_CARDINAL); values && values->size() == 4) {
      p.frameExtents = std::array<long, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
    }
    if (wmClassReply && wmClassReply->format == 8) {
      // WM_CLASS is "instance\0class\0".
      std::string_view bytes(static_cast<const char*>(xcb_get_property_value(wmClassReply.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(wmClassReply.get())));
      if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        std::string_view rest = bytes.substr(nul + 1);
        if (auto end = rest.find('\0'); end != std::string_view::npos) rest = rest.substr(0, end);
        p.wmClassName = latin1ToUtf8(rest);
      }
    }
    p.netWmName = textOf(netName.get(), a[stringType]);
    p.wmName = textOf(name.get(), a[stringType]);
    p.states = atomNames(items32(state.get(), XCB_ATOM_ATOM), atoms);
    p.desktop = firstItem(desktop.get(), XCB_ATOM_CARDINAL);
    p.wmState = firstItem(wmStateReply.get(), a[wmState]);
    p.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    p.clientRect = Rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    clients.push_back(std::move(p));
  }

  // Clients without _NET_WM_PID: ask the server who made them. One round
  // trip each, and most clients set the property.
  bool resourceChecked = false;
  bool resourceAvailable = false;
  for (auto& client : clients) {
    if (client.netWmPid) continue;
    if (!resourceChecked) {
      resourceAvailable = hasResourceExtension(display);
      resourceChecked = true;
    }
    if (!resourceAvailable) break;
    client.clientPid = resourcePid(display, client.window);
  }
  return clients;
}

}  // namespace orvane
