#include "OrvanePlatform/DataControl/WlrDataControlPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>

#include <wayland-client.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/WaylandClient/WaylandConnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.clipboard");
  return *logger;
}

// One offer of the device: the types its owner announced.
struct Offer {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> types;
};

void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
  static_cast<Offer*>(data)->types.emplace_back(type);
}
const zwlr_data_control_offer_v1_listener offerListener = {offerType};

// Writes `bytes` into `fd` for a reader that takes them at its own pace,
// giving up after `timeout` in all (a reader that never reads would hold the
// clipboard's one thread) or when the reader closes its end (with SIGPIPE
// blocked on this thread, so a reader that goes away does not end the app).
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      if (left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0 && !(p.revents & (POLLERR | POLLHUP))) {
        continue;
      }
    }
    ok = false;
    break;
  }
  // A SIGPIPE raised meanwhile is taken here, not delivered once unblocked.
  const timespec none{0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

// The bytes a client writes into `fd` until it closes it, or nothing when it
// takes longer than `timeout` in all.
std::optional<std::vector<std::uint8_t>> readAll(int fd, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t chunk[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.insert(out.end(), chunk, chunk + n);
  }
}

}  // namespace

const std::vector<std::string>& WlrDataControlPasteboard::textTypes() {
  static const std::vector<std::string> types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                                 "TEXT"};
  return types;
}

// The connection and the clipboard's state, touched only on the thread.
struct WlrDataControlPasteboard::Session {
  WlrDataControlPasteboard* owner = nullptr;
  std::unique_ptr<WaylandConnection> connection;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  std::vector<std::unique_ptr<Offer>> offers;  // announced, not yet the selection
  std::unique_ptr<Offer> selection;            // what the clipboard holds now (another owner's or ours)

  // Our own source on the clipboard, if any, and what it offers.
  zwlr_data_control_source_v1* source = nullptr;
  Contents sourceContents;
  std::uint64_t sourceSerial = 0;

  ~Session() {
    dropSource();
    if (selection && selection->offer) zwlr_data_control_offer_v1_destroy(selection->offer);
    for (auto& o : offers) zwlr_data_control_offer_v1_destroy(o->offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
  }

  void dropSource() {
    if (source) zwlr_data_control_source_v1_destroy(source);
    source = nullptr;
    sourceContents.clear();
  }

  static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    auto o = std::make_unique<Offer>();
    o->offer = offer;
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, o.get());
    s->offers.push_back(std::move(o));
  }
  std::unique_ptr<Offer> takeOffer(zwlr_data_control_offer_v1* offer) {
    const auto it = std::ranges::find_if(offers, [&](const auto& o) { return o->offer == offer; });
    if (it == offers.end()) return nullptr;
    auto out = std::move(*it);
    offers.erase(it);
    return out;
  }
  static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    if (s->selection && s->selection->offer) zwlr_data_control_offer_v1_destroy(s->selection->offer);
    s->selection = offer ? s->takeOffer(offer) : nullptr;
  }
  static void onFinished(void* data, zwlr_data_control_device_v1*) {
    auto* s = static_cast<Session*>(data);
    zwlr_data_control_device_v1_destroy(s->device);
    s->device = nullptr;
  }
  static void onPrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    if (offer) {
      if (auto o = s->takeOffer(offer)) zwlr_data_control_offer_v1_destroy(o->offer);
    }
  }

  static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
    auto* s = static_cast<Session*>(data);
    if (source == s->source) {
      const auto it = std::ranges::find_if(s->sourceContents, [&](const Target& t) { return t.type == type; });
      if (it != s->sourceContents.end()) {
        if (!writeAll(fd, it->data, writeTimeout)) log().warn("clipboard: a reader did not take our {} in time", type);
      }
      std::lock_guard lock(s->owner->mutex_);
      if (s->sourceSerial == s->owner->stagedSerial_) ++s->owner->pasteRequests_;
      s->owner->changed_.notify_all();
    }
    close(fd);
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* s = static_cast<Session*>(data);
    if (source == s->source) {
      s->dropSource();
    } else {
      zwlr_data_control_source_v1_destroy(source);
    }
  }

  // True while our own source holds the clipboard.
  bool ownsSelection() const { return source != nullptr; }

  Contents read() {
    if (ownsSelection()) return sourceContents;
    Contents out;
    if (!selection) return out;
    for (const std::string& type : selection->types) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) break;
      zwlr_data_control_offer_v1_receive(selection->offer, type.c_str(), fds[1]);
      close(fds[1]);
      wl_display_flush(connection->display());
      auto bytes = readAll(fds[0], readTimeout);
      close(fds[0]);
      if (!bytes) {
        log().warn("clipboard: the owner did not hand over its {} in time", type);
        continue;
      }
      out.push_back({type, std::move(*bytes)});
    }
    return out;
  }

  // Puts `contents` on the clipboard as a source of ours (nothing: clears
  // it); true once the compositor has taken it.
  bool offer(Contents contents, std::uint64_t serial) {
    static const zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};
    dropSource();
    if (contents.empty()) {
      zwlr_data_control_device_v1_set_selection(device, nullptr);
    } else {
      source = zwlr_data_control_manager_v1_create_data_source(manager);
      zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
      for (const Target& t : contents) zwlr_data_control_source_v1_offer(source, t.type.c_str());
      sourceContents = std::move(contents);
      sourceSerial = serial;
      zwlr_data_control_device_v1_set_selection(device, source);
    }
    return connection->roundtrip();
  }
};

WlrDataControlPasteboard::WlrDataControlPasteboard(std::string socket) : socket_(std::move(socket)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

WlrDataControlPasteboard::~WlrDataControlPasteboard() {
  thread_.request_stop();
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  close(wakeFd_);
}

void WlrDataControlPasteboard::run(std::stop_token stop) {
  std::unique_ptr<Session> session;
  auto connect = [&]() -> Session* {
    if (session && session->connection->healthy() && session->device) return session.get();
    session.reset();
    auto connection = WaylandConnection::open(socket_);
    if (!connection) {
      log().error("clipboard: {}", connection.error().message);
      return nullptr;
    }
    auto s = std::make_unique<Session>();
    s->owner = this;
    s->connection = std::move(*connection);
    s->manager = static_cast<zwlr_data_control_manager_v1*>(
        s->connection->bind(&zwlr_data_control_manager_v1_interface, 2));
    if (!s->manager || !s->connection->seat()) {
      log().error("clipboard: the compositor offers no data control");
      return nullptr;
    }
    static const zwlr_data_control_device_v1_listener deviceListener = {Session::onDataOffer, Session::onSelection,
                                                                        Session::onFinished, Session::onPrimary};
    s->device = zwlr_data_control_manager_v1_get_data_device(s->manager, s->connection->seat());
    zwlr_data_control_device_v1_add_listener(s->device, &deviceListener, s.get());
    // The device announces the clipboard as it stands at once.
    if (!s->connection->roundtrip()) return nullptr;
    session = std::move(s);
    return session.get();
  };

  while (!stop.stop_requested()) {
    std::vector<std::function<void(Session&)>> steps;
    {
      std::lock_guard lock(mutex_);
      steps.swap(queue_);
    }
    for (auto& step : steps) {
      if (Session* s = connect()) {
        step(*s);
      } else {
        // The step learns there is no session from its promise being
        // broken: it is dropped unrun.
      }
    }
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}};
    wl_display* display = session ? session->connection->display() : nullptr;
    if (display) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      wl_display_flush(display);
      fds.push_back({wl_display_get_fd(display), POLLIN, 0});
    }
    const int ready = poll(fds.data(), fds.size(), -1);
    if (display) {
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        wl_display_read_events(display);
        wl_display_dispatch_pending(display);
      } else {
        wl_display_cancel_read(display);
      }
      if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR))) session.reset();
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      if (read(wakeFd_, &count, sizeof count) < 0) {
      }
    }
  }
  session.reset();
}

bool WlrDataControlPasteboard::onThread(const std::function<void(Session&)>& step) {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back([step, done](Session& s) {
      step(s);
      done->set_value();
    });
  }
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) return false;
  try {
    result.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // no session: the step was dropped
  }
}

Pasteboard::Staging WlrDataControlPasteboard::saveAndStage(const std::string& text) {
  Staging staging;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = ++stagedSerial_;
    pasteRequests_ = 0;
  }
  onThread([&](Session& s) {
    staging.saved = s.read();
    Contents contents;
    for (const auto& type : textTypes()) contents.push_back({type, std::vector<std::uint8_t>(text.begin(), text.end())});
    staging.staged = s.offer(std::move(contents), serial) && s.ownsSelection();
  });
  return staging;
}

bool WlrDataControlPasteboard::waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A request may already have come between the staging and this call: it
  // counts.
  std::stop_callback wake(stop, [this] { changed_.notify_all(); });
  const bool asked = changed_.wait_for(lock, timeout, [&] { return pasteRequests_ > 0 || stop.stop_requested(); });
  const bool got = asked && pasteRequests_ > 0;
  pasteRequests_ = 0;
  return got;
}

bool WlrDataControlPasteboard::restore(const Contents& saved, RestoreCondition condition) {
  bool restored = false;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = ++stagedSerial_;
    pasteRequests_ = 0;
  }
  onThread([&](Session& s) {
    // Another application's copy since the staging wins.
    if (condition == RestoreCondition::whileOwned && !s.ownsSelection()) return;
    restored = s.offer(saved, serial);
  });
  return restored;
}

bool WlrDataControlPasteboard::setText(const std::string& text) {
  bool set = false;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = ++stagedSerial_;
  }
  onThread([&](Session& s) {
    Contents contents;
    for (const auto& type : textTypes()) contents.push_back({type, std::vector<std::uint8_t>(text.begin(), text.end())});
    set = s.offer(std::move(contents), serial) && s.ownsSelection();
  });
  return set;
}

Pasteboard::Contents WlrDataControlPasteboard::contents() {
  Contents out;
  onThread([&](Session& s) { out = s.read(); });
  return out;
}

}  // namespace orvane
