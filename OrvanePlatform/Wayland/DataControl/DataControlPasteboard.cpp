/*
 * Gives access to the Wayland clipboard from a single worker thread that owns the connection and
 * its protocol objects. Public calls queue a step under the mutex, wake the thread through an
 * eventfd and block until the step has run, while the same thread's poll loop also dispatches
 * compositor events between steps. Those events keep the current offer up to date, hand our bytes
 * to readers and tell when another application has taken over. A template writes the session once
 * for both data-control protocols. Serial numbers tie a reader's request to the latest staging, so
 * that a caller can wait for a paste and then restore what it saved.
 */
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include <wayland-client.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.clipboard");
  return *logger;
}

// The protocols' objects and requests, one table each: the two protocols
// have the same requests and events in the same order, so one session serves
// both.
struct ExtProtocol {
  static constexpr DataControlProtocol which = DataControlProtocol::ext;
  // The highest version asked for; bind takes the lower of this and what the compositor offers.
  // Listener tables are filled by position, so raising it needs a handler for every event the
  // newer version adds.
  static constexpr std::uint32_t version = 1;
  using Manager = ext_data_control_manager_v1;
  using Device = ext_data_control_device_v1;
  using Source = ext_data_control_source_v1;
  using Offer = ext_data_control_offer_v1;
  using DeviceListener = ext_data_control_device_v1_listener;
  using SourceListener = ext_data_control_source_v1_listener;
  using OfferListener = ext_data_control_offer_v1_listener;
  static const wl_interface* managerInterface() { return &ext_data_control_manager_v1_interface; }
  static Device* device(Manager* m, wl_seat* seat) { return ext_data_control_manager_v1_get_data_device(m, seat); }
  static Source* source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
  // The overloads of listen and destroy differ only in the proxy type, which lets ProtocolSession
  // make the same call for a device, a source or an offer under either protocol.
  static void listen(Device* d, const DeviceListener* l, void* data) { ext_data_control_device_v1_add_listener(d, l, data); }
  static void listen(Source* s, const SourceListener* l, void* data) { ext_data_control_source_v1_add_listener(s, l, data); }
  static void listen(Offer* o, const OfferListener* l, void* data) { ext_data_control_offer_v1_add_listener(o, l, data); }
  static void offer(Source* s, const char* type) { ext_data_control_source_v1_offer(s, type); }
  static void select(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
  static void receive(Offer* o, const char* type, int fd) { ext_data_control_offer_v1_receive(o, type, fd); }
  static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
  static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
  static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
};

struct WlrProtocol {
  static constexpr DataControlProtocol which = DataControlProtocol::wlr;
  // Version 2 has the primary selection's events, which are dropped.
  static constexpr std::uint32_t version = 2;
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Source = zwlr_data_control_source_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using SourceListener = zwlr_data_control_source_v1_listener;
  using OfferListener = zwlr_data_control_offer_v1_listener;
  static const wl_interface* managerInterface() { return &zwlr_data_control_manager_v1_interface; }
  static Device* device(Manager* m, wl_seat* seat) { return zwlr_data_control_manager_v1_get_data_device(m, seat); }
  static Source* source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
  static void listen(Device* d, const DeviceListener* l, void* data) { zwlr_data_control_device_v1_add_listener(d, l, data); }
  static void listen(Source* s, const SourceListener* l, void* data) { zwlr_data_control_source_v1_add_listener(s, l, data); }
  static void listen(Offer* o, const OfferListener* l, void* data) { zwlr_data_control_offer_v1_add_listener(o, l, data); }
  static void offer(Source* s, const char* type) { zwlr_data_control_source_v1_offer(s, type); }
  static void select(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
  static void receive(Offer* o, const char* type, int fd) { zwlr_data_control_offer_v1_receive(o, type, fd); }
  static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
  static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
  static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
};

// Writes `bytes` into `fd` for a reader that takes them at its own pace,
// giving up after `timeout` in all (a reader that never reads would hold the
// clipboard's one thread) or when the reader closes its end (with SIGPIPE
// blocked on this thread, so a reader that goes away does not end the app).
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
  // Without O_NONBLOCK a full pipe would hold write itself, and the deadline below would never be
  // looked at.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  bool ok = true;
  // Empty `bytes` skip the loop and count as success: the reader then sees only the end of the
  // stream when the caller closes the descriptor.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full. Waiting for room uses only what is left of the total, so a reader that
    // stalls several times does not get the whole timeout afresh each time.
    if (n < 0 && errno == EAGAIN) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      // The test for time left also keeps a negative number out of poll, where it would mean
      // waiting without end.
      if (left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0 && !(p.revents & (POLLERR | POLLHUP))) {
        continue;
      }
    }
    ok = false;
    break;
  }
  // A SIGPIPE raised meanwhile is taken here, not delivered once unblocked.
  const timespec none{0, 0};
  // The zero timeout makes this a check and not a wait: it ends as soon as no SIGPIPE is pending.
  while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
  }
  // The earlier mask is put back as it was, so a SIGPIPE that was already blocked before the call
  // stays blocked.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

// The bytes a client writes into `fd` until it closes it, or nothing when it
// takes longer than `timeout` in all.
std::optional<std::vector<std::uint8_t>> readAll(int fd, std::chrono::milliseconds timeout) {
  // An empty vector and nullopt differ: the first means the writer closed without sending
  // anything, the second a timeout or an error. Bytes that came before a timeout are discarded, so
  // a caller does not take a cut-off value for a whole one.
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t chunk[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so with 0.6 ms left the count is 0 and the read
    // is given up.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // The poll result is not examined further: when the writer has closed, poll may report only a
    // hangup, and read then returns 0, which is the normal end.
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.insert(out.end(), chunk, chunk + n);
  }
}

}  // namespace

std::string_view dataControlProtocolName(DataControlProtocol protocol) {
  switch (protocol) {
    case DataControlProtocol::ext: return "ext data control";
    case DataControlProtocol::wlr: return "wlr data control";
  }
  return "data control";
}

const std::vector<std::string>& DataControlPasteboard::textTypes() {
  // The order here is the order in which the types are announced to the compositor when text is
  // offered.
  static const std::vector<std::string> types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                                 "TEXT"};
  return types;
}

// The connection and the clipboard's state, touched only on the thread.
struct DataControlPasteboard::Session {
  // Takes over the connection, which from then on lives as long as the session.
  explicit Session(DataControlPasteboard* owner, std::unique_ptr<WaylandConnection> connection)
      : owner(owner), connection(std::move(connection)) {}
  virtual ~Session() = default;

  virtual DataControlProtocol protocol() const = 0;
  // False once the connection broke or the compositor ended the device.
  virtual bool usable() const = 0;
  // True while our own source holds the clipboard.
  virtual bool ownsSelection() const = 0;
  // What the clipboard holds now.
  virtual Contents read() = 0;
  // Puts `contents` on the clipboard as a source of ours (nothing: clears
  // it); true once the compositor has taken it.
  virtual bool offer(Contents contents, std::uint64_t serial) = 0;

  void sent(std::uint64_t serial) { owner->sent(serial); }

  DataControlPasteboard* owner;
  std::unique_ptr<WaylandConnection> connection;
};

template <class P>
struct DataControlPasteboard::ProtocolSession final : DataControlPasteboard::Session {
  // One offer of the device: the types its owner announced.
  struct Offer {
    typename P::Offer* offer = nullptr;
    std::vector<std::string> types;
  };

  typename P::Manager* manager = nullptr;
  typename P::Device* device = nullptr;
  // Held by pointer because each Offer's address is given to libwayland as listener data; it has
  // to stay put when the vector grows or the offer moves to `selection`.
  std::vector<std::unique_ptr<Offer>> offers;  // announced, not yet the selection
  std::unique_ptr<Offer> selection;            // what the clipboard holds now (another owner's or ours)

  // Our own source on the clipboard, if any, and what it offers.
  typename P::Source* source = nullptr;
  Contents sourceContents;
  std::uint64_t sourceSerial = 0;

  // A session on `connection` when the compositor offers the protocol.
  static std::unique_ptr<Session> open(DataControlPasteboard* owner, std::unique_ptr<WaylandConnection>& connection) {
    // `connection` is moved from only after the bind has succeeded. If the protocol is not
    // offered, the caller still holds the connection and can try the next protocol on it.
    auto* manager = static_cast<typename P::Manager*>(connection->bind(P::managerInterface(), P::version));
    if (!manager) return nullptr;
    auto s = std::make_unique<ProtocolSession>(owner, std::move(connection));
    s->manager = manager;
    // Static because libwayland keeps the pointer and does not copy the table. The entries are
    // positional and must follow the protocol's event order: data offer, selection, finished,
    // primary selection.
    static const typename P::DeviceListener deviceListener = {onDataOffer, onSelection, onFinished, onPrimary};
    s->device = P::device(manager, s->connection->seat());
    P::listen(s->device, &deviceListener, s.get());
    // The device announces the clipboard as it stands at once.
    if (!s->connection->roundtrip()) return nullptr;
    return s;
  }

  using Session::Session;
  ~ProtocolSession() override {
    // This body runs before the base class's members are destroyed, so every proxy is gone before
    // `connection` closes the display they belong to.
    dropSource();
    if (selection && selection->offer) P::destroy(selection->offer);
    for (auto& o : offers) P::destroy(o->offer);
    if (device) P::destroy(device);
    if (manager) P::destroy(manager);
  }

  DataControlProtocol protocol() const override { return P::which; }
  // The device turns null in onFinished, so a session can be unusable although its connection
  // still works. The worker checks this before each step, which is why read and offer use `device`
  // without a test.
  bool usable() const override { return connection->healthy() && device; }
  bool ownsSelection() const override { return source != nullptr; }

  // Clears the contents along with the proxy, so a null `source` goes with empty `sourceContents`.
  // Harmless when there is no source.
  void dropSource() {
    if (source) P::destroy(source);
    source = nullptr;
    sourceContents.clear();
  }

  static void onOfferType(void* data, typename P::Offer*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
  }
  static void onDataOffer(void* data, typename P::Device*, typename P::Offer* offer) {
    static const typename P::OfferListener offerListener = {onOfferType};
    auto* s = static_cast<ProtocolSession*>(data);
    auto o = std::make_unique<Offer>();
    o->offer = offer;
    // The listener has to be attached while the data-offer event is being handled, because the
    // events naming the offer's types follow directly after it.
    P::listen(offer, &offerListener, o.get());
    s->offers.push_back(std::move(o));
  }
  // Moves an announced offer out of the waiting list and hands its ownership to the caller; null
  // when the proxy is not in the list.
  std::unique_ptr<Offer> takeOffer(typename P::Offer* offer) {
    const auto it = std::ranges::find_if(offers, [&](const auto& o) { return o->offer == offer; });
    if (it == offers.end()) return nullptr;
    auto out = std::move(*it);
    offers.erase(it);
    return out;
  }
  static void onSelection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* s = static_cast<ProtocolSession*>(data);
    // Each selection event replaces the one before, so the old offer's proxy is destroyed first. A
    // null `offer` means the clipboard is now empty and leaves `selection` null.
    if (s->selection && s->selection->offer) P::destroy(s->selection->offer);
    s->selection = offer ? s->takeOffer(offer) : nullptr;
  }
  static void onFinished(void* data, typename P::Device*) {
    auto* s = static_cast<ProtocolSession*>(data);
    P::destroy(s->device);
    // Null makes usable() false. The session itself stays until the next step, when connect()
    // replaces it with a new one on a new connection.
    s->device = nullptr;
  }
  static void onPrimary(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* s = static_cast<ProtocolSession*>(data);
    if (offer) {
      // The primary selection is not used, but its offer was added to `offers` like any other;
      // without this it would stay there until the session ends.
      if (auto o = s->takeOffer(offer)) P::destroy(o->offer);
    }
  }

  static void onSend(void* data, typename P::Source* source, const char* type, int32_t fd) {
    auto* s = static_cast<ProtocolSession*>(data);
    // Runs on the worker thread, so a slow reader holds up queued steps for up to writeTimeout. A
    // type we do not have gets no bytes, only the close.
    if (source == s->source) {
      const auto it = std::ranges::find_if(s->sourceContents, [&](const Target& t) { return t.type == type; });
      if (it != s->sourceContents.end()) {
        if (!writeAll(fd, it->data, writeTimeout)) log().warn("clipboard: a reader did not take our {} in time", type);
      }
      // This may wake a waiter that calls restore at once. Its step is queued on this same thread,
      // so it cannot run before the descriptor below is closed.
      s->sent(s->sourceSerial);
    }
    // The descriptor is ours once the event arrives. It is closed on every path, since the reader
    // sees the end of the data only then.
    close(fd);
  }
  static void onCancelled(void* data, typename P::Source* source) {
    auto* s = static_cast<ProtocolSession*>(data);
    if (source == s->source) {
      // Another source has replaced ours. From here ownsSelection() is false, and a restore
      // limited to whileOwned leaves the clipboard alone.
      s->dropSource();
    } else {
      P::destroy(source);
    }
  }

  Contents read() override {
    // Our own contents are answered from memory. Asked for through the compositor, they would have
    // to be written by onSend on this very thread, which would be sitting in readAll until the
    // timeout.
    if (ownsSelection()) return sourceContents;
    Contents out;
    if (!selection) return out;
    // The timeout applies to each type, so an owner that announces 5 types and answers none holds
    // the thread for about 5 × 300 ms = 1.5 s. A type that times out is left out and the others
    // are still read.
    for (const std::string& type : selection->types) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) break;
      P::receive(selection->offer, type.c_str(), fds[1]);
      // libwayland duplicates the descriptor when it queues the request, so ours can go already.
      // It must go before the read: while we hold a write end open, the pipe never reports its
      // end.
      close(fds[1]);
      // The request may still be in the client's buffer; unless it is flushed, the owner does not
      // hear of it and readAll waits for nothing.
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

  bool offer(Contents contents, std::uint64_t serial) override {
    static const typename P::SourceListener sourceListener = {onSend, onCancelled};
    dropSource();
    if (contents.empty()) {
      // Selecting no source empties the clipboard. Restoring a clipboard that was empty when saved
      // ends up here.
      P::select(device, nullptr);
    } else {
      source = P::source(manager);
      P::listen(source, &sourceListener, this);
      for (const Target& t : contents) P::offer(source, t.type.c_str());
      // The contents and serial are in place before the roundtrip below, which may already
      // dispatch a send event for this source.
      sourceContents = std::move(contents);
      sourceSerial = serial;
      P::select(device, source);
    }
    // The roundtrip also dispatches a cancellation if another client took the clipboard meanwhile.
    // True therefore does not prove we still hold it, and callers that need that ask
    // ownsSelection() as well.
    return connection->roundtrip();
  }
};

DataControlPasteboard::DataControlPasteboard(std::string socket, std::vector<DataControlProtocol> protocols)
    : socket_(std::move(socket)), protocols_(std::move(protocols)) {
  // Must exist before the thread starts, as the thread polls it. No connection is made here; the
  // first step does that.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DataControlPasteboard::~DataControlPasteboard() {
  // The stop is requested before the wake. The other way round, the thread could wake, see no stop
  // and go back into a poll that has no timeout.
  thread_.request_stop();
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  // Only after the join, since the thread uses the descriptor until it ends.
  close(wakeFd_);
}

void DataControlPasteboard::sent(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  // Counts only requests for the newest contents. If text was staged under serial 5 and a restore
  // has already raised stagedSerial_ to 6, a late send of the text under 5 is not counted.
  if (serial == stagedSerial_) ++pasteRequests_;
  changed_.notify_all();
}

void DataControlPasteboard::run(std::stop_token stop) {
  std::unique_ptr<Session> session;
  // Returns the present session while it is usable, otherwise builds a new one. It is called once
  // per step, so a session that breaks during one step is replaced before the next.
  auto connect = [&]() -> Session* {
    if (session && session->usable()) return session.get();
    session.reset();
    auto connection = WaylandConnection::open(socket_);
    if (!connection) {
      log().error("clipboard: {}", connection.error().message);
      return nullptr;
    }
    // Checked before any protocol is opened, because the device is requested for this seat.
    if (!(*connection)->seat()) {
      log().error("clipboard: the compositor has no seat");
      return nullptr;
    }
    for (DataControlProtocol protocol : protocols_) {
      session = protocol == DataControlProtocol::ext ? ProtocolSession<ExtProtocol>::open(this, *connection)
                                                     : ProtocolSession<WlrProtocol>::open(this, *connection);
      if (session) {
        log().info("clipboard: {}", dataControlProtocolName(protocol));
        return session.get();
      }
      // A session that failed after taking the connection leaves none to try the next on.
      if (!*connection) return nullptr;
    }
    log().error("clipboard: the compositor offers no data control");
    return nullptr;
  };

  while (!stop.stop_requested()) {
    std::vector<std::function<void(Session&)>> steps;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied in one go and the lock released before any step runs. A step can
      // dispatch a send event, which ends in sent(), and that locks the same mutex.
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
    // The wake descriptor is always entry 0 and the display, when there is a session, entry 1; the
    // code after the poll relies on these positions.
    std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}};
    wl_display* display = session ? session->connection->display() : nullptr;
    if (display) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      // Requests still buffered must leave before the poll, or the compositor could not answer
      // them and the thread might sleep on.
      wl_display_flush(display);
      fds.push_back({wl_display_get_fd(display), POLLIN, 0});
    }
    const int ready = poll(fds.data(), fds.size(), -1);
    if (display) {
      // A successful prepare_read has to be matched by exactly one read_events or cancel_read. A
      // wake without display input, or a failed poll, therefore takes the cancel branch.
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        wl_display_read_events(display);
        wl_display_dispatch_pending(display);
      } else {
        wl_display_cancel_read(display);
      }
      // Done after the last readable events have been dispatched. The thread then polls the wake
      // descriptor alone until a new step brings a new connection.
      if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR))) session.reset();
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // One read sets the counter back to 0 however many wakes have added up: after three calls it
      // holds 3, and the next turn takes all three steps. None is missed, because each is queued
      // before its wake is written.
      if (read(wakeFd_, &count, sizeof count) < 0) {
      }
    }
  }
  session.reset();
}

bool DataControlPasteboard::onThread(const std::function<void(Session&)>& step) {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  {
    std::lock_guard lock(mutex_);
    // The caller waits for this step to finish, which is what lets the lambdas passed in capture
    // their locals by reference. Calling onThread from within a step would block the thread on
    // itself.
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

Pasteboard::Staging DataControlPasteboard::saveAndStage(const std::string& text) {
  Staging staging;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // The serial is raised before the step is queued, so requests for whatever we offered earlier
    // stop counting from this moment.
    serial = ++stagedSerial_;
    pasteRequests_ = 0;
  }
  onThread([&](Session& s) {
    // Reading comes first because the offer replaces the clipboard. If our own text is still there
    // from an earlier staging, that text is what gets saved.
    staging.saved = s.read();
    Contents contents;
    // The same bytes go under each text type: "hi" becomes five entries of two bytes each, and a
    // reader picks the type it knows.
    for (const auto& type : textTypes()) contents.push_back({type, std::vector<std::uint8_t>(text.begin(), text.end())});
    staging.staged = s.offer(std::move(contents), serial) && s.ownsSelection();
  });
  return staging;
}

bool DataControlPasteboard::waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A request may already have come between the staging and this call: it
  // counts.
  std::stop_callback wake(stop, [this] { changed_.notify_all(); });
  const bool asked = changed_.wait_for(lock, timeout, [&] { return pasteRequests_ > 0 || stop.stop_requested(); });
  // A request that has been counted wins over a stop: with both present the result is true. Only a
  // timeout or a stop without a request gives false.
  const bool got = asked && pasteRequests_ > 0;
  // One wait uses up every request counted so far, so a paste that asked for three types before
  // this point gives one true, not three.
  pasteRequests_ = 0;
  return got;
}

bool DataControlPasteboard::restore(const Contents& saved, RestoreCondition condition) {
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

bool DataControlPasteboard::setText(const std::string& text) {
  bool set = false;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // A new serial also ends the counting for text staged before, since sends made under the older
    // one no longer match.
    serial = ++stagedSerial_;
  }
  onThread([&](Session& s) {
    Contents contents;
    for (const auto& type : textTypes()) contents.push_back({type, std::vector<std::uint8_t>(text.begin(), text.end())});
    set = s.offer(std::move(contents), serial) && s.ownsSelection();
  });
  return set;
}

Pasteboard::Contents DataControlPasteboard::contents() {
  Contents out;
  // Waits its turn behind earlier steps, then for as long as the owner takes to deliver each type.
  onThread([&](Session& s) { out = s.read(); });
  return out;
}

std::optional<DataControlProtocol> DataControlPasteboard::protocol() {
  std::optional<DataControlProtocol> out;
  onThread([&](Session& s) { out = s.protocol(); });
  return out;
}

}  // namespace orvane
