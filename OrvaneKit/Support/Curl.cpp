/*
 * Wraps libcurl's URL parser, header lists and easy handles in owning types. A CurlEasyHandle
 * keeps everything libcurl points back to in one heap-allocated State: the callbacks, the stop
 * token, the header list and the error buffer. During perform() libcurl calls the static functions
 * of State, which pass data to the caller's handlers and poll the stop token. Options set at
 * construction are applied again after each reset(), because libcurl's own reset clears them.
 */
#include "OrvaneKit/Support/Curl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

namespace orvane {
namespace {

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One part of a URL through libcurl's own parser, so every caller reads URLs
// the way the transfer will.
std::optional<std::string> urlPart(std::string_view url, CURLUPart part) {
  Curl::ensureInitialised();
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> result;
  const std::string text(url);
  // With no flags set, the parser guesses no scheme, so "example.com/x" fails here and gives no
  // part at all.
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) == CURLUE_OK && value != nullptr) result = std::string(value);
    // The string from curl_url_get belongs to the caller and must go back through curl_free, which
    // accepts null.
    curl_free(value);
  }
  curl_url_cleanup(handle);
  return result;
}

}  // namespace

void Curl::ensureInitialised() {
  // Runs the global set-up once per process even when several threads create their first handle
  // together; the others wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view Curl::describe(CURLcode code) { return curl_easy_strerror(code); }

std::optional<std::string> Curl::scheme(std::string_view url) {
  auto value = urlPart(url, CURLUPART_SCHEME);
  if (value) return lowered(*value);
  return std::nullopt;
}

std::optional<std::string> Curl::host(std::string_view url) {
  auto value = urlPart(url, CURLUPART_HOST);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool Curl::isLoopbackHost(std::string_view host) {
  // An IPv6 host in a URL carries brackets, so "[::1]" is compared as "::1". The size check also
  // keeps front() and back() off an empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string name = lowered(host);
  return name == "localhost" || name == "127.0.0.1" || name == "::1";
}

// --- CurlHeaderList ---------------------------------------------------------

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

CurlHeaderList::CurlHeaderList(CurlHeaderList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}

CurlHeaderList& CurlHeaderList::operator=(CurlHeaderList&& other) noexcept {
  // Without this check, assigning a list to itself would free it and then keep the dangling
  // pointer.
  if (this != &other) {
    curl_slist_free_all(list_);
    list_ = std::exchange(other.list_, nullptr);
  }
  return *this;
}

// Refuses line breaks because one inside the text would start another header line in the request.
bool CurlHeaderList::append(std::string_view line) {
  if (holdsLineBreak(line)) return false;
  const std::string text(line);
  // curl_slist_append copies the text, and on failure returns null and leaves the old list intact.
  // The result therefore goes to a separate variable first, so list_ is not lost.
  curl_slist* grown = curl_slist_append(list_, text.c_str());
  if (grown == nullptr) return false;
  list_ = grown;
  return true;
}

bool CurlHeaderList::add(std::string_view name, std::string_view value) {
  if (name.empty() || holdsLineBreak(name) || holdsLineBreak(value)) return false;
  std::string line(name);
  line += ": ";
  line += value;
  return append(line);
}

// --- CurlEasyHandle ---------------------------------------------------------

struct CurlEasyHandle::State {
  // libcurl holds raw pointers to this object and its error buffer, so its address must not
  // change. Moving a CurlEasyHandle moves only the unique_ptr.
  CURL* curl = nullptr;
  CurlHeaderList headers;
  std::function<bool(std::string_view)> body;
  std::function<bool(std::string_view)> header;
  std::stop_token stop;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The body runs before the members are destroyed, so the easy handle is gone before the header
  // list it points to is freed.
  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Returning a count other than the one offered makes libcurl end the transfer with a write
  // error, which is how a handler's false stops it. Without a handler the data is dropped and the
  // transfer goes on.
  static size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<State*>(context);
    const size_t length = size * count;
    if (self->body && !self->body(std::string_view(data, length))) return 0;
    return length;
  }

  static size_t writeHeader(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<State*>(context);
    const size_t length = size * count;
    if (self->header && !self->header(std::string_view(data, length))) return 0;
    return length;
  }

  // A non-zero return makes the transfer end with CURLE_ABORTED_BY_CALLBACK. The stop takes effect
  // at libcurl's next progress call, not at once.
  static int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<State*>(context);
    return self->stop.stop_requested() ? 1 : 0;
  }
};

CurlEasyHandle::CurlEasyHandle() : state_(std::make_unique<State>()) {
  // Must come before curl_easy_init, which would otherwise do the global set-up itself, outside
  // the once flag.
  Curl::ensureInitialised();
  state_->curl = curl_easy_init();
  applyCommonOptions();
}

CurlEasyHandle::~CurlEasyHandle() = default;
CurlEasyHandle::CurlEasyHandle(CurlEasyHandle&& other) noexcept = default;
CurlEasyHandle& CurlEasyHandle::operator=(CurlEasyHandle&& other) noexcept = default;

// False both when libcurl gave no handle and after a move, which leaves state_ null.
CurlEasyHandle::operator bool() const { return state_ != nullptr && state_->curl != nullptr; }

CURL* CurlEasyHandle::get() const { return state_ ? state_->curl : nullptr; }

void CurlEasyHandle::reset() {
  if (!*this) return;
  // Clears the options first, so libcurl no longer refers to the header list freed on the next
  // line. Live connections and cookies survive this call.
  curl_easy_reset(state_->curl);
  state_->headers = CurlHeaderList();
  state_->body = nullptr;
  state_->header = nullptr;
  state_->stop = std::stop_token();
  applyCommonOptions();
}

void CurlEasyHandle::applyCommonOptions() {
  if (!*this) return;
  CURL* curl = state_->curl;
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  // Timeouts must not rely on SIGALRM: handles run on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are not followed by default. The redirect limits around this line matter only once a
  // caller turns following on through get().
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, state_->errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &State::writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, state_.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &State::writeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, state_.get());
  // libcurl skips the progress callback unless this is 0, and a stop request during a transfer
  // would then go unseen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &State::progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state_.get());
  // An empty "Expect:" keeps libcurl from waiting for 100-continue; the list
  // is set even without other headers.
  setHeaders(CurlHeaderList());
}

// Replaces the whole list instead of adding to it. The old list is freed just before libcurl
// learns of the new one, so this must not be called during a transfer.
void CurlEasyHandle::setHeaders(CurlHeaderList headers) {
  if (!*this) return;
  headers.append("Expect:");
  state_->headers = std::move(headers);
  curl_easy_setopt(state_->curl, CURLOPT_HTTPHEADER, state_->headers.get());
}

void CurlEasyHandle::onBody(std::function<bool(std::string_view)> handler) {
  if (*this) state_->body = std::move(handler);
}

void CurlEasyHandle::onHeader(std::function<bool(std::string_view)> handler) {
  if (*this) state_->header = std::move(handler);
}

void CurlEasyHandle::setStopToken(std::stop_token stop) {
  if (*this) state_->stop = std::move(stop);
}

CURLcode CurlEasyHandle::perform() {
  if (!*this) return CURLE_FAILED_INIT;
  // Cleared so that errorText() cannot report a message left from an earlier transfer.
  state_->errorBuffer[0] = '\0';
  // A stop requested beforehand ends the call without touching the network, with the same code as
  // a stop in mid-transfer.
  if (state_->stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  return curl_easy_perform(state_->curl);
}

// Stays 0 for an empty handle or when no response code has been received.
long CurlEasyHandle::responseCode() const {
  long code = 0;
  if (*this) curl_easy_getinfo(state_->curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string CurlEasyHandle::errorText(CURLcode code) const {
  // libcurl's message for this transfer is more specific than the general text for the code, so it
  // wins when there is one. Read it before the next perform(), which clears it.
  if (*this && state_->errorBuffer[0] != '\0') return std::string(state_->errorBuffer);
  return std::string(Curl::describe(code));
}

}  // namespace orvane
