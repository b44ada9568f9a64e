/*
 * Answers image requests with an on-device model, sharing one background load among callers and
 * dropping the model when idle. A request is checked against the disk, its image decoded to a
 * fixed square and the container fetched; then a stateless session or a kept conversation produces
 * the reply. lock_ guards the container, last-use time, turn count, conversations and prompt-cache
 * bookkeeping, while loading, generating and waiting run outside it. Work wanted by several
 * callers is a flight: one thread does it and the others wait for its result. The verbose load and
 * the benchmark at the end reuse the same pieces.
 */
#include "OrvaneMLX/MLXInferenceTransport.h"

#include "OrvaneKit/Features/DownloadFailureNote.h"

#include <unistd.h>

#include <condition_variable>
#include <limits>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneMLX/ImageResize.h"
#include "OrvaneMLX/MLXToolBridge.h"
#include "OrvaneMLX/MLXWireTrace.h"

namespace orvane {

// The load in flight, shared by every caller that needs the model meanwhile.
struct MLXInferenceTransport::LoadFlight {
  std::mutex lock;
  // The _any variant is needed because its wait accepts a stop_token, which plain
  // condition_variable does not.
  std::condition_variable_any done;
  // Empty while the load runs; finish sets it once, to a container or an error, and it stays for
  // late waiters to read.
  std::optional<std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError>> result;
};

// One prompt-prefix file being built; turns needing the same key wait for it.
struct MLXInferenceTransport::BuildFlight {
  std::mutex lock;
  std::condition_variable_any done;
  // Holds the builder's failure as well as its success, so waiters receive the same error instead
  // of building again themselves.
  std::optional<std::expected<std::filesystem::path, LocalRuntimeError>> result;
};

// Counts a turn in inFlightTurns for as long as it lives, whatever way the
// turn ends.
class MLXInferenceTransport::TurnCount {
public:
  // Both ends take lock_ only for the count itself, so the turn in between runs without it.
  // idleSweep reads the count under the same lock.
  explicit TurnCount(MLXInferenceTransport& transport) : transport_(transport) {
    std::lock_guard guard(transport_.lock_);
    ++transport_.inFlightTurns_;
  }
  ~TurnCount() {
    std::lock_guard guard(transport_.lock_);
    --transport_.inFlightTurns_;
  }
  TurnCount(const TurnCount&) = delete;
  TurnCount& operator=(const TurnCount&) = delete;

private:
  MLXInferenceTransport& transport_;
};

namespace {

// Builds a random UUID from two 64-bit draws. The generator is per thread, so callers need no lock
// around it.
std::string uuidV4() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high = generator();
  std::uint64_t low = generator();
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  // The first draw fills the first three groups, the second the last two. With the bits forced
  // above, the third group starts with 4 and the fourth with 8, 9, A or B.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
                     low >> 48, low & 0xFFFFFFFFFFFFULL);
}

// Publishes a flight's result and wakes its waiters. The result is written under the flight's
// lock, so a waiter cannot test for it and fall asleep between the write and the notification.
template <class Flight, class Value>
void finish(Flight& flight, Value value) {
  {
    std::lock_guard guard(flight.lock);
    flight.result = std::move(value);
  }
  flight.done.notify_all();
}

// Waits for a flight's result; none when `stop` came first.
template <class Flight>
auto awaitFlight(Flight& flight, std::stop_token stop) -> std::optional<typename decltype(Flight::result)::value_type> {
  std::unique_lock guard(flight.lock);
  // The predicate has the last word: a result that is already there is returned even when stop has
  // been requested too.
  if (!flight.done.wait(guard, stop, [&] { return flight.result.has_value(); })) return std::nullopt;
  // A copy, because several waiters may read the same flight.
  return *flight.result;
}

}  // namespace

MLXInferenceTransport::MLXInferenceTransport(std::string modelID, std::string label,
                                             std::optional<bool> prefixCacheEnabled, MLXTransportServices services)
    : label_(std::move(label)),
      modelID_(std::move(modelID)),
      log_(Log::category("inference.mlx")),
      services_(std::move(services)) {
  // An explicit size wins, then the catalog's vision entry, then its planner entry. A model found
  // in neither keeps the member's initial value.
  if (services_.expectedBytes) {
    expectedBytes_ = *services_.expectedBytes;
  } else if (auto spec = VLMModelCatalog::spec(modelID_, ModelModality::vision)) {
    expectedBytes_ = spec->approxBytes;
  } else if (auto planner = VLMModelCatalog::spec(modelID_, ModelModality::planner)) {
    expectedBytes_ = planner->approxBytes;
  }
  // The constructor argument overrides the environment. Without it, only the exact value "1" turns
  // the cache on; "true" or an unset variable leaves it off.
  if (prefixCacheEnabled) {
    prefixCacheEnabled_ = *prefixCacheEnabled;
  } else {
    const auto value = services_.environment ? services_.environment("ORVANE_PREFIX_CACHE") : std::nullopt;
    prefixCacheEnabled_ = value && *value == "1";
  }
}

MLXInferenceTransport::~MLXInferenceTransport() = default;

// The settings shared by stateless turns, conversations, cache builds and the benchmark. A session
// restored from a cached prompt therefore gets the same image size as the session that produced
// the cache.
VLMSessionSettings MLXInferenceTransport::sessionSettings(std::int64_t maxTokens) {
  VLMSessionSettings settings;
  settings.parameters.maxTokens = maxTokens;
  // The same side that decode resizes to, so a prepared image already has the size the session
  // asks for.
  settings.resizeWidth = imageSide;
  settings.resizeHeight = imageSide;
  return settings;
}

// Joins the two parts with a blank line only when both exist: "S" and "U" give "S\n\nU", while an
// empty part leaves the other unchanged, without a separator.
std::string MLXInferenceTransport::combinedPrompt(const WireRequest& request) {
  if (request.systemPrompt.empty()) return request.userText;
  if (request.userText.empty()) return request.systemPrompt;
  return request.systemPrompt + "\n\n" + request.userText;
}

// The name is the key's hash in decimal. std::hash is only required to agree within one run of the
// program, so a name found on disk does not prove which prompt the file holds; buildPrefixFile
// replaces it for that reason.
std::string MLXInferenceTransport::prefixFileName(const std::string& key) {
  return "orvane-prefix-" + std::to_string(static_cast<std::uint64_t>(std::hash<std::string>{}(key))) +
         ".safetensors";
}

bool MLXInferenceTransport::isOnDisk(std::stop_token stop) const {
  // An id that yields no repository key is looked up as it stands.
  const std::string key = ModelStorage::repoKey(modelID_).value_or(modelID_);
  return DiskProbe::isDownloaded(key, expectedBytes_, services_.modelsDirectory(), std::move(stop));
}

// Answers for the files on disk only; the model need not be in memory, and this call does not load
// it.
bool MLXInferenceTransport::isAvailable(std::stop_token stop) { return isOnDisk(std::move(stop)); }

// Loads the model if needed and reports success as a bool. A cancelled wait also gives false, but
// is neither logged nor recorded as a failure.
bool MLXInferenceTransport::prepare(std::stop_token stop) {
  auto container = loadedContainer(stop);
  if (container) return true;
  if (const auto* error = std::get_if<LocalRuntimeError>(&container.error())) {
    log_->error("MLX load failed: {}", error->message);
    // The load ran on a thread of its own; the download that asked for it
    // reads the reason on this one.
    DownloadFailureNote::set(error->message);
  }
  return false;
}

// Returns the loaded container, joins a load in progress or starts one. The wait happens after
// lock_ is released, because the loader needs that lock to publish its result.
std::expected<std::shared_ptr<VLMContainer>, TransportError> MLXInferenceTransport::loadedContainer(
    std::stop_token stop) {
  std::shared_ptr<LoadFlight> flight;
  {
    std::lock_guard guard(lock_);
    if (container_) {
      // Handing out the container counts as use, which pushes back the idle unload.
      lastUsed_ = services_.clock();
      return container_;
    }
    // The flight is looked up and created under the same lock as container_, so two callers
    // arriving together cannot both start a load here.
    if (loadTask_) {
      flight = loadTask_;
    } else {
      flight = std::make_shared<LoadFlight>();
      loadTask_ = flight;
      // The previous load thread (if any) has already let go of the state;
      // replacing it joins it.
      loader_ = std::jthread([this, flight](std::stop_token loaderStop) {
        // This thread must not take lock_ again once it has cleared loadTask_: from then on a new
        // caller may replace loader_ while holding lock_, and the join would wait for a thread
        // that waits for the lock.
        const std::string& id = modelID_;
        auto log = log_;
        VLMModelConfiguration configuration;
        configuration.id = id;
        const VLMProgressHandler progress = [log, id](const VLMProgress& report) {
          const double percent = report.fraction * 100;
          // Converting NaN or infinity to an integer is undefined, so such a fraction is logged as
          // 0. Otherwise the percentage is cut, not rounded: 42.7 shows as 42.
          const long value = std::isfinite(percent) ? static_cast<long>(percent) : 0;
          log->info("MLX {} loading {}%", id, value);
        };
        // This error stands unless all three services needed for a load are present.
        std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> result =
            std::unexpected(LocalRuntimeError{"no on-device model runtime in this build"});
        if (services_.runtime && services_.downloader && services_.tokenizerLoader) {
          // Runs under the loader thread's own stop token. A caller that gives up ends its own
          // wait, while the load goes on for the others.
          result = services_.runtime->loadContainer(configuration, *services_.downloader, *services_.tokenizerLoader,
                                                    false, progress, loaderStop);
        }
        {
          std::lock_guard guard(lock_);
          if (result) {
            // Copied, not moved, since the same result still has to reach the waiters through
            // finish.
            container_ = *result;
            lastUsed_ = services_.clock();
            log->info("MLX ready: {}", id);
          }
          // Cleared on failure too, so the next caller starts a fresh load. Doing it in the same
          // locked block as container_ leaves no moment at which a finished load is visible as
          // neither.
          loadTask_.reset();
        }
        finish(*flight, std::move(result));
      });
    }
  }
  // The thread that started the load waits here just like those that joined it.
  auto result = awaitFlight(*flight, stop);
  if (!result) return std::unexpected(Cancelled{});
  if (!*result) return std::unexpected(result->error());
  {
    std::lock_guard guard(lock_);
    // Stamped again by each waiter, so the idle period counts from when the model was handed over.
    lastUsed_ = services_.clock();
  }
  return **result;
}

// Unloads the model when the policy finds it idle at the given time. Callers are expected to
// invoke it repeatedly; a sweep that finds nothing to do changes nothing.
void MLXInferenceTransport::idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
  std::shared_ptr<VLMContainer> released;
  {
    std::lock_guard guard(lock_);
    // A turn or load under way blocks the sweep whatever the policy says: unloading now would make
    // the next caller load a second copy while the first is still in use.
    if (inFlightTurns_ != 0 || loadTask_) return;
    if (!policy.shouldUnload(container_ != nullptr, lastUsed_, now)) return;
    // The local was declared before the guard, so if it is the last owner the container is
    // destroyed after lock_ is released.
    released = std::move(container_);
    container_.reset();
    lastUsed_.reset();
    // Their sessions were made from the released container. A token used after this finds no
    // conversation and is answered statelessly.
    conversations_.clear();
  }
  log_->info("MLX model unloaded after idle — memory reclaimed (reloads on next use)");
}

void MLXInferenceTransport::markUsed() {
  std::lock_guard guard(lock_);
  lastUsed_ = services_.clock();
}

// Gives the image resized for the model together with its original pixel size. A missing or empty
// image, no codec, a failed decode and a malformed result all give none, which the callers report
// as an unsupported image.
std::optional<MLXInferenceTransport::DecodedImage> MLXInferenceTransport::decode(const WireRequest& request) const {
  if (!request.image || request.image->empty() || !services_.codec) return std::nullopt;
  auto image = services_.codec->decode(*request.image);
  if (!image || !image->isWellFormed()) return std::nullopt;
  DecodedImage decoded{resizedImage(*image, imageSide, imageSide),
                       Size{static_cast<double>(image->width), static_cast<double>(image->height)}};
  return decoded;
}

std::expected<WireResponse, TransportError> MLXInferenceTransport::infer(const WireRequest& request,
                                                                         std::stop_token stop) {
  // The disk comes first: a model that is not there is never loaded, whatever the request holds.
  if (!isOnDisk(stop)) return std::unexpected(MLXTransportError::notDownloaded());
  auto image = decode(request);
  if (!image) return std::unexpected(MLXTransportError::unsupportedImage());

  // Counted before the container is fetched, so idleSweep cannot unload the model between the load
  // and the turn.
  TurnCount counted(*this);
  auto container = loadedContainer(stop);
  if (!container) return std::unexpected(container.error());
  auto response = runStateless(request, *image, *container, stop);
  if (!response) {
    // Tested only after a failure: a reply completed despite a late stop is still returned, while
    // an error during cancellation is reported as Cancelled whatever the runtime said.
    if (stop.stop_requested()) return std::unexpected(Cancelled{});
    return response;
  }
  markUsed();
  trace(request, *response);
  return response;
}

// Answers with a fresh session that is dropped on return, so nothing carries over between
// requests. Tools are tested first, which means a request with tools does not use the prompt cache
// even when it is enabled.
std::expected<WireResponse, TransportError> MLXInferenceTransport::runStateless(
    const WireRequest& request, const DecodedImage& image, const std::shared_ptr<VLMContainer>& container,
    std::stop_token stop) {
  const std::string prompt = combinedPrompt(request);
  VLMRuntime& runtime = *services_.runtime;

  // a. Tools: streamed, so the calls come back as they are made.
  if (request.toolSpecs && !request.toolSpecs->empty()) {
    auto session = runtime.makeSession(container, sessionSettings(request.maxTokens),
                                       MLXToolBridge::toolSpecs(*request.toolSpecs), std::nullopt);
    if (!session) return std::unexpected(session.error());
    auto stream = (*session)->streamResponse(prompt, {image.prepared}, stop);
    if (!stream) return std::unexpected(stream.error());
    auto response = MLXToolBridge::collect(**stream, stop);
    if (!response) return std::unexpected(response.error());
    return *response;
  }
  // b. A cached prompt prefix: only the image is new.
  if (prefixCacheEnabled_ && !prompt.empty()) {
    // An empty prompt is kept out, as there would be no text to save ahead of the image.
    return runFromPrefix(prompt, image, request.maxTokens, container, stop);
  }
  // c. Plain.
  auto session = runtime.makeSession(container, sessionSettings(request.maxTokens), std::nullopt, std::nullopt);
  if (!session) return std::unexpected(session.error());
  auto reply = (*session)->respond(prompt, image.prepared, stop);
  if (!reply) return std::unexpected(reply.error());
  return WireResponse{std::move(*reply), std::nullopt};
}

// Restores a session that has already read the prompt and sends it only the image. The prompt file
// comes from prefixCacheURL, which builds it on first use.
std::expected<WireResponse, TransportError> MLXInferenceTransport::runFromPrefix(
    const std::string& prompt, const DecodedImage& image, std::int64_t maxTokens,
    const std::shared_ptr<VLMContainer>& container, std::stop_token stop) {
  VLMRuntime& runtime = *services_.runtime;
  // Reading the file and opening a session on its state fail through one error, so either failure
  // leads to the rebuild below.
  auto restore = [&](const std::filesystem::path& file) -> std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> {
    auto state = runtime.loadKVState(file);
    if (!state) return std::unexpected(state.error());
    return runtime.makeSession(container, sessionSettings(maxTokens), std::nullopt, std::move(*state));
  };

  auto file = prefixCacheURL(prompt, container, stop);
  if (!file) return std::unexpected(file.error());
  auto session = restore(*file);
  if (!session) {
    // A damaged file would fail every later turn with this prompt: remove it
    // and build it once more before giving up.
    log_->warn("MLX prompt cache unreadable, rebuilding: {}", session.error().message);
    std::error_code ignored;
    // The removal is what forces the rebuild: prefixCacheURL returns a remembered path only while
    // a regular file lies there.
    std::filesystem::remove(*file, ignored);
    file = prefixCacheURL(prompt, container, stop);
    if (!file) return std::unexpected(file.error());
    session = restore(*file);
    if (!session) return std::unexpected(session.error());
  }
  // The text is empty because the restored state already contains the prompt; sending it again
  // would put it in twice.
  auto reply = (*session)->respond("", image.prepared, stop);
  if (!reply) return std::unexpected(reply.error());
  return WireResponse{std::move(*reply), std::nullopt};
}

// Finds or builds the file for a model and prompt. Only the latest key is remembered, so prompts
// A, B, A in turn build three times, while repeated A builds once.
std::expected<std::filesystem::path, LocalRuntimeError> MLXInferenceTransport::prefixCacheURL(
    const std::string& prompt, const std::shared_ptr<VLMContainer>& container, std::stop_token stop) {
  // The separator keeps the two parts apart: model "ab" with prompt "c" and model "a" with prompt
  // "bc" would otherwise share a key.
  const std::string key = modelID_ + '\x01' + prompt;
  std::shared_ptr<BuildFlight> flight;
  bool builder = false;
  {
    std::lock_guard guard(lock_);
    if (prefixKey_ == key && prefixURL_) {
      std::error_code error;
      // symlink_status does not follow links, so a link put in the file's place is not accepted
      // and the file is built again.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(*prefixURL_, error))) return *prefixURL_;
    }
    auto found = prefixBuilds_.find(key);
    if (found != prefixBuilds_.end()) {
      flight = found->second;
    } else {
      flight = std::make_shared<BuildFlight>();
      // Registered before lock_ is released, so later callers with this key find the flight and
      // wait. Other keys can build at the same time.
      prefixBuilds_.emplace(key, flight);
      builder = true;
    }
  }
  if (!builder) {
    auto result = awaitFlight(*flight, stop);
    // The waiter's own stop ends only its wait; the builder carries on with its own token.
    if (!result) return std::unexpected(LocalRuntimeError{"cancelled"});
    return *result;
  }
  auto result = buildPrefixFile(key, prompt, container, stop);
  {
    std::lock_guard guard(lock_);
    if (result) {
      prefixKey_ = key;
      prefixURL_ = *result;
    }
    // Erased in the same locked block that remembers the path, so a newcomer sees either the
    // running build or its file. After a failure nothing is remembered and the next call tries
    // again.
    prefixBuilds_.erase(key);
  }
  // The builder still holds its flight by shared_ptr, so erasing the map entry did not destroy
  // what the waiters are blocked on.
  finish(*flight, result);
  return result;
}

// Runs the prompt through a new session without an image and saves the resulting state. Called by
// the one builder of a key, without lock_ held.
std::expected<std::filesystem::path, LocalRuntimeError> MLXInferenceTransport::buildPrefixFile(
    const std::string& key, const std::string& prompt, const std::shared_ptr<VLMContainer>& container,
    std::stop_token stop) {
  auto folder = services_.temporaryDirectory ? services_.temporaryDirectory() : std::nullopt;
  if (!folder) return std::unexpected(LocalRuntimeError{"no private temporary folder for the prompt cache"});
  // One token is the limit because the reply is thrown away; the session state left by reading the
  // prompt is what gets saved.
  auto session = services_.runtime->makeSession(container, sessionSettings(1), std::nullopt, std::nullopt);
  if (!session) return std::unexpected(session.error());
  auto reply = (*session)->respond(prompt, std::nullopt, stop);
  if (!reply) return std::unexpected(reply.error());
  const std::filesystem::path file = *folder / prefixFileName(key);
  // Whatever lies under the name (an older build, a file left by an earlier
  // run) is replaced: only a file written here and now is ever read back.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  auto saved = (*session)->saveKVState(file, {{"orvane.model", modelID_}});
  if (!saved) return std::unexpected(saved.error());
  return file;
}

// Opens a conversation and returns the token that later turns pass to infer. Every failure, a
// cancelled load included, gives none without a reason.
std::optional<ConversationToken> MLXInferenceTransport::openConversation(std::int64_t maxTokens,
                                                                         std::stop_token stop) {
  auto container = loadedContainer(stop);
  if (!container) return std::nullopt;
  auto conversation = MLXConversation::make(*services_.runtime, *container, maxTokens);
  if (!conversation) return std::nullopt;
  ConversationToken token{uuidV4()};
  // Taken only now, as loading the model and making the session can be slow and loadedContainer
  // takes lock_ itself.
  std::lock_guard guard(lock_);
  conversations_[token.raw] = std::move(*conversation);
  lastUsed_ = services_.clock();
  return token;
}

// Runs one turn in the conversation behind the token. lock_ covers only the lookup; the
// conversation's own lock keeps its turns in order, so different conversations do not block each
// other here.
std::expected<WireResponse, TransportError> MLXInferenceTransport::infer(const WireRequest& request,
                                                                         const ConversationToken& token,
                                                                         std::stop_token stop) {
  if (!isOnDisk(stop)) return std::unexpected(MLXTransportError::notDownloaded());
  std::shared_ptr<MLXConversation> conversation;
  {
    std::lock_guard guard(lock_);
    auto found = conversations_.find(token.raw);
    // A shared copy, so closing the token or an idle sweep during the turn does not destroy the
    // conversation under it.
    if (found != conversations_.end()) conversation = found->second;
  }
  // An unknown or closed token is no error: the request is answered as a stateless one, without
  // any earlier turns.
  if (!conversation) return infer(request, stop);
  auto image = decode(request);
  if (!image) return std::unexpected(MLXTransportError::unsupportedImage());

  TurnCount counted(*this);
  auto response = conversation->respond(request.systemPrompt, request.userText, image->prepared, request.toolSpecs, stop);
  if (!response) {
    if (stop.stop_requested()) return std::unexpected(Cancelled{});
    return std::unexpected(response.error());
  }
  markUsed();
  trace(request, *response);
  return *response;
}

// Forgets a conversation; an unknown token is ignored. A turn already running holds its own
// reference and finishes normally.
void MLXInferenceTransport::closeConversation(const ConversationToken& token) {
  // Declared before the guard so that it is destroyed after it: if this is the last reference, the
  // session is torn down without holding lock_.
  std::shared_ptr<MLXConversation> released;
  std::lock_guard guard(lock_);
  auto found = conversations_.find(token.raw);
  if (found == conversations_.end()) return;
  released = std::move(found->second);
  conversations_.erase(found);
}

void MLXInferenceTransport::trace(const WireRequest& request, const WireResponse& response) const {
  AgentVerbose::TurnRecorder& recorder = services_.recorder ? *services_.recorder : AgentVerbose::recorder();
  const int level = recorder.level();
  // Leaves before the image is decoded again, so turns pay nothing for tracing when it is off.
  if (level < 1) return;
  std::optional<Size> pixelSize;
  if (request.image && services_.codec) {
    // Decoded again for its original size, since the marks are placed on the image as sent, not on
    // the resized square the model saw.
    if (auto image = services_.codec->decode(*request.image); image && image->isWellFormed()) {
      pixelSize = Size{static_cast<double>(image->width), static_cast<double>(image->height)};
    }
  }
  const auto marks = MLXWireTrace::marks(response.toolCalls.value_or(std::vector<WireToolCall>{}), [&](Point point) {
    // Without a known size the point is kept in the coordinates the model gave.
    return pixelSize ? AgentVerbose::mapToImage(point, *pixelSize) : point;
  });
  std::optional<AgentVerbose::SavedTurn> saved;
  if (request.image) saved = recorder.saveTurn(*request.image, marks);
  MLXWireTrace::writeOnce(services_.traceDescriptor, MLXWireTrace::text(request, response, level, saved));
}

// Loads on the calling thread, with the caller's progress handler and stop token. It neither joins
// the shared flight nor stores the container, which is left to prepareVerbose.
std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> MLXInferenceTransport::loadDirectly(
    const VLMProgressHandler& progress, std::stop_token stop) {
  if (!services_.runtime || !services_.downloader || !services_.tokenizerLoader) {
    return std::unexpected(LocalRuntimeError{"no on-device model runtime in this build"});
  }
  VLMModelConfiguration configuration;
  configuration.id = modelID_;
  return services_.runtime->loadContainer(configuration, *services_.downloader, *services_.tokenizerLoader, false,
                                          progress, stop);
}

// Loads the model while reporting each step to the given log: what was found on disk, progress and
// elapsed time. The disk report is information only; the load goes ahead even when no folder
// matches.
std::expected<void, TransportError> MLXInferenceTransport::prepareVerbose(
    const std::function<void(const std::string&)>& log, std::stop_token stop) {
  const std::string key = ModelStorage::repoKey(modelID_).value_or(modelID_);
  const std::filesystem::path directory = services_.modelsDirectory();
  const auto folders = ModelDiskLocator::matchingDirectories(key, directory, stop);
  const std::int64_t bytes = ModelDiskLocator::totalSize(folders, stop);
  log("repoID=" + modelID_);
  log(fmt::format("diskKey={}  onDisk={} ({} bytes)", key, ModelStorage::humanSize(bytes), bytes));
  log("cacheDir=" + directory.string());
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back("\"" + folder.filename().string() + "\"");
  log(fmt::format("matchingDirs={}: [{}]", folders.size(), fmt::join(names, ", ")));
  // Checked after the disk report, so that report appears even when there is nothing to load.
  if (isLoaded()) {
    log("container already loaded in THIS process — nothing to do");
    return {};
  }
  log("→ loading the model container for " + modelID_ + " (the hub resolves the snapshot first)");
  const auto started = std::chrono::steady_clock::now();
  auto container = loadDirectly(
      [&](const VLMProgress& report) {
        const double percent = report.fraction * 100;
        log(fmt::format("  progress {}% ({}/{} units)", std::isfinite(percent) ? static_cast<long>(percent) : 0,
                        report.completedUnits, report.totalUnits));
      },
      stop);
  if (!container) return std::unexpected(container.error());
  {
    std::lock_guard guard(lock_);
    // Stored only after success, so a failed verbose load leaves the transport's container as it
    // was.
    container_ = *container;
    lastUsed_ = services_.clock();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log(fmt::format("✓ load returned successfully in {:.1f}s", seconds));
  return {};
}

// Takes the same steps as buildPrefixFile but under the benchmark's fixed name and without
// remembering the path, so normal turns do not pick this file up. The caller has to remove it.
std::expected<std::filesystem::path, LocalRuntimeError> MLXInferenceTransport::buildPrefixCacheFile(
    const std::string& prompt, const std::shared_ptr<VLMContainer>& container, std::stop_token stop) {
  auto folder = services_.temporaryDirectory ? services_.temporaryDirectory() : std::nullopt;
  if (!folder) return std::unexpected(LocalRuntimeError{"no private temporary folder for the prompt cache"});
  auto session = services_.runtime->makeSession(container, sessionSettings(1), std::nullopt, std::nullopt);
  if (!session) return std::unexpected(session.error());
  auto reply = (*session)->respond(prompt, std::nullopt, stop);
  if (!reply) return std::unexpected(reply.error());
  // A fixed name: an earlier file is replaced, never written through (the
  // folder is private, and the file is created anew).
  const std::filesystem::path file = *folder / benchmarkCacheFileName;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  auto saved = (*session)->saveKVState(file, {{"orvane.model", modelID_}});
  if (!saved) return std::unexpected(saved.error());
  return file;
}

// Times replies with and without reused state. The agent part compares resending all text in a new
// session with continuing one session; the describe part compares a plain prompt with one restored
// from file. The first failed step after the warm-up ends the run and discards the partial
// figures.
std::expected<KVMatrixResult, TransportError> MLXInferenceTransport::runKVMatrix(
    const std::vector<std::vector<std::uint8_t>>& images, const std::vector<std::string>& turnTexts,
    const std::string& describePrompt, int describeRuns, int agentReps, std::stop_token stop) {
  auto container = loadedContainer(stop);
  if (!container) return std::unexpected(container.error());
  std::vector<RGBAImage> decoded;
  for (const auto& bytes : images) {
    // A request holding nothing but the image lets decode prepare it exactly as for a real turn.
    WireRequest request;
    request.image = bytes;
    auto image = decode(request);
    if (!image) return std::unexpected(MLXTransportError::unsupportedImage());
    decoded.push_back(std::move(image->prepared));
  }
  if (decoded.empty()) return std::unexpected(MLXTransportError::unsupportedImage());

  VLMRuntime& runtime = *services_.runtime;
  // Replies are limited to one token, so the times mostly reflect reading the input and not
  // writing an answer.
  const VLMSessionSettings settings = sessionSettings(1);
  auto text = [&](std::size_t turn) -> std::string {
    // Texts repeat when there are more images than texts: with two texts, turn 3 uses index 3 % 2
    // = 1.
    return turnTexts.empty() ? std::string("Continue.") : turnTexts[turn % turnTexts.size()];
  };
  using Clock = std::chrono::steady_clock;
  // Measures only the respond call. Making the session and loading saved state happen before it
  // and stay out of the figure.
  auto timed = [&](VLMSession& session, const std::string& message,
                   const RGBAImage& image) -> std::expected<std::pair<double, std::string>, LocalRuntimeError> {
    const auto started = Clock::now();
    auto reply = session.respond(message, image, stop);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!reply) return std::unexpected(reply.error());
    return std::make_pair(ms, std::move(*reply));
  };

  // Warm-up; whatever it answers is of no interest.
  if (auto warm = runtime.makeSession(*container, settings, std::nullopt, std::nullopt)) {
    (void)(*warm)->respond(text(0), decoded[0], stop);
  }

  KVMatrixResult result;
  const std::size_t n = decoded.size();
  // The largest double lets the first measurement win the min. At least one repetition runs, so no
  // slot keeps this value after a successful run.
  result.agentOff.assign(n, std::numeric_limits<double>::max());
  result.agentOn.assign(n, std::numeric_limits<double>::max());
  for (int rep = 0; rep < std::max(agentReps, 1); ++rep) {
    for (std::size_t i = 0; i < n; ++i) {
      std::string message;
      // Gathers the texts of turns 0 to i, because a new session knows none of them: for i = 2 the
      // message is the first three texts with blank lines between. Only the current image goes
      // along.
      for (std::size_t j = 0; j <= i; ++j) message += (j ? "\n\n" : "") + text(j);
      auto session = runtime.makeSession(*container, settings, std::nullopt, std::nullopt);
      if (!session) return std::unexpected(session.error());
      auto turn = timed(**session, message, decoded[i]);
      if (!turn) return std::unexpected(turn.error());
      result.agentOff[i] = std::min(result.agentOff[i], turn->first);
    }
    // One session for the whole repetition, so each turn sends just its own text and relies on
    // what the session already holds.
    auto kept = runtime.makeSession(*container, settings, std::nullopt, std::nullopt);
    if (!kept) return std::unexpected(kept.error());
    for (std::size_t i = 0; i < n; ++i) {
      auto turn = timed(**kept, text(i), decoded[i]);
      if (!turn) return std::unexpected(turn.error());
      // Keeps the fastest of the repetitions for each turn, which filters out runs slowed by other
      // load.
      result.agentOn[i] = std::min(result.agentOn[i], turn->first);
      if (i + 1 == n) result.warmOnSample = MLXWireTrace::prefixCharacters(turn->second, 80);
    }
  }

  auto file = buildPrefixCacheFile(describePrompt, *container, stop);
  if (!file) return std::unexpected(file.error());
  // From here the benchmark's file goes whatever happens.
  struct Remover {
    std::filesystem::path path;
    // Runs on each early return below as well as at the end. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remover{*file};

  for (int run = 0; run < std::max(describeRuns, 1); ++run) {
    // Images are used in rotation: with three images, run 4 takes index 1.
    const RGBAImage& image = decoded[static_cast<std::size_t>(run) % n];
    auto plain = runtime.makeSession(*container, settings, std::nullopt, std::nullopt);
    if (!plain) return std::unexpected(plain.error());
    auto off = timed(**plain, describePrompt, image);
    if (!off) return std::unexpected(off.error());
    result.describeOff.push_back(off->first);

    // Loaded anew for each run, since the state is moved into the session that consumes it.
    auto state = runtime.loadKVState(*file);
    if (!state) return std::unexpected(state.error());
    auto cached = runtime.makeSession(*container, settings, std::nullopt, std::move(*state));
    if (!cached) return std::unexpected(cached.error());
    auto on = timed(**cached, "", image);
    if (!on) return std::unexpected(on.error());
    result.describeCached.push_back(on->first);
    if (run == 0) result.warmCachedSample = MLXWireTrace::prefixCharacters(on->second, 80);
  }
  return result;
}

// False while a load is still running, as container_ is set only when it succeeds. The lock is
// needed because the loader thread writes it.
bool MLXInferenceTransport::isLoaded() const {
  std::lock_guard guard(lock_);
  return container_ != nullptr;
}

int MLXInferenceTransport::inFlightTurns() const {
  std::lock_guard guard(lock_);
  return inFlightTurns_;
}

std::size_t MLXInferenceTransport::conversationCount() const {
  std::lock_guard guard(lock_);
  return conversations_.size();
}

// None before the first load or use, and again once idleSweep has unloaded the model.
std::optional<std::chrono::system_clock::time_point> MLXInferenceTransport::lastUsed() const {
  std::lock_guard guard(lock_);
  return lastUsed_;
}

// The path of the latest successful build, or none. The file itself is not checked here and may
// have been removed since.
std::optional<std::filesystem::path> MLXInferenceTransport::prefixCacheFile() const {
  std::lock_guard guard(lock_);
  return prefixURL_;
}

}  // namespace orvane
