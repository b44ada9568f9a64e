#pragma once

#include <functional>

namespace orvane {

// What the sound server offers to record from, as a watch reports it.
struct SoundSources {
  bool serverReachable = false;
  int sourceCount = 0;  // inputs and monitors; 0 without a server
  bool operator==(const SoundSources&) const = default;
};

// Tells of every change in the sound server's sources: one coming or going,
// the server going away or coming back.
class SoundSourceWatching {
public:
  using Handler = std::function<void(const SoundSources&)>;

  virtual ~SoundSourceWatching() = default;
  SoundSourceWatching(const SoundSourceWatching&) = delete;
  SoundSourceWatching& operator=(const SoundSourceWatching&) = delete;

  // Starts watching: `handler` hears the state once it is known and then each
  // change, on the watch's own thread, never after stop() returned. Main thread.
  virtual void start(Handler handler) = 0;
  // Stops and joins the watch. Harmless when not started. Main thread.
  virtual void stop() = 0;

protected:
  SoundSourceWatching() = default;
};

}  // namespace orvane
