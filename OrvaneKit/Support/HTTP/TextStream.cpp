/*
 * Passes strings from a producer thread to a consumer through one mutex-guarded state that both
 * sides hold by shared pointer. The producer appends through its sink, next() takes from the
 * front, and the producer's return value marks the end. Cancelling sets a flag, empties the queue
 * and fires the thread's stop token, after which nothing more is queued or delivered.
 */
#include "OrvaneKit/Support/HTTP/TextStream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvane {

struct TextStream::Sink::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<std::string> texts;
  bool finished = false;
  bool cancelled = false;
  std::optional<OpenAIClientError> error;
};

bool TextStream::Sink::yield(std::string text) {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled || stop_.stop_requested()) return false;
  state_->texts.push_back(std::move(text));
  state_->changed.notify_all();
  return true;
}

TextStream TextStream::start(Producer producer) {
  TextStream stream;
  stream.state_ = std::make_shared<State>();
  stream.producer_ = std::jthread([state = stream.state_, producer = std::move(producer)](std::stop_token stop) {
    Sink sink(state, stop);
    auto outcome = producer(sink);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    if (!outcome) state->error = outcome.error();
    state->changed.notify_all();
  });
  return stream;
}

TextStream::TextStream(TextStream&&) noexcept = default;

TextStream& TextStream::operator=(TextStream&& other) noexcept {
  if (this != &other) {
    // The old producer is stopped and joined first, so the assignment lasts until that producer
    // returns.
    cancel();
    if (producer_.joinable()) producer_.join();
    state_ = std::move(other.state_);
    producer_ = std::move(other.producer_);
  }
  return *this;
}

TextStream::~TextStream() { cancel(); }

void TextStream::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->texts.clear();
    state_->changed.notify_all();
  }
  // Called outside the lock: stop callbacks run on this very thread, and one that called yield()
  // would block on the same mutex.
  producer_.request_stop();
}

TextStream::Next TextStream::next(std::stop_token stop) {
  if (!state_) return std::optional<std::string>();
  std::unique_lock lock(state_->mutex);
  // False only when `stop` fired with nothing to report; a text already queued is still handed
  // over.
  const bool ready = state_->changed.wait(lock, stop, [&] {
    return state_->cancelled || !state_->texts.empty() || state_->finished;
  });
  if (!ready) {
    lock.unlock();
    cancel();
    return std::unexpected(OpenAIClientError::transport(OpenAIClientError::httpDomain, OpenAIClientError::cancelled));
  }
  if (state_->cancelled) return std::optional<std::string>();
  if (!state_->texts.empty()) {
    std::string text = std::move(state_->texts.front());
    state_->texts.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  // Copied rather than moved, so later calls report the same error again.
  if (state_->error) return std::unexpected(*state_->error);
  return std::optional<std::string>();
}

}  // namespace orvane
