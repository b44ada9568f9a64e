/*
 * Records the default microphone into a WAV file through a PulseAudio stream whose callbacks run
 * on the library's own thread. start() connects a Session, creates the file, publishes the capture
 * state and only then opens the stream; from there append() writes each fragment and reports its
 * level. teardown() ends the recording and is shared by stopAndFinalize(), which hands the file
 * over, and cancel(), which deletes it. Two locks are in play: the capture's lock_ for state and
 * file, and the Session's mutex for what the server reports. A Session must be destroyed without
 * lock_ held, because that joins the server's thread.
 */
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <random>

#include "OrvaneKit/Diagnostics/PrivateFolder.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/TemporaryFiles.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Applies to each wait separately: connect() waits up to three times and record() once, so a start
// can take about 8 s at worst.
constexpr auto connectTimeout = 2s;

spdlog::logger& log() {
  static const auto logger = Log::category("stt.capture");
  return *logger;
}

// A random (version 4) UUID in its 36-character text form.
std::string newUUID() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    int value = nibble(generator);
    // Digit 12 holds the version. Digit 16 holds the variant in its two top bits, so it ends up as
    // 8, 9, A or B: a random 13 gives 8 | (13 & 3) = 9.
    if (i == 12) value = 4;
    if (i == 16) value = 8 | (value & 3);
    out += hex[value];
  }
  return out;
}

}  // namespace

// One connection to the sound server with its record stream, on a threaded
// main loop. The capture's lock is never held while this waits.
struct PulseAudioCapture::Session {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  // Not owned. The capture outlives its session, since its destructor calls cancel(), which closes
  // the session first.
  PulseAudioCapture* owner = nullptr;

  // What the server's thread reports, awaited with a deadline.
  std::mutex mutex;
  std::condition_variable changed;
  // Copies of the library's states, written by the callbacks under `mutex`, so that a waiting
  // thread need not hold the main loop's lock.
  pa_context_state_t contextState = PA_CONTEXT_UNCONNECTED;
  pa_stream_state_t streamState = PA_STREAM_UNCONNECTED;
  std::optional<std::string> defaultSource;
  std::optional<std::string> sourceDescription;
  bool serverInfoDone = false;
  bool sourceInfoDone = false;

  // Stopping the loop joins its thread, so no callback runs after the first line and the rest
  // needs no loop lock. The callbacks are removed before disconnecting so that the state changes
  // this causes are not reported. The stream goes before its context and the loop last. Each
  // handle may be null, as connect() can give up at any step.
  ~Session() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  std::string contextError() const {
    return context ? pa_strerror(pa_context_errno(context)) : "no sound server";
  }

  // The predicate runs with `mutex` held and is tested before sleeping, so a report that came in
  // before the wait is not missed. Returns false only if it still fails at the timeout.
  template <class Predicate>
  bool waitFor(Predicate ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, connectTimeout, ready);
  }

  void notify() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }

  // Connects and learns the default source; false when either fails.
  // Why connect() failed: no server (the default), or a server without input.
  CaptureStartFailure failure = CaptureStartFailure::noSoundServer;

  bool connect() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Orvane");
    if (!context) return false;
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* userdata) {
          auto* self = static_cast<Session*>(userdata);
          {
            std::lock_guard lock(self->mutex);
            self->contextState = pa_context_get_state(c);
          }
          self->changed.notify_all();
        },
        this);
    // PULSE_SERVER, else the user's own server; never spawn one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // Up to here no other thread touches the context. Once the loop runs, calls on it are made
    // under the loop's lock.
    if (pa_threaded_mainloop_start(loop) < 0) return false;
    const bool connected = waitFor([&] {
      return contextState == PA_CONTEXT_READY || contextState == PA_CONTEXT_FAILED ||
             contextState == PA_CONTEXT_TERMINATED;
    });
    if (!connected || contextState != PA_CONTEXT_READY) {
      failure = CaptureStartFailure::noSoundServer;
      return false;
    }

    // This lock must be released before waitFor(): the server's thread needs it to run the
    // callback being waited for.
    pa_threaded_mainloop_lock(loop);
    pa_operation* info = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* server, void* userdata) {
          auto* self = static_cast<Session*>(userdata);
          {
            std::lock_guard lock(self->mutex);
            // An empty name counts as no default source and leads to noInput below.
            if (server && server->default_source_name && *server->default_source_name) {
              self->defaultSource = server->default_source_name;
            }
            self->serverInfoDone = true;
          }
          self->changed.notify_all();
        },
        this);
    // Drops only our reference; the request goes on and its callback still fires.
    if (info) pa_operation_unref(info);
    pa_threaded_mainloop_unlock(loop);
    if (!info || !waitFor([&] { return serverInfoDone; })) {
      failure = CaptureStartFailure::noSoundServer;
      return false;
    }
    if (!defaultSource) {
      failure = CaptureStartFailure::noInput;
      return false;
    }

    pa_threaded_mainloop_lock(loop);
    pa_operation* source = pa_context_get_source_info_by_name(
        context, defaultSource->c_str(),
        [](pa_context*, const pa_source_info* found, int eol, void* userdata) {
          auto* self = static_cast<Session*>(userdata);
          {
            std::lock_guard lock(self->mutex);
            // The callback comes once per source found and once more with a nonzero `eol` for the
            // end or an error.
            if (eol != 0) {
              self->sourceInfoDone = true;
            } else if (found && found->description) {
              self->sourceDescription = found->description;
            }
          }
          self->changed.notify_all();
        },
        this);
    if (source) pa_operation_unref(source);
    pa_threaded_mainloop_unlock(loop);
    // A source that vanished in between fails the stream below.
    if (source) waitFor([&] { return sourceInfoDone; });
    // The outcome of the last query is not checked: the description only ends up in lastFormat(),
    // and recording works without it.
    return true;
  }

  // Opens the record stream on the default source; an error text on failure.
  std::optional<std::string> record() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, PulseAudioCapture::sampleRate, 1};
    pa_threaded_mainloop_lock(loop);
    stream = pa_stream_new(context, "Dictation", &spec, nullptr);
    if (!stream) {
      pa_threaded_mainloop_unlock(loop);
      return contextError();
    }
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* userdata) {
          auto* self = static_cast<Session*>(userdata);
          {
            std::lock_guard lock(self->mutex);
            self->streamState = pa_stream_get_state(s);
          }
          self->changed.notify_all();
        },
        this);
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void* userdata) {
          auto* self = static_cast<Session*>(userdata);
          const void* data = nullptr;
          std::size_t bytes = 0;
          // Takes everything that is queued, one fragment per round: peek shows it, drop releases
          // it. Zero bytes means the buffer is empty, and then there is nothing to drop.
          while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            // A hole (data lost by the server) carries no samples.
            if (data) self->owner->append(static_cast<const float*>(data), bytes / sizeof(float));
            // Holes have to be dropped too, or the next peek would return the same one again.
            pa_stream_drop(s);
          }
        },
        this);
    // The value -1 leaves a setting to the server. Only the fragment size is chosen: 1365 frames *
    // 4 bytes = 5460 bytes.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = PulseAudioCapture::fragmentFrames * sizeof(float);
    // The null device means the server's default source. The latency flag asks the server to
    // adjust the device so that fragments really arrive at the requested size.
    const int connected = pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY);
    pa_threaded_mainloop_unlock(loop);
    if (connected < 0) return contextError();
    const bool settled = waitFor([&] { return streamState == PA_STREAM_READY || streamState == PA_STREAM_FAILED ||
                                              streamState == PA_STREAM_TERMINATED; });
    if (!settled) return std::string("the sound server did not open the stream in time");
    if (streamState != PA_STREAM_READY) return contextError();
    return std::nullopt;
  }
};

PulseAudioCapture::PulseAudioCapture() : PulseAudioCapture([] { return TemporaryFiles::privateDirectory(); }) {}

PulseAudioCapture::PulseAudioCapture(FolderProvider folder) : folderProvider_(std::move(folder)) {}

PulseAudioCapture::~PulseAudioCapture() {
  // Ends a running capture, joins the server's thread and deletes a recording nobody collected.
  cancel();
}

// For example {0.5, -0.5}: the squares sum to 0.5, the mean is 0.25 and the level 0.5. An empty
// buffer gives 0 rather than a division by zero.
float PulseAudioCapture::rms(const float* samples, std::size_t count) {
  if (count == 0) return 0;
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<float>(count));
}

bool PulseAudioCapture::start() {
  {
    std::lock_guard lock(lock_);
    // Testing and setting `starting_` under one lock lets only one of two simultaneous callers
    // through. The refused caller leaves the flag alone, as it belongs to the other start.
    if (running_ || starting_) {
      log().info("microphone busy: rejecting concurrent capture start");
      lastStartFailure_ = CaptureStartFailure::busy;
      return false;
    }
    starting_ = true;
  }
  // Ends a start that failed before the capture state was published. It takes lock_ itself, so the
  // caller must not hold it.
  auto finish = [this](bool result, std::optional<CaptureStartFailure> failure = std::nullopt) {
    std::lock_guard lock(lock_);
    starting_ = false;
    lastStartFailure_ = failure;
    return result;
  };

  auto session = std::make_unique<Session>();
  session->owner = this;
  if (!session->connect()) {
    log().error("no audio input available: {}", describe(session->failure));
    return finish(false, session->failure);
  }

  // Comes after connecting, so a missing sound server leaves no file behind.
  const auto folderPath = folderProvider_ ? folderProvider_() : std::nullopt;
  auto folder = folderPath ? PrivateFolder::openOrCreate(*folderPath) : std::nullopt;
  const std::string name = "orvane-stt-" + newUUID() + ".wav";
  const int fd = folder ? folder->createFile(name) : -1;
  if (fd < 0) {
    log().error("capture file create failed: {}", folder ? std::strerror(errno) : "no private temporary folder");
    return finish(false, CaptureStartFailure::noFile);
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // SF_TRUE gives the descriptor to libsndfile, so the later sf_close closes it as well.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  const std::filesystem::path path = folder->path() / name;
  if (!file) {
    log().error("capture file create failed: {}", sf_strerror(nullptr));
    ::close(fd);
    folder->removeFile(name);
    return finish(false, CaptureStartFailure::noFile);
  }

  {
    std::lock_guard lock(lock_);
    file_ = file;
    fileURL_ = path;
    frameCount_ = 0;
    sizeLimitLogged_ = false;
    firstBufferFired_ = false;
    peakRMS_ = 0;
    // Starts at the largest float so that the first fragment's level replaces it.
    minRMS_ = std::numeric_limits<float>::max();
    rmsBufferCount_ = 0;
    captureStartedAt_ = std::chrono::steady_clock::now();
    lastFormat_ = CaptureAudioFormat{static_cast<double>(sampleRate), 1, 32, true, session->sourceDescription};
    // From here on fragments are written, also those that arrive before start() returns.
    running_ = true;
  }

  // The state is withdrawn first, so a late fragment finds `running_` false and returns. The
  // session is then closed outside lock_, since its thread may be waiting for that lock in
  // append(), and the file is deleted last.
  if (auto failure = session->record()) {
    log().error("audio engine start failed: {}", *failure);
    {
      std::lock_guard lock(lock_);
      running_ = false;
      if (file_) sf_close(file_);
      file_ = nullptr;
      fileURL_.reset();
      starting_ = false;
      lastStartFailure_ = CaptureStartFailure::refused;
    }
    session.reset();
    deleteFile(path);
    return false;
  }

  std::lock_guard lock(lock_);
  // Handed over only once the stream is ready; until then the session belongs to this call alone.
  session_ = std::move(session);
  starting_ = false;
  lastStartFailure_.reset();
  lastInterruption_.reset();
  log().info("audio capture started");
  return true;
}

// The level is computed before locking, and the handlers are copied under the lock but called
// after it, so a handler may use methods that take lock_, such as isCapturing(). Handlers run on
// the server's thread, which teardown() joins, so a capture has to be stopped from another thread.
void PulseAudioCapture::append(const float* samples, std::size_t frames) {
  const float level = rms(samples, frames);
  LevelHandler levelHandler;
  FirstBufferHandler firstBuffer;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(lock_);
    if (!running_ || !file_) return;
    // At 4 bytes per frame the limit is 1,073,740,799 frames, about 18.6 hours. A fragment that
    // would cross it is left out whole and logged once, while levels keep being reported.
    const std::uint64_t bytesAfter = (frameCount_ + frames) * sizeof(float);
    if (bytesAfter > maxDataBytes) {
      if (!sizeLimitLogged_) {
        log().error("audio file write failed: {}", "the recording reached the size limit of a WAV file");
        sizeLimitLogged_ = true;
      }
    } else {
      const sf_count_t written = sf_writef_float(file_, samples, static_cast<sf_count_t>(frames));
      if (written == static_cast<sf_count_t>(frames)) {
        frameCount_ += frames;
      } else {
        log().error("audio file write failed: {}", sf_strerror(file_));
        // Frames that did reach the file still count, so the duration matches its contents.
        if (written > 0) frameCount_ += static_cast<std::uint64_t>(written);
      }
    }
    peakRMS_ = std::max(peakRMS_, level);
    minRMS_ = std::min(minRMS_, level);
    ++rmsBufferCount_;
    levelHandler = levelHandler_;
    if (!firstBufferFired_) firstBuffer = onFirstBuffer_;
    // Set even when no handler is installed; setOnFirstBuffer() relies on it to notify a handler
    // that comes late.
    firstBufferFired_ = true;
    counter = ++levelLogCounter_;
  }
  // Twelve fragments of about 85 ms make roughly one log line per second.
  if (counter % 12 == 0) log().debug("stt capture rms={:.4f}", level);
  if (firstBuffer) firstBuffer();
  if (levelHandler) levelHandler(level);
}

void PulseAudioCapture::teardown() {
  std::unique_ptr<Session> session;
  {
    std::lock_guard lock(lock_);
    // Makes a second call harmless: only the first one closes the file and the session.
    if (!running_) return;
    running_ = false;
    session = std::move(session_);
    lastInterruption_.reset();
    if (session) {
      // Taken inside lock_. The state callbacks hold the session's mutex without ever asking for
      // lock_, so the two cannot deadlock.
      std::lock_guard sessionLock(session->mutex);
      // The server or the source went away while the recording ran.
      if (session->contextState == PA_CONTEXT_FAILED || session->contextState == PA_CONTEXT_TERMINATED) {
        lastInterruption_ = CaptureStartFailure::noSoundServer;
      } else if (session->streamState == PA_STREAM_FAILED || session->streamState == PA_STREAM_TERMINATED) {
        lastInterruption_ = CaptureStartFailure::noInput;
      }
    }
    // Closed under lock_, so append() cannot be in the middle of a write; afterwards it sees
    // `running_` false.
    if (file_) sf_close(file_);  // finalises the WAV header
    file_ = nullptr;
    const double duration = captureStartedAt_
                                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *captureStartedAt_).count()
                                : 0.0;
    // Without any fragment the minimum would still be the largest float, so both levels are logged
    // as 0.
    const float peak = rmsBufferCount_ >= 1 ? peakRMS_ : 0.0f;
    const float minimum = rmsBufferCount_ >= 1 ? minRMS_ : 0.0f;
    log().info("stt capture summary: buffers={} peakRMS={:.4f} minRMS={:.4f} dur={:.2f}s", rmsBufferCount_, peak,
               minimum, duration);
  }
  // Closing the connection joins the server's thread, which may be waiting for the lock.
  session.reset();
}

// Errors, such as a file that is already gone, are ignored and nothing is thrown for them.
void PulseAudioCapture::deleteFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Returns nothing if there is no recording or if it holds no frames; an empty file is deleted
// after the lock is released. Otherwise the duration comes from the frames written, for example
// 32000 / 16000 = 2 s.
std::optional<CapturedAudio> PulseAudioCapture::stopAndFinalize(std::stop_token) {
  teardown();
  std::optional<std::filesystem::path> empty;
  {
    std::lock_guard lock(lock_);
    if (!fileURL_) return std::nullopt;
    if (frameCount_ > 0) {
      CapturedAudio audio{*fileURL_, static_cast<double>(frameCount_) / static_cast<double>(sampleRate)};
      // Forgetting the path makes the file the caller's: a later cancel() or the destructor will
      // not delete it.
      fileURL_.reset();
      log().info("audio capture finalized");
      return audio;
    }
    empty = std::exchange(fileURL_, std::nullopt);
  }
  deleteFile(*empty);
  return std::nullopt;
}

// Without a running capture, teardown() does nothing and only a path still on record is deleted.
void PulseAudioCapture::cancel() {
  teardown();
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(lock_);
    path = std::exchange(fileURL_, std::nullopt);
  }
  if (path) deleteFile(*path);
}

std::optional<CaptureAudioFormat> PulseAudioCapture::lastFormat() const {
  std::lock_guard lock(lock_);
  return lastFormat_;
}

void PulseAudioCapture::setLevelHandler(LevelHandler handler) {
  // Declared before the lock so that it is destroyed after unlocking: whatever the old handler
  // captured is not torn down while lock_ is held.
  LevelHandler previous;
  std::lock_guard lock(lock_);
  previous = std::exchange(levelHandler_, std::move(handler));
}

void PulseAudioCapture::setOnFirstBuffer(FirstBufferHandler handler) {
  FirstBufferHandler previous;
  FirstBufferHandler late;
  {
    std::lock_guard lock(lock_);
    // The first buffer came before the handler did: it is told now, once.
    if (handler && running_ && firstBufferFired_) late = handler;
    previous = std::exchange(onFirstBuffer_, std::move(handler));
  }
  // Runs on the caller's thread, not the server's, and outside the lock so that the handler may
  // call back into the capture.
  if (late) late();
}

bool PulseAudioCapture::isCapturing() const {
  std::lock_guard lock(lock_);
  return running_;
}

// Describes the latest start attempt: a refusal as busy replaces the earlier value, and a
// successful start clears it.
std::optional<CaptureStartFailure> PulseAudioCapture::lastStartFailure() const {
  std::lock_guard lock(lock_);
  return lastStartFailure_;
}

// Set by teardown(), so a connection lost during recording shows up here only after the capture
// has been ended. The next successful start clears it.
std::optional<CaptureStartFailure> PulseAudioCapture::lastInterruption() const {
  std::lock_guard lock(lock_);
  return lastInterruption_;
}

}  // namespace orvane
