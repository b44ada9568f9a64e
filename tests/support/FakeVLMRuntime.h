/*
 * Replaces the model runtime with a scripted one, so code that loads, talks, saves and restores
 * can run without a model. A load yields a container, makeSession() needs one to build a session,
 * and the session wraps each request in a Message that the runtime records, holds back if told to,
 * and answers. Script and records live in the runtime behind lock_, and changed_ wakes held calls
 * and waiting tests alike. Sessions refer back to the runtime, so it must outlive them. KV states
 * are read and written through KVStateFile at the paths given.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneMLX/KVStateFile.h"
#include "OrvaneMLX/VLMRuntime.h"

namespace orvane::test {

// A downloader and a tokenizer loader that are never expected to be used by
// the fake runtime: every call fails.
class UnusedDownloader : public VLMDownloader {
public:
  std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string&,
                                                                       const std::optional<std::string>&,
                                                                       std::stop_token) override {
    return std::unexpected(LocalRuntimeError{"no hub in this test"});
  }
  std::expected<std::filesystem::path, LocalRuntimeError> download(const std::string&, const std::string&,
                                                                   const std::optional<std::string>&,
                                                                   const std::vector<std::string>&, bool,
                                                                   const VLMProgressHandler&, std::stop_token) override {
    return std::unexpected(LocalRuntimeError{"no hub in this test"});
  }
};
class UnusedTokenizerLoader : public VLMTokenizerLoader {
public:
  std::expected<std::unique_ptr<VLMTokenizer>, LocalRuntimeError> load(const std::filesystem::path&,
                                                                        std::stop_token) override {
    return std::unexpected(LocalRuntimeError{"no tokenizer in this test"});
  }
};

// A runtime that answers at once from a script and records every load,
// session and message. Each session keeps its history as a list of texts (the
// user messages and its replies); a saved KV state holds that history, so a
// session restored from it continues after the saved exchange. By default a
// reply is "reply#<n>" with n the number of user messages the session has
// seen, restored ones included. Thread-safe.
class FakeVLMRuntime : public VLMRuntime {
public:
  // What makeSession() was given. The tools stay as they were at creation; a later setTools()
  // shows up in Message::tools instead. restoredHistory is nullopt when no state was passed, but
  // an empty list when the state held no texts.
  struct SessionRecord {
    int id = 0;
    VLMSessionSettings settings;
    std::optional<std::vector<nlohmann::json>> tools;
    std::optional<std::vector<std::string>> restoredHistory;
  };
  // A snapshot taken when the request is made. It is both what messages() reports and what a
  // scripted reply function receives.
  struct Message {
    int session = 0;
    std::string text;
    std::optional<std::pair<int, int>> imageSize;  // of the first image
    bool streamed = false;
    std::optional<std::vector<nlohmann::json>> tools;  // the session's tools when it was sent
    std::vector<std::string> history;                  // before this message
  };
  using StreamScript = std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>>;

  // The next loads fail with these messages, one each, in order.
  void failNextLoads(std::vector<std::string> messages) {
    std::lock_guard guard(lock_);
    // Replaces whatever failures were still queued. An empty list makes loads succeed again.
    loadFailures_ = std::deque<std::string>(messages.begin(), messages.end());
  }
  // Loads block until releaseLoads() (or their stop token).
  void holdLoads() {
    std::lock_guard guard(lock_);
    holdLoads_ = true;
  }
  void releaseLoads() {
    {
      std::lock_guard guard(lock_);
      holdLoads_ = false;
    }
    // All waiters must be woken, because loads, generations and waiting tests share this one
    // condition variable; each then rechecks its own condition.
    changed_.notify_all();
  }
  // Generations block until releaseGenerations().
  void holdGenerations() {
    std::lock_guard guard(lock_);
    holdGenerations_ = true;
  }
  void releaseGenerations() {
    {
      std::lock_guard guard(lock_);
      holdGenerations_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `count` loads (or generations) have started; false after 10 s.
  bool waitForLoads(int count) { return waitFor([&] { return loadsStarted_ >= count; }); }
  bool waitForGenerations(int count) { return waitFor([&] { return generationsStarted_ >= count; }); }

  // Replaces the default reply of respond().
  void setReply(std::function<std::expected<std::string, LocalRuntimeError>(const Message&)> reply) {
    std::lock_guard guard(lock_);
    reply_ = std::move(reply);
  }
  // The events of every streamed answer; by default one chunk "streamed".
  void setStream(StreamScript script) {
    std::lock_guard guard(lock_);
    stream_ = std::move(script);
  }
  // The progress reports of every load, in order; by default one at 42 %.
  void setProgress(std::vector<VLMProgress> reports) {
    std::lock_guard guard(lock_);
    progress_ = std::move(reports);
  }
  // The next saveKVState calls fail.
  void failSaves(int count) {
    std::lock_guard guard(lock_);
    // Sets the count rather than adding to it: failSaves(2) followed by failSaves(1) leaves one
    // failure.
    saveFailures_ = count;
  }

  int loads() const {
    std::lock_guard guard(lock_);
    return loadsStarted_;
  }
  std::vector<VLMModelConfiguration> configurations() const {
    std::lock_guard guard(lock_);
    return configurations_;
  }
  std::vector<SessionRecord> sessions() const {
    std::lock_guard guard(lock_);
    return sessions_;
  }
  std::vector<Message> messages() const {
    std::lock_guard guard(lock_);
    return messages_;
  }
  std::vector<std::filesystem::path> saves() const {
    std::lock_guard guard(lock_);
    return saves_;
  }
  int kvReads() const {
    std::lock_guard guard(lock_);
    return kvReads_;
  }

  std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> loadContainer(
      const VLMModelConfiguration& configuration, VLMDownloader&, VLMTokenizerLoader&, bool,
      const VLMProgressHandler& progress, std::stop_token stop) override {
    std::unique_lock guard(lock_);
    // The load is counted and announced before it can be held, so waitForLoads() returns while the
    // load is still blocked.
    ++loadsStarted_;
    configurations_.push_back(configuration);
    changed_.notify_all();
    // The wait returns the predicate's final value, so it is false only if the stop came while
    // loads were held. If nothing is held, an already stopped token does not cancel the load. A
    // cancelled load leaves the queued failures untouched for the next one.
    if (!changed_.wait(guard, stop, [&] { return !holdLoads_; })) return std::unexpected(LocalRuntimeError{"cancelled"});
    std::optional<std::string> failure;
    if (!loadFailures_.empty()) {
      failure = loadFailures_.front();
      loadFailures_.pop_front();
    }
    const auto reports = progress_;
    // The progress handler runs without the lock, so it may call back into this runtime. A load
    // that is going to fail still delivers its progress reports first.
    guard.unlock();
    if (progress) {
      for (const auto& report : reports) progress(report);
    }
    if (failure) return std::unexpected(LocalRuntimeError{*failure});
    return std::make_shared<VLMContainer>();
  }

  std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> makeSession(
      std::shared_ptr<VLMContainer> container, const VLMSessionSettings& settings,
      std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) override {
    if (!container) return std::unexpected(LocalRuntimeError{"no container"});
    std::optional<std::vector<std::string>> history;
    if (restored) {
      history = splitHistory(restored->bytes);
      // An unreadable state is refused before anything is recorded, so sessions() lists only
      // sessions that were really made.
      if (!history) return std::unexpected(LocalRuntimeError{"restored KV state does not fit the model"});
    }
    std::lock_guard guard(lock_);
    // Ids start at 1 and follow the order of creation: the session with id 3 is sessions()[2].
    // This holds because records are only ever appended.
    const int id = static_cast<int>(sessions_.size()) + 1;
    // The record copies the tools, so it has to be written before they are moved into the session
    // below.
    sessions_.push_back({id, settings, tools, history});
    return std::make_unique<Session>(*this, id, std::move(tools), history.value_or(std::vector<std::string>{}));
  }

  std::expected<VLMKVState, LocalRuntimeError> loadKVState(const std::filesystem::path& path) override {
    {
      std::lock_guard guard(lock_);
      // Counted before the file is opened, so failed reads count too.
      ++kvReads_;
    }
    return KVStateFile::read(path);
  }

  // History texts are joined by a unit separator, ended by "#end" so a cut
  // file does not pass as a shorter history.
  static std::vector<std::uint8_t> joinHistory(const std::vector<std::string>& history) {
    std::string text;
    for (const auto& entry : history) text += entry + '\x1f';
    text += "#end";
    return {text.begin(), text.end()};
  }
  static std::optional<std::vector<std::string>> splitHistory(const std::vector<std::uint8_t>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Bytes without the end marker, including none at all, give nullopt, whereas the marker alone
    // gives an empty history. makeSession() turns the nullopt into an error.
    if (text.size() < 4 || text.substr(text.size() - 4) != "#end") return std::nullopt;
    text.resize(text.size() - 4);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\x1f') {
        out.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

private:
  class Stream : public VLMGenerationStream {
  public:
    explicit Stream(StreamScript script) : script_(std::move(script)) {}
    // Plays the script one event per call and answers an empty optional once it is through.
    std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> next(std::stop_token) override {
      if (index_ >= script_.size()) return std::optional<VLMGenerationEvent>();
      auto item = script_[index_++];
      if (!item) {
        // An error ends the stream: later events in the script are skipped, and further calls
        // report the end.
        index_ = script_.size();
        return std::unexpected(item.error());
      }
      return std::optional<VLMGenerationEvent>(*item);
    }

  private:
    StreamScript script_;
    std::size_t index_ = 0;
  };

  // One conversation. history_ and tools_ belong to the session and are used without the runtime's
  // lock, so calls on one session must come one after another.
  class Session : public VLMSession {
  public:
    Session(FakeVLMRuntime& owner, int id, std::optional<std::vector<nlohmann::json>> tools,
            std::vector<std::string> history)
        : owner_(owner), id_(id), tools_(std::move(tools)), history_(std::move(history)) {}

    std::expected<std::string, LocalRuntimeError> respond(std::string_view text, const std::optional<RGBAImage>& image,
                                                          std::stop_token stop) override {
      Message message{id_, std::string(text), sizeOf(image ? &*image : nullptr), false, tools_, history_};
      auto reply = owner_.generate(message, stop);
      // A failed or cancelled request leaves the history as it was, so the next message sees the
      // same past as this one did.
      if (!reply) return reply;
      history_.push_back(std::string(text));
      history_.push_back(*reply);
      return reply;
    }

    std::expected<std::unique_ptr<VLMGenerationStream>, LocalRuntimeError> streamResponse(
        std::string_view text, std::vector<RGBAImage> images, std::stop_token stop) override {
      Message message{id_, std::string(text), sizeOf(images.empty() ? nullptr : &images.front()), true, tools_, history_};
      auto script = owner_.streamFor(message, stop);
      if (!script) return std::unexpected(script.error());
      // The user text joins the history as soon as the stream is handed out, before any event has
      // been read from it.
      history_.push_back(std::string(text));
      return std::make_unique<Stream>(std::move(*script));
    }

    void setTools(std::optional<std::vector<nlohmann::json>> tools) override { tools_ = std::move(tools); }

    std::expected<void, LocalRuntimeError> saveKVState(const std::filesystem::path& path,
                                                       const std::map<std::string, std::string>& metadata) override {
      {
        std::lock_guard guard(owner_.lock_);
        if (owner_.saveFailures_ > 0) {
          --owner_.saveFailures_;
          return std::unexpected(LocalRuntimeError{"disk full"});
        }
        // Scripted failures return above, so they neither appear in saves() nor touch the file.
        // The path is noted before writing, and the lock is released before the file is written.
        owner_.saves_.push_back(path);
      }
      return KVStateFile::write(path, VLMKVState{joinHistory(history_), metadata});
    }

  private:
    static std::optional<std::pair<int, int>> sizeOf(const RGBAImage* image) {
      if (!image) return std::nullopt;
      return std::make_pair(image->width, image->height);
    }

    FakeVLMRuntime& owner_;
    int id_;
    std::optional<std::vector<nlohmann::json>> tools_;
    std::vector<std::string> history_;
  };

  template <class Predicate>
  bool waitFor(Predicate predicate) {
    // The predicate runs with lock_ held, so it may read the counters directly but must not call
    // the locking getters.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), predicate);
  }

  // Expects guard to hold lock_, which is given up while waiting and held again on return. False
  // means the stop came while generations were held; without a hold, a stopped token has no
  // effect.
  bool enterGeneration(std::unique_lock<std::mutex>& guard, std::stop_token stop) {
    ++generationsStarted_;
    changed_.notify_all();
    return changed_.wait(guard, stop, [&] { return !holdGenerations_; });
  }

  std::expected<std::string, LocalRuntimeError> generate(const Message& message, std::stop_token stop) {
    std::unique_lock guard(lock_);
    // Recorded before the hold, so a message that ends up cancelled is listed in messages() as
    // well.
    messages_.push_back(message);
    if (!enterGeneration(guard, stop)) return std::unexpected(LocalRuntimeError{"cancelled"});
    // The reply function runs with lock_ held, so it must work from the message alone; calling a
    // locking method of this runtime from it would deadlock.
    if (reply_) return reply_(message);
    int users = 0;
    // Steps over user and reply in pairs: a history of two exchanges has four entries, which
    // counts 2 and gives "reply#3".
    for (std::size_t i = 0; i < message.history.size(); i += 2) ++users;
    return "reply#" + std::to_string(users + 1);
  }

  std::expected<StreamScript, LocalRuntimeError> streamFor(const Message& message, std::stop_token stop) {
    std::unique_lock guard(lock_);
    messages_.push_back(message);
    if (!enterGeneration(guard, stop)) return std::unexpected(LocalRuntimeError{"cancelled"});
    // Returns a copy, so each stream plays the whole script from its start.
    if (stream_) return *stream_;
    return StreamScript{VLMGenerationEvent{std::string("streamed")}};
  }

  mutable std::mutex lock_;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any changed_;
  std::deque<std::string> loadFailures_;
  bool holdLoads_ = false;
  bool holdGenerations_ = false;
  int loadsStarted_ = 0;
  int generationsStarted_ = 0;
  int saveFailures_ = 0;
  int kvReads_ = 0;
  std::function<std::expected<std::string, LocalRuntimeError>(const Message&)> reply_;
  std::optional<StreamScript> stream_;
  std::vector<VLMProgress> progress_ = {{0.42, 42, 100}};
  std::vector<VLMModelConfiguration> configurations_;
  std::vector<SessionRecord> sessions_;
  std::vector<Message> messages_;
  std::vector<std::filesystem::path> saves_;
};

}  // namespace orvane::test
