#include "OrvaneApp/Backend/QtClipboardPasteboard.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// Longer than any clipboard job takes on a main thread that runs its loop.
constexpr std::chrono::milliseconds kMainThreadWait{2000};

std::shared_ptr<spdlog::logger> log() { return Log::category("stt.inject"); }

// The staged text: notes the first time another client asks for a text format.
class StagedText final : public QMimeData {
public:
  StagedText(std::shared_ptr<QtClipboardPasteboard::RequestState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type.startsWith(QStringLiteral("text/"))) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->requested < generation_) state_->requested = generation_;
      }
      state_->changed.notify_all();
    }
    return QMimeData::retrieveData(type, preferred);
  }

private:
  std::shared_ptr<QtClipboardPasteboard::RequestState> state_;
  std::uint64_t generation_;
};

QClipboard* clipboard() {
  return QGuiApplication::clipboard();
}

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Notes the PropertyNotify of one window and atom as Qt reads it.
class PropertyNotifyWatch final : public QAbstractNativeEventFilter {
public:
  PropertyNotifyWatch(xcb_window_t window, xcb_atom_t atom) : window_(window), atom_(atom) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (notify->window == window_ && notify->atom == atom_) seen = true;
    }
    return false;
  }
  bool seen = false;

private:
  xcb_window_t window_;
  xcb_atom_t atom_;
};

}  // namespace

QtClipboardPasteboard::QtClipboardPasteboard(Executor& mainThread)
    : mainThread_(mainThread), requests_(std::make_shared<RequestState>()) {}

QtClipboardPasteboard::~QtClipboardPasteboard() = default;

namespace {

// A job handed to the main thread, which the caller gives up on when the main
// thread does not take it in time (it is waiting for this very caller as the
// app shuts down). Once given up, the job never runs: it refers to the
// caller's frame.
struct MainThreadCall {
  enum class State { queued, running, done, abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::queued;
};

}  // namespace

template <class Job>
auto QtClipboardPasteboard::onMain(Job job) -> decltype(job()) {
  using Result = decltype(job());
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return job();
  auto call = std::make_shared<MainThreadCall>();
  std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  mainThread_.post([call, &job, &result] {
    {
      std::lock_guard lock(call->mutex);
      if (call->state == MainThreadCall::State::abandoned) return;
      call->state = MainThreadCall::State::running;
    }
    if constexpr (std::is_void_v<Result>) {
      job();
      result = true;
    } else {
      result = job();
    }
    {
      std::lock_guard lock(call->mutex);
      call->state = MainThreadCall::State::done;
    }
    call->changed.notify_all();
  });
  std::unique_lock lock(call->mutex);
  if (!call->changed.wait_for(lock, kMainThreadWait, [&] { return call->state != MainThreadCall::State::queued; })) {
    call->state = MainThreadCall::State::abandoned;
    log()->warn("the clipboard was left alone: the main thread took no job for {} ms", kMainThreadWait.count());
    if constexpr (std::is_void_v<Result>) {
      return;
    } else {
      return Result{};
    }
  }
  // Taken: it finishes on the main thread.
  call->changed.wait(lock, [&] { return call->state == MainThreadCall::State::done; });
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// Qt stamps its claim on a selection with the time of the last X event it
// received. Its windows may have seen nothing for a while (the user types
// into other applications), while another application copied since: the
// server then ignores Qt's older claim, and Qt still believes it owns the
// clipboard. A property change on a window of ours makes the server send a
// PropertyNotify with its current time, which Qt adopts as it handles it.
void QtClipboardPasteboard::refreshServerTime() {
  xcb_connection_t* connection = qtConnection();
  if (!connection) return;
  if (!timeWindow_) {
    timeWindow_ = std::make_unique<QWindow>();
    timeWindow_->create();
  }
  const auto window = static_cast<xcb_window_t>(timeWindow_->winId());
  static const xcb_atom_t atom = internAtom(connection, "_ORVANE_SERVER_TIME");
  if (atom == XCB_ATOM_NONE) return;
  PropertyNotifyWatch watch(window, atom);
  QCoreApplication::instance()->installNativeEventFilter(&watch);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
  QElapsedTimer timer;
  timer.start();
  while (!watch.seen && timer.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  // Once the filter saw it, Qt handled the event (and took its time) in the same pass.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QCoreApplication::instance()->removeNativeEventFilter(&watch);
}

bool QtClipboardPasteboard::processOwnsClipboard() const {
  xcb_connection_t* connection = qtConnection();
  if (!connection) return clipboard() && clipboard()->ownsClipboard();
  static const xcb_atom_t atom = internAtom(connection, "CLIPBOARD");
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  std::free(reply);
  // Windows of this connection carry its resource id base.
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

Pasteboard::Staging QtClipboardPasteboard::saveAndStage(const std::string& text) {
  return onMain([&] {
    Staging staging;
    QClipboard* board = clipboard();
    if (!board) return staging;
    if (const QMimeData* current = board->mimeData(QClipboard::Clipboard)) {
      for (const QString& format : current->formats()) {
        const QByteArray bytes = current->data(format);
        // Targets the owner lists but cannot deliver are not worth keeping.
        if (bytes.isNull()) continue;
        staging.saved.push_back({format.toStdString(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      }
    }
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(requests_->mutex);
      generation = ++requests_->generation;
    }
    auto* staged = new StagedText(requests_, generation);
    staged->setText(QString::fromStdString(text));
    refreshServerTime();
    board->setMimeData(staged, QClipboard::Clipboard);
    ours_ = staged;
    staging.staged = processOwnsClipboard();
    return staging;
  });
}

bool QtClipboardPasteboard::waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::unique_lock lock(requests_->mutex);
  return requests_->changed.wait_for(lock, stop, timeout,
                                     [&] { return requests_->requested >= requests_->generation; });
}

bool QtClipboardPasteboard::restore(const Contents& saved, RestoreCondition condition) {
  return onMain([&] {
    QClipboard* board = clipboard();
    if (!board) return false;
    if (condition == RestoreCondition::whileOwned &&
        (!processOwnsClipboard() || board->mimeData(QClipboard::Clipboard) != ours_)) {
      return false;
    }
    ours_ = nullptr;
    refreshServerTime();
    if (saved.empty()) {
      board->clear(QClipboard::Clipboard);
      return true;
    }
    auto* data = new QMimeData();
    for (const Target& target : saved) {
      data->setData(QString::fromStdString(target.type),
                    QByteArray(reinterpret_cast<const char*>(target.data.data()), static_cast<qsizetype>(target.data.size())));
    }
    board->setMimeData(data, QClipboard::Clipboard);
    return true;
  });
}

bool QtClipboardPasteboard::setText(const std::string& text) {
  return onMain([&] {
    QClipboard* board = clipboard();
    if (!board) return false;
    refreshServerTime();
    board->setText(QString::fromStdString(text), QClipboard::Clipboard);
    ours_ = board->mimeData(QClipboard::Clipboard);
    return processOwnsClipboard();
  });
}

}  // namespace orvane
