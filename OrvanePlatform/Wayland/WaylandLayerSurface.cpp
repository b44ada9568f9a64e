/*
 * Shows one picture at a place in layout coordinates that may span several outputs, using an
 * overlay layer surface on each output the place reaches. Public calls post jobs to the event
 * thread, which owns the state once start() has returned. A new place goes through layout(), which
 * creates, moves or drops parts; a new frame alone goes straight to paint(). A new part is first
 * painted when the compositor configures it, and a frame that finds no free buffer waits for a
 * release. Button presses travel back through the same parts to the handler, in layout
 * coordinates.
 */
#include "OrvanePlatform/Wayland/WaylandLayerSurface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>

#include <wayland-client.h>

#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/WaylandArrowCursor.h"
#include "OrvanePlatform/Wayland/WaylandEventThread.h"

// The layer-shell header names an argument `namespace`, a C++ keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace orvane {
namespace {

// A rectangle in whole points.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Box&) const = default;
  // Rounds the edges, not the size, so rectangles that share an edge still meet after rounding.
  // From 10.4 to 20.6 gives left 10 and width 21 - 10 = 11, although the exact width is 10.2.
  static Box of(const Rect& rect) {
    const int left = static_cast<int>(std::lround(rect.minX()));
    const int top = static_cast<int>(std::lround(rect.minY()));
    return {left, top, static_cast<int>(std::lround(rect.maxX())) - left,
            static_cast<int>(std::lround(rect.maxY())) - top};
  }
  // Boxes that do not overlap give a zero width or height, which empty() reports. A place at x
  // 1800, 400 wide, on an output starting at 1920 leaves x 1920 and width 280.
  Box intersected(const Box& other) const {
    const int left = std::max(x, other.x), top = std::max(y, other.y);
    const int right = std::min(x + width, other.x + other.width);
    const int bottom = std::min(y + height, other.y + other.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
  }
};

struct Part;

// Serves as the release listener's data, so its address must hold while the wl_buffer lives; the
// unique_ptr in Part sees to that.
struct Buffer {
  std::unique_ptr<ShmBuffer> shm;
  bool busy = false;  // the compositor holds it until it releases it
  Part* part = nullptr;
  void* state = nullptr;  // the surface's State, which repaints on release
};

// What is shown on one output: the part of the place it holds.
struct Part {
  std::uint32_t outputName = 0;  // the registry's name of the wl_output
  wl_output* output = nullptr;
  Box outputBox;
  Box area;  // layout points
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  // The layer-shell protocol forbids attaching a buffer before the first configure, so paint()
  // does nothing until this is set.
  bool configured = false;
  bool dirty = false;  // a frame waits for a free buffer
  std::array<std::unique_ptr<Buffer>, 2> buffers;
};

}  // namespace

struct WaylandLayerSurface::State {
  std::string name;
  ButtonHandler onButton;
  std::unique_ptr<WaylandConnection> connection;
  wl_compositor* compositor = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  std::unique_ptr<WaylandArrowCursor> cursor;
  // A list, because `entered` and Buffer::part point at its elements, and these must not move when
  // other parts come or go.
  std::list<Part> parts;
  Part* entered = nullptr;
  double pointerX = 0, pointerY = 0;

  bool shown = false;
  Box place;
  // Kept after painting, since a configure, a move or a released buffer can call for it again.
  Frame frame;
  std::vector<Box> input;

  // Stopped before the rest goes.
  std::unique_ptr<WaylandEventThread> events;

  ~State() {
    // With the thread stopped, no listener can run on objects being destroyed. The order then goes
    // from parts to globals, and the final flush sends the destroy requests while the connection
    // is still open.
    if (events) events->stop();
    while (!parts.empty()) dropPart(parts.front());
    cursor.reset();
    if (pointer) wl_pointer_destroy(pointer);
    if (seat) wl_seat_destroy(seat);
    if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
    if (compositor) wl_compositor_destroy(compositor);
    if (connection) wl_display_flush(connection->display());
  }

  // -- Parts, one per output the place reaches

  void dropPart(Part& part) {
    // Clears the pointer before its target goes. The reference passed in is dead once this
    // returns, so callers must not touch the part again.
    if (entered == &part) entered = nullptr;
    for (auto& buffer : part.buffers) buffer.reset();
    // The layer surface is the wl_surface's role object and has to be destroyed before it.
    if (part.layer) zwlr_layer_surface_v1_destroy(part.layer);
    if (part.surface) wl_surface_destroy(part.surface);
    parts.remove_if([&](const Part& p) { return &p == &part; });
  }

  void placeLayer(Part& part) {
    zwlr_layer_surface_v1_set_anchor(part.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Margins from the output's own edge: -1 ignores every bar's exclusive zone.
    zwlr_layer_surface_v1_set_exclusive_zone(part.layer, -1);
    // The margins are top, right, bottom and left. Anchored to the top left, they become the
    // offset within the output: an area at x 2020 on an output at 1920 gets a left margin of 100.
    // This and the size take effect at the next commit.
    zwlr_layer_surface_v1_set_margin(part.layer, part.area.y - part.outputBox.y, 0, 0, part.area.x - part.outputBox.x);
    zwlr_layer_surface_v1_set_size(part.layer, static_cast<std::uint32_t>(part.area.width),
                                   static_cast<std::uint32_t>(part.area.height));
  }

  void createLayer(Part& part) {
    part.surface = wl_compositor_create_surface(compositor);
    part.layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, part.surface, part.output,
                                                       ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, name.c_str());
    zwlr_layer_surface_v1_set_keyboard_interactivity(part.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    static const zwlr_layer_surface_v1_listener listener = {&State::layerConfigure, &State::layerClosed};
    zwlr_layer_surface_v1_add_listener(part.layer, &listener, this);
    placeLayer(part);
    applyInput(part);
    // A first commit without a buffer asks the compositor for a configure; the picture follows
    // from layerConfigure().
    wl_surface_commit(part.surface);
  }

  Part* partOf(zwlr_layer_surface_v1* layer) {
    for (Part& part : parts) {
      if (part.layer == layer) return &part;
    }
    return nullptr;
  }
  Part* partOf(wl_surface* surface) {
    for (Part& part : parts) {
      if (part.surface == surface) return &part;
    }
    return nullptr;
  }

  static void layerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
                             std::uint32_t) {
    auto* self = static_cast<State*>(data);
    // Acknowledged before paint() commits, as the protocol requires. The size offered is ignored,
    // because the buffer always follows the part's own area.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    Part* part = self->partOf(layer);
    if (!part) return;
    part->configured = true;
    self->paint(*part);
  }
  static void layerClosed(void* data, zwlr_layer_surface_v1* layer) {
    auto* self = static_cast<State*>(data);
    // The output may still exist, in which case a later layout() makes a new part for it.
    if (Part* part = self->partOf(layer)) self->dropPart(*part);
  }

  // The parts for the place on the outputs there are now.
  void layout() {
    if (!shown) {
      while (!parts.empty()) dropPart(parts.front());
      return;
    }
    // Lets pending output changes arrive before the list is read.
    connection->roundtrip();
    const auto& outputs = connection->outputs();
    // Collected first, because dropPart() removes elements from the list this loop walks.
    std::vector<Part*> gone;
    for (Part& part : parts) {
      if (std::none_of(outputs.begin(), outputs.end(),
                       [&](const WaylandOutput& output) { return output.globalName == part.outputName; })) {
        gone.push_back(&part);
      }
    }
    for (Part* part : gone) dropPart(*part);
    for (const WaylandOutput& output : outputs) {
      const Box outputBox = Box::of(output.logical);
      const Box area = place.intersected(outputBox);
      auto found = std::find_if(parts.begin(), parts.end(),
                                [&](const Part& part) { return part.outputName == output.globalName; });
      if (area.empty()) {
        if (found != parts.end()) dropPart(*found);
        continue;
      }
      if (found == parts.end()) {
        Part& part = parts.emplace_back();
        part.outputName = output.globalName;
        part.output = output.output;
        part.outputBox = outputBox;
        part.area = area;
        createLayer(part);
        // Not painted here, as the new surface is not configured yet.
        continue;
      }
      if (found->area != area || found->outputBox != outputBox) {
        found->outputBox = outputBox;
        found->area = area;
        placeLayer(*found);
        applyInput(*found);
        // Drawn at the new size now; sway need not configure a surface
        // that only moved.
      }
      // Needed even when the area is unchanged: a place wider than the output can slide from x -50
      // to -100 and still cover it fully, yet a different section of the frame is then visible.
      paint(*found);
    }
  }

  // -- Drawing

  Buffer* freeBuffer(Part& part, int width, int height) {
    for (auto& slot : part.buffers) {
      // The compositor may still be reading a busy buffer, so it is neither drawn on nor replaced,
      // even if its size is out of date.
      if (slot && slot->busy) continue;
      if (slot && (slot->shm->width() != width || slot->shm->height() != height)) slot.reset();
      if (!slot) {
        auto shm = ShmBuffer::create(connection->shm(), width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
        if (!shm) return nullptr;
        slot = std::make_unique<Buffer>();
        slot->shm = std::move(*shm);
        slot->part = &part;
        slot->state = this;
        static const wl_buffer_listener listener = {&State::bufferReleased};
        wl_buffer_add_listener(slot->shm->buffer(), &listener, slot.get());
      }
      return slot.get();
    }
    return nullptr;
  }

  // A frame that found both buffers busy is drawn once one comes back.
  static void bufferReleased(void* data, wl_buffer*) {
    auto* buffer = static_cast<Buffer*>(data);
    buffer->busy = false;
    // Paints the frame held now, so of several frames that arrived while both buffers were busy,
    // just the newest is drawn.
    if (buffer->part->dirty) static_cast<State*>(buffer->state)->paint(*buffer->part);
  }

  // The frame's part for this output, drawn into a free buffer and committed.
  void paint(Part& part) {
    if (!part.configured || !part.surface) return;
    const int scale = std::max(1, frame.scale);
    const int width = part.area.width * scale;
    const int height = part.area.height * scale;
    Buffer* buffer = freeBuffer(part, width, height);
    if (!buffer) {
      part.dirty = true;
      return;
    }
    part.dirty = false;
    auto* pixels = reinterpret_cast<std::uint32_t*>(buffer->shm->data());
    // Where this output's section begins in the frame, in pixels. With the place at x 1800, the
    // area at 1920 and scale 2, left is 240: the first 240 columns belong to the output before it.
    const int left = (part.area.x - place.x) * scale;
    const int top = (part.area.y - place.y) * scale;
    for (int y = 0; y < height; ++y) {
      std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
      // A reused buffer still holds an older picture, so the row is made transparent first;
      // whatever the frame does not cover stays that way.
      std::fill(row, row + width, 0u);
      const int sourceY = top + y;
      if (sourceY < 0 || sourceY >= frame.height) continue;
      const int first = std::max(0, -left);
      // Limits the copy to columns the frame has. With left 240, a buffer 560 wide and a frame 600
      // wide, last is 360 and the remaining 200 columns stay clear.
      const int last = std::min(width, frame.width - left);
      if (last <= first) continue;
      // Shifted by left, so one column index fits both source and row. The frame's pixels must
      // hold width times height values, row after row without padding.
      const std::uint32_t* source = frame.pixels.data() + static_cast<std::size_t>(sourceY) * frame.width + left;
      std::copy(source + first, source + last, row + first);
    }
    buffer->busy = true;
    if (wl_surface_get_version(part.surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
      wl_surface_set_buffer_scale(part.surface, scale);
    }
    wl_surface_attach(part.surface, buffer->shm->buffer(), 0, 0);
    // Damage is counted in surface coordinates, so it takes the area in points and not the scaled
    // pixel size.
    wl_surface_damage(part.surface, 0, 0, part.area.width, part.area.height);
    wl_surface_commit(part.surface);
  }

  // -- Input

  void applyInput(Part& part) {
    // Starts empty, so with no input boxes the surface takes no pointer events and clicks go to
    // what lies beneath.
    wl_region* region = wl_compositor_create_region(compositor);
    for (const Box& box : input) {
      const Box inside = box.intersected(part.area);
      if (inside.empty()) continue;
      wl_region_add(region, inside.x - part.area.x, inside.y - part.area.y, inside.width, inside.height);
    }
    // The compositor copies the region, which can thus be destroyed at once. It applies from the
    // next commit, which is left to the caller.
    wl_surface_set_input_region(part.surface, region);
    wl_region_destroy(region);
  }

  static void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<State*>(data);
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    // Capabilities are sent again when devices come or go: a second announcement must not create a
    // second pointer, and losing the device also ends any hover.
    if (hasPointer && !self->pointer) {
      self->pointer = wl_seat_get_pointer(seat);
      static const wl_pointer_listener listener = {
          &State::pointerEnter,
          &State::pointerLeave,
          &State::pointerMotion,
          &State::pointerButton,
          [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
          [](void*, wl_pointer*) {},
          [](void*, wl_pointer*, std::uint32_t) {},
          [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
          [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
      };
      wl_pointer_add_listener(self->pointer, &listener, self);
    } else if (!hasPointer && self->pointer) {
      wl_pointer_destroy(self->pointer);
      self->pointer = nullptr;
      self->entered = nullptr;
    }
  }
  static void pointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                           wl_fixed_t y) {
    auto* self = static_cast<State*>(data);
    // Null for a surface that is not one of the parts, which makes pointerButton() ignore presses
    // there.
    self->entered = self->partOf(surface);
    if (self->entered && self->cursor) self->cursor->showFor(pointer, serial);
    self->pointerX = wl_fixed_to_double(x);
    self->pointerY = wl_fixed_to_double(y);
  }
  static void pointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
    auto* self = static_cast<State*>(data);
    if (self->entered && self->entered->surface == surface) self->entered = nullptr;
  }
  static void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<State*>(data);
    self->pointerX = wl_fixed_to_double(x);
    self->pointerY = wl_fixed_to_double(y);
  }
  static void pointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                            std::uint32_t state) {
    auto* self = static_cast<State*>(data);
    if (!self->entered || !self->onButton) return;
    // Pointer positions are relative to the surface, so the part's origin is added: 30 on an area
    // at x 1920 becomes 1950. The handler runs on the event thread and must not call sync(), which
    // would wait for that same thread.
    const Point at{self->entered->area.x + self->pointerX, self->entered->area.y + self->pointerY};
    self->onButton(at, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
  }
};

std::expected<std::unique_ptr<WaylandLayerSurface>, std::string> WaylandLayerSurface::start(std::string name,
                                                                                            ButtonHandler onButton,
                                                                                            const std::string& display) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->onButton = std::move(onButton);
  auto connection = WaylandConnection::open(display);
  if (!connection) return std::unexpected(connection.error().message);
  state->connection = std::move(*connection);
  WaylandConnection& wayland = *state->connection;
  state->compositor = static_cast<wl_compositor*>(wayland.bind(&wl_compositor_interface, 4));
  state->layerShell = static_cast<zwlr_layer_shell_v1*>(wayland.bind(&zwlr_layer_shell_v1_interface, 3));
  if (!state->compositor || !wayland.shm() || !state->layerShell) {
    return std::unexpected(std::string("the compositor offers no layer shell"));
  }
  // Without a handler neither seat nor cursor is made, and no pointer events are received.
  if (state->onButton) {
    // A seat of our own: the connection's has no listener to hear its pointer.
    state->seat = static_cast<wl_seat*>(wayland.bind(&wl_seat_interface, 5));
    state->cursor = std::make_unique<WaylandArrowCursor>(wayland.shm(), state->compositor);
    if (state->seat) {
      static const wl_seat_listener listener = {&State::seatCapabilities, [](void*, wl_seat*, const char*) {}};
      wl_seat_add_listener(state->seat, &listener, state.get());
    }
  }
  // The last dispatch on the calling thread. Once the event thread starts, the connection's events
  // and the state belong to it.
  if (!wayland.roundtrip()) return std::unexpected(std::string("the compositor hung up"));
  auto events = WaylandEventThread::start(wayland.display());
  if (!events) return std::unexpected(events.error());
  state->events = std::move(*events);
  std::unique_ptr<WaylandLayerSurface> surface(new WaylandLayerSurface());
  surface->state_ = std::move(state);
  return surface;
}

WaylandLayerSurface::~WaylandLayerSurface() {
  // Queued jobs and listeners hold a bare pointer to the state, so the thread has to end before
  // the state is released.
  if (state_) state_->events->stop();
}

void WaylandLayerSurface::show(Rect place, Frame frame) {
  state_->events->post([state = state_.get(), box = Box::of(place), frame = std::move(frame)]() mutable {
    // Being shown again after hide() counts as moved, since hide() dropped the parts.
    const bool moved = !state->shown || state->place != box;
    state->shown = true;
    state->place = box;
    state->frame = std::move(frame);
    if (moved) {
      state->layout();
      return;
    }
    for (Part& part : state->parts) state->paint(part);
  });
}

void WaylandLayerSurface::hide() {
  state_->events->post([state = state_.get()] {
    if (!state->shown) return;
    state->shown = false;
    state->layout();
  });
}

void WaylandLayerSurface::setInputRegion(std::vector<Rect> regions) {
  std::vector<Box> boxes;
  for (const Rect& region : regions) {
    const Box box = Box::of(region);
    // Boxes that round to nothing are left out here, so they cannot make an unchanged region look
    // new below.
    if (!box.empty()) boxes.push_back(box);
  }
  state_->events->post([state = state_.get(), boxes = std::move(boxes)] {
    if (state->input == boxes) return;
    state->input = boxes;
    for (Part& part : state->parts) {
      state->applyInput(part);
      // Commits the new region alone; with no buffer attached, the picture on screen stays.
      wl_surface_commit(part.surface);
    }
  });
}

// Returns after earlier show, hide and region jobs have run and the compositor has handled their
// requests, or when the event thread's time limit passes.
void WaylandLayerSurface::sync() { state_->events->sync(); }

}  // namespace orvane
