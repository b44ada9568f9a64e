#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <cstring>
#include <optional>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

// Owns one GObject reference.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* object) : p(object) {}
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  explicit operator bool() const { return p != nullptr; }
};

using Accessible = Ref<AtspiAccessible>;

// Collects the error of one AT-SPI call and frees it.
struct ErrorSink {
  GError* error = nullptr;
  ~ErrorSink() { clear(); }
  void clear() {
    if (error) g_error_free(error);
    error = nullptr;
  }
  bool failed() const { return error != nullptr; }
  GError** operator&() {
    clear();
    return &error;
  }
};

bool hasState(AtspiAccessible* element, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(element));
  return states && atspi_state_set_contains(states.p, state);
}

bool isEditable(AtspiAccessible* element) {
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
  return static_cast<bool>(editable);
}

// The focused editable element at or below `element`, depth first, visiting
// at most `budget` elements in all.
Accessible findFocusedEditable(AtspiAccessible* element, int depth, int& budget) {
  if (--budget < 0) return {};
  if (hasState(element, ATSPI_STATE_FOCUSED) && isEditable(element)) {
    return Accessible(static_cast<AtspiAccessible*>(g_object_ref(element)));
  }
  if (depth >= AtspiFocusedTextSetter::maxSearchDepth) return {};
  ErrorSink e;
  const gint count = atspi_accessible_get_child_count(element, &e);
  if (e.failed()) return {};
  for (gint i = 0; i < count && budget > 0; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(element, i, &e));
    if (e.failed() || !child) continue;
    if (auto found = findFocusedEditable(child.p, depth + 1, budget)) return found;
  }
  return {};
}

}  // namespace

struct AtspiFocusedTextSetter::State {
  bool initialised = false;
  bool available = false;
  std::string displayName;
  DisplayHandle display;

  bool ensureAtspi() {
    if (!initialised) {
      initialised = true;
      // atspi_init answers 0 on success, 1 when already initialised.
      available = atspi_init() <= 1 && atspi_is_initialized();
      if (available) atspi_set_timeout(callTimeoutMs, callTimeoutMs);
    }
    return available;
  }

  // The process id of the window manager's active window.
  std::optional<long> activePid() {
    if (!display) {
      auto opened = openDisplay(displayName);
      if (!opened) return std::nullopt;
      display = std::move(*opened);
    }
    Display* d = display.get();
    const Atom activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    auto active = readLongProperty(d, DefaultRootWindow(d), activeAtom, XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    auto pid = readLongProperty(d, static_cast<Window>((*active)[0]), pidAtom, XA_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] <= 0) return std::nullopt;
    return (*pid)[0];
  }

  Accessible focusedEditable() {
    const auto pid = activePid();
    if (!pid || !ensureAtspi()) return {};
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    ErrorSink e;
    const gint count = atspi_accessible_get_child_count(desktop.p, &e);
    if (e.failed()) return {};
    for (gint i = 0; i < count; ++i) {
      Accessible app(atspi_accessible_get_child_at_index(desktop.p, i, &e));
      if (e.failed() || !app) continue;
      const guint appPid = atspi_accessible_get_process_id(app.p, &e);
      if (e.failed() || static_cast<long>(appPid) != *pid) continue;
      // The tree is read fresh: no event loop keeps the cache current here.
      atspi_accessible_clear_cache(app.p);
      int budget = maxVisitedElements;
      if (auto found = findFocusedEditable(app.p, 0, budget)) return found;
    }
    return {};
  }

  bool set(const std::string& text) {
    Accessible element = focusedEditable();
    if (!element) return false;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element.p));
    Ref<AtspiText> textIface(atspi_accessible_get_text_iface(element.p));
    if (!editable || !textIface) return false;
    ErrorSink e;
    gint position = -1;
    const gint selections = atspi_text_get_n_selections(textIface.p, &e);
    if (!e.failed() && selections > 0) {
      AtspiRange* range = atspi_text_get_selection(textIface.p, 0, &e);
      if (!e.failed() && range != nullptr && range->end_offset > range->start_offset) {
        const gint start = range->start_offset, end = range->end_offset;
        g_free(range);
        const gboolean deleted = atspi_editable_text_delete_text(editable.p, start, end, &e);
        if (e.failed() || !deleted) return false;
        position = start;
      } else if (range != nullptr) {
        g_free(range);
      }
    }
    if (position < 0) {
      position = atspi_text_get_caret_offset(textIface.p, &e);
      if (e.failed() || position < 0) return false;
    }
    // The length counts characters, as screen readers send it: Qt takes that
    // many characters, padding a byte count with NULs.
    const auto length = static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
    const gboolean inserted = atspi_editable_text_insert_text(editable.p, position, text.c_str(), length, &e);
    return !e.failed() && inserted;
  }
};

AtspiFocusedTextSetter::AtspiFocusedTextSetter(std::string displayName)
    : state_(std::make_unique<State>()), queue_(queueLabel) {
  state_->displayName = std::move(displayName);
}

AtspiFocusedTextSetter::~AtspiFocusedTextSetter() {
  // The state's display is closed on the queue that used it.
  queue_.sync([this] { state_.reset(); });
}

bool AtspiFocusedTextSetter::setFocusedSelectedText(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return false;
  bool done = false;
  queue_.sync([&] { done = state_->set(text); });
  return done;
}

}  // namespace orvane
