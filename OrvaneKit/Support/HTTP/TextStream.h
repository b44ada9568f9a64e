#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "OrvaneKit/Support/HTTP/OpenAIClientError.h"

namespace orvane {

// Texts (lines of a response body, deltas of a streamed reply) handed from one
// producer thread to one consumer in order, ending normally or with an error.
// The buffer between them is unbounded, so the producer never waits for the
// consumer. Dropping the stream, or cancel(), stops the producer: its stop
// token fires, later texts are dropped, and the destructor waits for it.
class TextStream {
public:
  // The producer's side.
  class Sink {
  public:
    // Queues one text; false once the consumer stopped listening.
    bool yield(std::string text);
    // Fires when the consumer stops listening.
    std::stop_token stopToken() const { return stop_; }

  private:
    friend class TextStream;
    struct State;
    Sink(std::shared_ptr<State> state, std::stop_token stop) : state_(std::move(state)), stop_(std::move(stop)) {}
    std::shared_ptr<State> state_;
    std::stop_token stop_;
  };

  // What the producer returns ends the stream: normally, or with that error.
  using Producer = std::function<std::expected<void, OpenAIClientError>(Sink&)>;
  // The next text; none once the stream ended normally; the error that ended it.
  using Next = std::expected<std::optional<std::string>, OpenAIClientError>;

  // Runs `producer` on a thread of its own, starting at once.
  static TextStream start(Producer producer);

  TextStream(TextStream&&) noexcept;
  TextStream& operator=(TextStream&&) noexcept;
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream();

  // Blocks until the next text or the end. Texts queued before an error are
  // delivered first. When `stop` fires while waiting, the stream is cancelled
  // and the answer is a transport error of code `cancelled`.
  Next next(std::stop_token stop = {});

  // Stops listening; the producer is told to stop. Any thread.
  void cancel();

private:
  using State = Sink::State;
  TextStream() = default;
  std::shared_ptr<State> state_;
  std::jthread producer_;
};

}  // namespace orvane
