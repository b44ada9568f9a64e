#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

class GnomeShellClient;

// The window engine's input under GNOME, where no client hears global input:
// Orvane's Shell extension polls the seat's modifiers while this source runs
// and sends each change of the held set, and while a watched chord is held,
// each pointer move. Held sets go on as ModifiersChanged with the pointer
// there, moves as MouseMoved, on the client's thread, in order. Key and
// button events are not heard.
class GnomeShellEventTapSource final : public EventTapping {
 public:
  // `kinds` as for every source (flags and mouse are what this one gives);
  // empty address: the session bus of the environment.
  explicit GnomeShellEventTapSource(EventKinds kinds, std::string busAddress = {});
  ~GnomeShellEventTapSource() override;

  bool start(Handler handler) override;
  void stop() override;
  void setWatchedChords(std::vector<Modifier> chords) override;

  // Blocks until what the Shell sent so far was handed on. Tests only.
  void sync();

 private:
  struct Shared;

  EventKinds kinds_;
  std::string busAddress_;
  std::shared_ptr<Shared> shared_;
  std::mutex clientLock_;  // start, stop and new chords, one at a time
  std::unique_ptr<GnomeShellClient> client_;
};

}  // namespace orvane
