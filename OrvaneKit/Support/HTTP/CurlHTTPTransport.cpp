#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "OrvaneKit/Support/Curl.h"
#include "OrvaneKit/Support/HTTP/HTTPURL.h"
#include "OrvaneKit/Support/HTTP/LineSplitter.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaximumRedirects = 10;
constexpr std::size_t kIdleConnectionsKept = 8;

OpenAIClientError ownError(OpenAIClientError::HTTPCode code) {
  return OpenAIClientError::transport(OpenAIClientError::httpDomain, code);
}

OpenAIClientError curlError(CURLcode code) {
  return OpenAIClientError::transport(OpenAIClientError::curlDomain, static_cast<long>(code));
}

// One kept connection: an easy handle and the multi handle that drives it.
// libcurl keeps open connections in the multi handle, so the pair is reused
// together.
struct Connection {
  CurlEasyHandle easy;
  CURLM* multi = curl_multi_init();

  ~Connection() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  explicit operator bool() const { return easy && multi != nullptr; }
};

// The process-wide session: kept connections, plus DNS and TLS-session caches
// shared through one share handle. Made once and never torn down, so a transfer
// still running at exit never meets a destroyed session.
class Session {
public:
  static Session& instance() {
    static Session* session = new Session();
    return *session;
  }

  CURLSH* share() const { return share_; }

  std::unique_ptr<Connection> acquire() {
    {
      std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
    }
    return std::make_unique<Connection>();
  }

  void release(std::unique_ptr<Connection> connection) {
    connection->easy.reset();
    std::lock_guard lock(poolMutex_);
    if (idle_.size() < kIdleConnectionsKept) idle_.push_back(std::move(connection));
  }

private:
  Session() {
    Curl::ensureInitialised();
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Session::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Session::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<Session*>(context)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* context) {
    static_cast<Session*>(context)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), CURL_LOCK_DATA_LAST - 1);
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// A connection borrowed from the session for one exchange.
class Borrowed {
public:
  Borrowed() : connection_(Session::instance().acquire()) {}
  ~Borrowed() {
    if (connection_ && *connection_) Session::instance().release(std::move(connection_));
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Connection* operator->() const { return connection_.get(); }
  explicit operator bool() const { return connection_ && *connection_; }

private:
  std::unique_ptr<Connection> connection_;
};

// What to do with a hop's body once its head is known.
enum class BodyUse { deliver, discard, abort };

using HeadHandler = std::function<BodyUse(const HTTPResponse&)>;
using BodyHandler = std::function<bool(std::string_view)>;

struct HopOutcome {
  std::optional<OpenAIClientError> error;  // the hop failed
  std::optional<HTTPResponse> head;        // the final head of the hop, once complete
  BodyUse use = BodyUse::deliver;
};

HopOutcome failed(OpenAIClientError error) {
  HopOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isToken(std::string_view method) {
  return !method.empty() && std::ranges::all_of(method, [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '(' && c != ')' && c != '<' && c != '>' && c != '@' && c != ',' &&
           c != ';' && c != ':' && c != '\\' && c != '"' && c != '/' && c != '[' && c != ']' && c != '?' &&
           c != '=' && c != '{' && c != '}';
  });
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  bool timedOut = false;
  std::optional<OpenAIClientError::HTTPCode> missed;  // the deadline that ended it
};

// The deadlines of one exchange as they run: when it began, and when its
// reply last made progress (set by whoever reads the body, which knows what
// progress is: a line, or any byte).
struct DeadlineClock {
  HTTPDeadlines deadlines;
  Clock::time_point exchangeStart = Clock::now();
  std::optional<Clock::time_point> lastProgress;

  static Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(value, 0.0, 1e6)));
  }
  void progressed() { lastProgress = Clock::now(); }
};

// Runs the transfer on the calling thread until it ends, `stop` fires, it has
// been idle for `idleLimit`, or a deadline of `clock` passes. The multi handle
// is woken at once on stop.
TransferEnd runTransfer(Connection& connection, std::stop_token stop, Clock::duration idleLimit,
                        DeadlineClock& clock, curl_off_t uploadSize) {
  CURL* easy = connection.easy.get();
  CURLM* multi = connection.multi;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return {CURLE_FAILED_INIT};
  TransferEnd end;
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    curl_off_t lastCount = -1;
    auto lastActivity = Clock::now();
    // The wait for the first byte starts once the request is sent in full.
    std::optional<Clock::time_point> uploaded;
    bool replyBegan = false;
    const HTTPDeadlines& limits = clock.deadlines;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        end.code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          end.code = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (stop.stop_requested()) {
        end.cancelled = true;
        break;
      }
      // Idle semantics: any byte sent or received restarts the clock.
      curl_off_t down = 0, up = 0;
      long headerBytes = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
      const curl_off_t count = down + up + headerBytes;
      const auto now = Clock::now();
      if (count != lastCount) {
        lastCount = count;
        lastActivity = now;
      }
      if (!uploaded && up >= uploadSize) uploaded = now;
      // Counted once the request is sent: a "100 Continue" during a long
      // upload is no reply yet.
      if (uploaded && !replyBegan && down + headerBytes > 0) {
        replyBegan = true;
        if (!clock.lastProgress) clock.lastProgress = now;
      }
      // The deadlines come first: each says what went wrong in its own words,
      // where the idle limit could only say that nothing moved.
      if (!replyBegan && uploaded && limits.firstByte && now - *uploaded >= DeadlineClock::seconds(*limits.firstByte)) {
        end.missed = OpenAIClientError::noFirstByte;
        break;
      }
      if (replyBegan && limits.progress && clock.lastProgress &&
          now - *clock.lastProgress >= DeadlineClock::seconds(*limits.progress)) {
        end.missed = OpenAIClientError::stalled;
        break;
      }
      if (limits.total && now - clock.exchangeStart >= DeadlineClock::seconds(*limits.total)) {
        end.missed = OpenAIClientError::tooLong;
        break;
      }
      // The idle limit ends only a wait that no deadline of its own watches:
      // the connection and the upload, or a reply without deadlines. A shorter
      // idle limit would otherwise end a silent or stalled reply before its
      // deadline could name it.
      const bool deadlineWatches = (uploaded && !replyBegan && limits.firstByte) || (replyBegan && limits.progress);
      if (!deadlineWatches && now - lastActivity >= idleLimit) {
        end.timedOut = true;
        break;
      }
      // With deadlines to watch, look again at least every tenth of a second.
      const bool watching = limits.firstByte || limits.progress || limits.total;
      std::chrono::milliseconds::rep waitMs = watching ? 100 : 1000;
      if (!deadlineWatches) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - (now - lastActivity));
        waitMs = std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, waitMs);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  return end;
}

// One request to one URL, without following redirects.
HopOutcome performHop(Connection& connection, const HTTPRequest& hop, const CurlHTTPTransport::Options& options,
                      std::stop_token stop, DeadlineClock& clock, const HeadHandler& onHead,
                      const BodyHandler& onBody) {
  if (!isToken(hop.method)) return failed(OpenAIClientError::invalidRequest("method"));
  CurlEasyHandle& easy = connection.easy;
  easy.reset();
  if (CURLSH* share = Session::instance().share()) easy.set(CURLOPT_SHARE, share);
  if (easy.set(CURLOPT_URL, hop.url.c_str()) != CURLE_OK) return failed(ownError(OpenAIClientError::badURL));

  if (hop.method == "GET") {
    easy.set(CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    easy.set(CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      easy.set(CURLOPT_POST, 1L);
    } else {
      easy.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.method == "POST" || !hop.body.empty()) {
      easy.set(CURLOPT_POSTFIELDS, hop.body.data());
      easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    }
  }

  CurlHeaderList headers;
  for (const auto& [name, value] : hop.headers.fields) {
    if (!headers.add(name, value)) return failed(OpenAIClientError::invalidRequest("header " + name));
  }
  // libcurl would otherwise label a body as a form.
  if (!hop.body.empty() && !hop.headers.value("Content-Type")) headers.append("Content-Type:");
  easy.setHeaders(std::move(headers));

  // A limit that is not a positive finite number of seconds counts as a long one.
  const double seconds =
      std::isfinite(hop.timeout) && hop.timeout > 0 ? std::clamp(hop.timeout, 0.001, 1e6) : 1e6;
  const auto idleLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  easy.set(CURLOPT_CONNECTTIMEOUT_MS,
           static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit).count()));
  easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
  easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.caBundle) easy.set(CURLOPT_CAINFO, options.caBundle->c_str());

  HopOutcome outcome;
  HTTPResponse head;
  bool headDone = false;
  bool handlerStopped = false;
  easy.onHeader([&](std::string_view line) {
    if (headDone) return true;  // trailers
    if (line.starts_with("HTTP/")) {
      head.headers = HTTPHeaders{};
      return true;
    }
    if (line == "\r\n" || line == "\n") {
      head.status = static_cast<int>(easy.responseCode());
      // An informational response (such as 103) is followed by the real one.
      if (head.status < 200) return true;
      headDone = true;
      head.url = hop.url;
      outcome.head = head;
      outcome.use = onHead(head);
      if (outcome.use == BodyUse::abort) handlerStopped = true;
      return outcome.use != BodyUse::abort;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      head.headers.fields.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return true;
  });
  easy.onBody([&](std::string_view chunk) {
    if (!headDone || outcome.use == BodyUse::discard) return true;
    if (outcome.use == BodyUse::abort || !onBody(chunk)) {
      handlerStopped = true;
      return false;
    }
    return true;
  });

  const curl_off_t uploadSize = hop.method == "POST" || !hop.body.empty() ? static_cast<curl_off_t>(hop.body.size()) : 0;
  const TransferEnd end = runTransfer(connection, stop, idleLimit, clock, uploadSize);
  // The handlers refer to this frame; leave none behind on the kept handle.
  easy.onHeader(nullptr);
  easy.onBody(nullptr);

  if (end.cancelled) {
    outcome.error = ownError(OpenAIClientError::cancelled);
  } else if (end.missed) {
    const auto& limits = clock.deadlines;
    const std::optional<double>& limit = *end.missed == OpenAIClientError::noFirstByte ? limits.firstByte
                                         : *end.missed == OpenAIClientError::stalled  ? limits.progress
                                                                                       : limits.total;
    outcome.error = OpenAIClientError::deadline(*end.missed, limit.value_or(0));
  } else if (end.timedOut) {
    outcome.error = curlError(CURLE_OPERATION_TIMEDOUT);
  } else if (handlerStopped) {
    // Stopped on purpose: not a failure.
  } else if (end.code != CURLE_OK) {
    outcome.error = curlError(end.code);
  } else if (!headDone) {
    outcome.error = curlError(CURLE_WEIRD_SERVER_REPLY);
  }
  return outcome;
}

// The request for the hop after `current`, redirected to `location`.
std::expected<HTTPRequest, OpenAIClientError> nextHop(const HTTPRequest& first, const HTTPRequest& current,
                                                      int status, const std::string& location) {
  auto target = HTTPURL::resolve(current.url, location);
  if (!target) return std::unexpected(ownError(OpenAIClientError::badRedirect));
  const auto to = HTTPURL::origin(*target);
  const auto from = HTTPURL::origin(current.url);
  if (!to || (to->scheme != "https" && to->scheme != "http")) {
    return std::unexpected(ownError(OpenAIClientError::badRedirect));
  }
  if (from && from->scheme == "https" && to->scheme == "http") {
    return std::unexpected(ownError(OpenAIClientError::insecureRedirect));
  }
  HTTPRequest next = current;
  next.url = *target;
  if ((status == 301 || status == 302 || status == 303) && current.method != "GET" && current.method != "HEAD") {
    next.method = "GET";
    next.body.clear();
    next.headers.set("Content-Type", std::nullopt);
    next.headers.set("Content-Length", std::nullopt);
  }
  // Compared with the first request, not the previous hop.
  if (!redirectKeepsAuthorization(first.url, next.url)) next.headers.set("Authorization", std::nullopt);
  return next;
}

// A whole exchange: hops until a response that is not a redirect. `onHead`
// sees that final head and decides about its body; `onBody` gets its chunks.
std::expected<HTTPResponse, OpenAIClientError> exchange(const HTTPRequest& request,
                                                        const CurlHTTPTransport::Options& options,
                                                        std::stop_token stop, DeadlineClock& clock,
                                                        const HeadHandler& onHead, const BodyHandler& onBody) {
  const auto origin = HTTPURL::origin(request.url);
  if (!origin || (origin->scheme != "https" && origin->scheme != "http")) {
    return std::unexpected(ownError(OpenAIClientError::badURL));
  }
  Borrowed connection;
  if (!connection) return std::unexpected(curlError(CURLE_FAILED_INIT));

  HTTPRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    std::optional<std::pair<int, std::string>> redirect;
    const HeadHandler hopHead = [&](const HTTPResponse& head) {
      if (isRedirect(head.status)) {
        if (auto location = head.headers.value("Location")) {
          redirect.emplace(head.status, *location);
          return BodyUse::discard;
        }
      }
      return onHead(head);
    };
    HopOutcome outcome = performHop(*connection.operator->(), hop, options, stop, clock, hopHead, onBody);
    if (outcome.error) return std::unexpected(*outcome.error);
    if (!redirect) return *outcome.head;
    if (redirects + 1 > kMaximumRedirects) return std::unexpected(ownError(OpenAIClientError::tooManyRedirects));
    auto next = nextHop(request, hop, redirect->first, redirect->second);
    if (!next) return std::unexpected(next.error());
    hop = std::move(*next);
  }
}

// Where lines() waits for the head of the final response.
struct HeadSlot {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::optional<std::expected<HTTPResponse, OpenAIClientError>> value;

  void fill(std::expected<HTTPResponse, OpenAIClientError> result) {
    std::lock_guard lock(mutex);
    if (value) return;
    value = std::move(result);
    arrived.notify_all();
  }
};

}  // namespace

CurlHTTPTransport::CurlHTTPTransport() = default;

CurlHTTPTransport::CurlHTTPTransport(Options options) : options_(std::move(options)) {}

const std::shared_ptr<CurlHTTPTransport>& CurlHTTPTransport::shared() {
  static const auto* transport = new std::shared_ptr<CurlHTTPTransport>(std::make_shared<CurlHTTPTransport>());
  return *transport;
}

std::expected<HTTPDataResponse, OpenAIClientError> CurlHTTPTransport::data(const HTTPRequest& request,
                                                                          std::stop_token stop) {
  std::string body;
  DeadlineClock clock{request.deadlines};
  auto head = exchange(
      request, options_, stop, clock, [](const HTTPResponse&) { return BodyUse::deliver; },
      [&](std::string_view chunk) {
        // Any byte of a whole body is progress.
        clock.progressed();
        body.append(chunk);
        return true;
      });
  if (!head) return std::unexpected(head.error());
  return HTTPDataResponse{std::move(body), std::move(*head)};
}

std::expected<TextStream, OpenAIClientError> CurlHTTPTransport::lines(const HTTPRequest& request,
                                                                     std::stop_token stop) {
  auto slot = std::make_shared<HeadSlot>();
  TextStream stream = TextStream::start([request, options = options_, slot](TextStream::Sink& sink)
                                            -> std::expected<void, OpenAIClientError> {
    LineSplitter splitter;
    DeadlineClock clock{request.deadlines};
    auto head = exchange(
        request, options, sink.stopToken(), clock,
        [&](const HTTPResponse& response) {
          const bool success = response.status >= 200 && response.status <= 299;
          slot->fill(success ? std::expected<HTTPResponse, OpenAIClientError>(response)
                             : std::unexpected(OpenAIClientError::http(response.status)));
          // A failed status is not read.
          return success ? BodyUse::deliver : BodyUse::abort;
        },
        [&](std::string_view chunk) {
          // Only a whole line is progress: a reply trickled a byte at a time
          // would otherwise never stall.
          return splitter.feed(chunk, [&](std::string&& line) {
            clock.progressed();
            return sink.yield(std::move(line));
          });
        });
    if (!head) {
      slot->fill(std::unexpected(head.error()));
      return std::unexpected(head.error());
    }
    if (auto last = splitter.finish()) sink.yield(std::move(*last));
    return {};
  });

  std::unique_lock lock(slot->mutex);
  if (!slot->arrived.wait(lock, stop, [&] { return slot->value.has_value(); })) {
    lock.unlock();
    return std::unexpected(ownError(OpenAIClientError::cancelled));
  }
  auto head = std::move(*slot->value);
  lock.unlock();
  if (!head) return std::unexpected(head.error());
  return stream;
}

}  // namespace orvane
