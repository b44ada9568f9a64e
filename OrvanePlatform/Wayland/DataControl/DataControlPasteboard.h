#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OrvaneKit/STT/Pasteboard.h"

namespace orvane {

// The two data-control protocols: the same requests and events under two
// names. ext is the standard one (sway 1.12, KWin 6.7 and later); wlr is
// wlroots' original (every sway, KWin 6.3).
enum class DataControlProtocol { ext, wlr };

// "ext data control" or "wlr data control", for logs and test names.
std::string_view dataControlProtocolName(DataControlProtocol protocol);

// The clipboard of a Wayland session through data control, which reads and
// sets the selection without keyboard focus (sway, KWin, other wlroots
// compositors). The first protocol of `protocols` the compositor offers is
// bound. An owner's contents are read type by type, each through a pipe the
// owner writes into; what we put on the clipboard is offered under the usual
// text types, or the saved types when restoring, and written to whoever asks.
// Everything runs on a thread of the pasteboard's own, which holds the
// connection; calls from any thread wait for their step there.
class DataControlPasteboard final : public Pasteboard {
 public:
  // How long one type of another owner's contents may take to arrive.
  static constexpr std::chrono::milliseconds readTimeout{300};
  // How long a reader of our own contents is given to take them all.
  static constexpr std::chrono::milliseconds writeTimeout{2000};
  // The types plain text is offered under.
  static const std::vector<std::string>& textTypes();

  // `socket` empty: $WAYLAND_DISPLAY. Connects on first use, and again after
  // the connection broke. `protocols`: the ones to bind, in the order they are
  // preferred.
  explicit DataControlPasteboard(std::string socket = {},
                                 std::vector<DataControlProtocol> protocols = {DataControlProtocol::ext,
                                                                               DataControlProtocol::wlr});
  ~DataControlPasteboard() override;

  // Nothing saved and nothing staged without a compositor that offers data
  // control.
  Staging saveAndStage(const std::string& text) override;
  // True once a client has asked for the staged text.
  bool waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) override;
  bool restore(const Contents& saved, RestoreCondition condition) override;
  bool setText(const std::string& text) override;

  // What the clipboard holds now, every type with its bytes; empty when it is
  // empty or cannot be read.
  Contents contents();
  // The protocol the pasteboard speaks (connecting if it is not yet); none
  // without a compositor that offers one of its protocols.
  std::optional<DataControlProtocol> protocol();

 private:
  // One connection with its device, over one of the protocols.
  struct Session;
  template <class Protocol>
  struct ProtocolSession;

  // Runs `step` on the pasteboard's thread and waits for it; false when no
  // session can be had.
  bool onThread(const std::function<void(Session&)>& step);
  void run(std::stop_token stop);
  // On the thread: a reader took what we put on the clipboard under `serial`.
  void sent(std::uint64_t serial);

  std::string socket_;
  std::vector<DataControlProtocol> protocols_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void(Session&)>> queue_;  // under mutex_
  std::uint64_t pasteRequests_ = 0;                     // under mutex_: sends of the staged text
  std::uint64_t stagedSerial_ = 0;                      // under mutex_
  int wakeFd_ = -1;
  std::jthread thread_;
};

}  // namespace orvane
