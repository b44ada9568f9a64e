/*
 * Loads a detection library at run time, runs prompts on images through it and turns its JSON
 * replies into boxes on a 0 to 1000 scale. Opening a runner loads only the library; the model is
 * loaded by the first detect and again after an idle unload. detect hands copies of its input to a
 * detached thread and waits for the result or a stop request. Runner and threads share one State,
 * whose mutex lets one call at a time use the model context, and which frees the context before
 * the library is closed.
 */
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Features/GroundingModelDownloader.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneLocateAnything/LocateAnythingCAPI.h"

namespace orvane {
namespace {

using Error = LocateAnythingNativeError;
constexpr const char* kLibraryFile = "liblocate_anything.so";
constexpr const char* kVariable = "ORVANE_LOCATEANYTHING_DYLIB";

// dlerror clears its message when read, so this is called once, directly after the failure it
// reports.
std::string dlError() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown dlopen error");
}

// Why the variable's file may not be loaded, if it may not.
std::optional<std::string> refusedLibraryPath(const std::filesystem::path& path) {
  // A relative path would depend on the working directory, and dlopen searches the library
  // directories for a name without a slash.
  if (!path.is_absolute()) return std::string(kVariable) + " must be an absolute path: " + path.string();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;  // missing: not found
  if (!S_ISREG(info.st_mode)) return std::string(kVariable) + " does not name a regular file: " + path.string();
  // Whoever can write the file decides what code runs in this process. Mode 0775 is refused for
  // its group bit, while 0755 passes. stat follows symbolic links, so the mode is that of the
  // target.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::string(kVariable) + " names a file writable by group or others: " + path.string();
  }
  return std::nullopt;
}

}  // namespace

// One opened library; closing it is the last thing the runner's state does.
struct LocateAnythingLibrary {
  // Owned by this object. The function pointers below point into the library and are valid only
  // while the handle is open.
  void* handle = nullptr;
  la_capi_load_fn load = nullptr;
  la_capi_free_fn free = nullptr;
  la_capi_locate_buffer_fn locateBuffer = nullptr;
  la_capi_free_string_fn freeString = nullptr;
  la_capi_last_error_fn lastError = nullptr;

  LocateAnythingLibrary() = default;
  // A copy would close the same handle twice.
  LocateAnythingLibrary(const LocateAnythingLibrary&) = delete;
  LocateAnythingLibrary& operator=(const LocateAnythingLibrary&) = delete;
  ~LocateAnythingLibrary() {
    if (handle != nullptr) dlclose(handle);
  }

  static std::expected<std::unique_ptr<LocateAnythingLibrary>, Error> open(const std::filesystem::path& path) {
    auto library = std::make_unique<LocateAnythingLibrary>();
    // RTLD_NOW resolves the library's undefined functions here, so a broken library fails now and
    // not in the middle of a detection. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded later.
    library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) return std::unexpected(Error::loadFailed(dlError()));
    // Errors below close the handle through the destructor.
    auto version = library->symbol<la_capi_abi_version_fn>("la_capi_abi_version");
    if (!version) return std::unexpected(version.error());
    // The version is checked before anything else is called, because the function types used here
    // describe version 1 only.
    if (const std::int32_t v = (*version)(); v != 1) return std::unexpected(Error::abiMismatch(v));
    auto load = library->symbol<la_capi_load_fn>("la_capi_load");
    if (!load) return std::unexpected(load.error());
    auto free = library->symbol<la_capi_free_fn>("la_capi_free");
    if (!free) return std::unexpected(free.error());
    auto locate = library->symbol<la_capi_locate_buffer_fn>("la_capi_locate_buffer");
    if (!locate) return std::unexpected(locate.error());
    auto freeString = library->symbol<la_capi_free_string_fn>("la_capi_free_string");
    if (!freeString) return std::unexpected(freeString.error());
    auto lastError = library->symbol<la_capi_last_error_fn>("la_capi_last_error");
    if (!lastError) return std::unexpected(lastError.error());
    // Filled in only after every lookup has succeeded, so a library returned from here has no null
    // function and callers need not check.
    library->load = *load;
    library->free = *free;
    library->locateBuffer = *locate;
    library->freeString = *freeString;
    library->lastError = *lastError;
    Log::agent().info("LocateAnything native library opened: {}", path.string());
    return library;
  }

  template <class Fn>
  std::expected<Fn, Error> symbol(const char* name) const {
    // The cast takes the function's type on faith, so Fn must match the declaration in the C
    // interface.
    void* address = dlsym(handle, name);
    if (address == nullptr) return std::unexpected(Error::symbolMissing(name));
    return reinterpret_cast<Fn>(address);
  }
};

struct LocateAnythingNativeRunner::State {
  std::filesystem::path modelPath;
  Options options;
  // Used without a null check by detectSync and the destructor, so open sets it before the State
  // is shared.
  std::unique_ptr<LocateAnythingLibrary> library;

  std::mutex mutex;  // every call on the context, and the two fields below
  // Null until the first detection, and again after a failed load or an idle unload.
  la_capi_context* context = nullptr;
  std::optional<std::chrono::system_clock::time_point> lastUsedAt;

  ~State() {
    if (context != nullptr) library->free(context);
    // `library` closes its handle after the context is gone.
  }

  // Under the lock.
  std::string lastError() const {
    // With a null context the library reports the calling thread's last failed load, so this must
    // run on the thread that tried to load. The text is copied because the pointer lasts only
    // until the next call.
    const char* text = library->lastError(context);
    if (text == nullptr || *text == '\0') return "unknown native error";
    return text;
  }

  LocateAnythingResult detectSync(const std::vector<std::uint8_t>& image, const std::string& prompt) {
    // Done before taking the lock: shrinking the picture does not touch the context, so several
    // requests can prepare while another one runs.
    auto prepared = LocateAnythingImage::prepare(image, options.inputScale, options.downscaleLongEdgeThreshold,
                                                 options.maxPreparedLongEdge);
    if (!prepared) return std::unexpected(Error::inferenceFailed(prepared.error()));
    // Taken from the prepared size, since the library's boxes refer to the picture it was given
    // and not to the caller's larger one.
    const Size frame = LocateAnythingImage::modelInputFrame(prepared->size);

    std::lock_guard lock(mutex);
    // Stamped before the load and the run, so idle time counts from when the request got the lock,
    // even if it then fails.
    lastUsedAt = std::chrono::system_clock::now();
    // The first request pays for loading the model. After a failure the context stays null, so the
    // next request tries again.
    if (context == nullptr) {
      context = library->load(modelPath.c_str(), options.threads);
      if (context == nullptr) return std::unexpected(Error::loadFailed(lastError()));
    }
    if (prepared->bytes.empty()) return std::unexpected(Error::inferenceFailed("empty image buffer"));
    char* reply = library->locateBuffer(context, prepared->bytes.data(),
                                        static_cast<std::int64_t>(prepared->bytes.size()), prompt.c_str(),
                                        static_cast<std::int32_t>(options.mode));
    if (reply == nullptr) return std::unexpected(Error::inferenceFailed(lastError()));
    // The reply belongs to the library and must be released by its own function. Copying it first
    // lets parsing return early without leaking it.
    const std::string text(reply);
    library->freeString(reply);
    return parseReply(text, frame);
  }
};

std::optional<LocateAnythingDecodeMode> locateAnythingDecodeModeFromRawValue(std::int32_t raw) {
  // Checked before the cast, which would otherwise accept numbers that name no mode.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<LocateAnythingDecodeMode>(raw);
}

std::optional<std::filesystem::path> LocateAnythingNativeRunner::defaultLibraryPath() {
  // A variable that is set wins outright: if its file is missing the answer is none, with no
  // fallback to the installed library. An empty variable counts as unset.
  if (const char* value = std::getenv(kVariable); value != nullptr && *value != '\0') {
    const std::filesystem::path path(value);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path;
  }
  std::error_code error;
  // The link names the running program, so the library is found relative to it: /usr/bin/app leads
  // to /usr/lib/orvane/liblocate_anything.so.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto candidate = executable.parent_path() / ".." / "lib" / "orvane" / kLibraryFile;
  if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  return std::nullopt;
}

std::expected<std::shared_ptr<LocateAnythingNativeRunner>, LocateAnythingNativeError> LocateAnythingNativeRunner::open(
    std::filesystem::path modelPath, Options options, std::optional<std::filesystem::path> library) {
  // A path passed by the caller is used as it is, and the environment is then not read.
  if (!library) {
    // A library named by the environment is checked before it may run inside us.
    if (const char* value = std::getenv(kVariable); value != nullptr && *value != '\0') {
      if (auto refused = refusedLibraryPath(value)) return std::unexpected(Error::loadFailed(*refused));
    }
    // A variable naming a missing file passes the check above and ends here as libraryNotFound,
    // not as loadFailed.
    library = defaultLibraryPath();
    if (!library) return std::unexpected(Error::libraryNotFound());
  }
  auto opened = LocateAnythingLibrary::open(*library);
  if (!opened) return std::unexpected(opened.error());
  auto state = std::make_shared<State>();
  state->modelPath = std::move(modelPath);
  // NaN is replaced first because std::clamp would pass it through. A scale of 0 becomes 0.05, and
  // 2 becomes 1.
  options.inputScale = std::clamp(std::isnan(options.inputScale) ? 1.0 : options.inputScale, 0.05, 1.0);
  // The constant comes first on purpose: std::max returns its first argument when the comparison
  // is false, so NaN also becomes 1.
  options.downscaleLongEdgeThreshold = std::max(1.0, options.downscaleLongEdgeThreshold);
  options.maxPreparedLongEdge = std::max(1.0, options.maxPreparedLongEdge);
  state->options = options;
  state->library = std::move(*opened);
  return std::shared_ptr<LocateAnythingNativeRunner>(new LocateAnythingNativeRunner(std::move(state)));
}

std::expected<std::shared_ptr<LocateAnythingNativeRunner>, LocateAnythingNativeError> LocateAnythingNativeRunner::make(
    const std::string& modelID, LocateAnythingDecodeMode mode, const std::filesystem::path& modelsDirectory) {
  // An unknown model, one without a local path and one not downloaded all give the same error,
  // before any library is opened.
  const auto path = GroundingModelCatalog::localModelURL(modelID, modelsDirectory);
  if (!path) return std::unexpected(Error::modelUnavailable(modelID));
  const auto spec = GroundingModelCatalog::spec(modelID);
  if (!spec) return std::unexpected(Error::modelUnavailable(modelID));
  if (!GroundingModelDownloader::isDownloaded(*spec, modelsDirectory)) {
    return std::unexpected(Error::modelUnavailable(modelID));
  }
  Options options;
  options.mode = mode;
  return open(*path, options);
}

LocateAnythingNativeRunner::~LocateAnythingNativeRunner() = default;

LocateAnythingResult LocateAnythingNativeRunner::detect(std::span<const std::uint8_t> imageData,
                                                        const LocateAnythingRequest& request, std::stop_token stop) {
  struct Shared {
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any done;
    std::optional<LocateAnythingResult> result;
  };
  auto shared = std::make_shared<Shared>();
  // The thread owns copies of everything it reads and a share of the state,
  // so it may outlive this call and the runner.
  std::thread([state = state_, shared, image = std::vector<std::uint8_t>(imageData.begin(), imageData.end()),
               prompt = request.prompt()] {
    LocateAnythingResult result = state->detectSync(image, prompt);
    // The result is stored under the lock, so the waiter cannot miss it between testing for it and
    // going to sleep.
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The wait returns false only when a stop was requested and no result is there; a result that is
  // already present is still returned. Stopping ends the wait, not the work: the thread runs on,
  // its result is dropped, and a following request may have to wait for the State's mutex.
  if (!shared->done.wait(lock, stop, [&] { return shared->result.has_value(); })) {
    return std::unexpected(Error::inferenceFailed("cancelled"));
  }
  return std::move(*shared->result);
}

void LocateAnythingNativeRunner::unloadIdleContext(const ModelLifecyclePolicy& policy,
                                                   std::chrono::system_clock::time_point now) {
  // A running detection holds this mutex, perhaps for long, and its context is not idle, so the
  // check gives up instead of blocking the caller.
  std::unique_lock lock(state_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (state_->context == nullptr || !policy.shouldUnload(true, state_->lastUsedAt, now)) return;
  state_->library->free(state_->context);
  // Null tells the next detectSync to load the model again; leaving the old pointer would make it
  // use a freed context.
  state_->context = nullptr;
  state_->lastUsedAt.reset();
}

LocateAnythingResult LocateAnythingNativeRunner::parseReply(const std::string& text, Size frame) {
  using nlohmann::json;
  // The last argument turns exceptions off, so bad JSON arrives as a discarded value and is
  // reported with the original text.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::unexpected(Error::malformedOutput(text));
  const auto list = document.find("detections");
  if (list == document.end() || !list->is_array()) return std::unexpected(Error::malformedOutput(text));
  // Maps a pixel position to 0 to 1000 along its axis and clamps it: on an axis of 1008, 504
  // becomes 500, 1200 becomes 1000 and -5 becomes 0. The negated comparison also sends NaN to 0.
  // Without a positive axis there is nothing to divide by, and the value is returned unchanged.
  const auto normalize = [](double v, double axis) {
    if (!(axis > 0)) return v;
    const double n = v / axis * 1000;
    if (!(n > 0)) return 0.0;
    return std::min(n, 1000.0);
  };
  std::vector<LocateAnythingDetection> detections;
  for (const json& item : *list) {
    // Each detection must read as {label: string or null, box: [numbers]}.
    if (!item.is_object()) return std::unexpected(Error::malformedOutput(text));
    std::optional<std::string> label;
    if (const auto it = item.find("label"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(Error::malformedOutput(text));
      label = it->get<std::string>();
    }
    const auto box = item.find("box");
    if (box == item.end() || !box->is_array()) return std::unexpected(Error::malformedOutput(text));
    std::vector<double> numbers;
    for (const json& n : *box) {
      if (!n.is_number()) return std::unexpected(Error::malformedOutput(text));
      numbers.push_back(n.get<double>());
    }
    // A box with too few numbers is skipped without failing the reply; numbers after the fourth
    // are ignored.
    if (numbers.size() < 4) continue;
    // The corners may come in either order, so the smaller value becomes the origin and the
    // distance the size: x values of 800 and 200 give origin 200 and width 600.
    const double x1 = normalize(numbers[0], frame.width), x2 = normalize(numbers[2], frame.width);
    const double y1 = normalize(numbers[1], frame.height), y2 = normalize(numbers[3], frame.height);
    detections.push_back({label, {{std::min(x1, x2), std::min(y1, y2)}, {std::abs(x2 - x1), std::abs(y2 - y1)}}});
  }
  return detections;
}

}  // namespace orvane
