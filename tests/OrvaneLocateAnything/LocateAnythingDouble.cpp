// A stand-in for a LocateAnything detection library, for the runner's tests.
// Its "model file" is a JSON script:
//   {"replies": [{"match": "<prompt substring>", "reply": "<reply text>"}],
//    "defaultReply": "...",          used when no match applies
//    "failLoad": true, "failLoadMessage": "...",   load fails (with or without a message)
//    "failLocate": true,             locate returns NULL with a message
//    "holdLocate": true}             locate waits until la_test_release()
// "{{size}}" in a reply becomes the received PNG's header size, "WxH".
// Build variants: LA_DOUBLE_ABI (the version reported), LA_DOUBLE_NO_FREE_STRING
// (no la_capi_free_string), LA_DOUBLE_LOCATE_NULL (locate always fails).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneLocateAnything/LocateAnythingCAPI.h"
#include "tests/OrvaneLocateAnything/LocateAnythingDouble.h"

#ifndef LA_DOUBLE_ABI
// A build may define LA_DOUBLE_ABI to report another number; the runner's tests use one that
// reports 2 and is refused.
#define LA_DOUBLE_ABI 1
#endif

#define LA_EXPORT extern "C" __attribute__((visibility("default")))

// One loaded model, made by la_capi_load and deleted by la_capi_free. inFlight is changed only
// under gMutex and counts this context alone, while gInFlight sums over all contexts.
struct la_capi_context {
  nlohmann::json script;
  int inFlight = 0;
  std::string lastError;
};

namespace {

std::mutex gMutex;
// Shared by test waits and held locate calls, which wait for different conditions, so every
// notification is notify_all.
std::condition_variable gChanged;
la_test_counters_t gCounters{};
bool gReleased = false;
int32_t gInFlight = 0;
thread_local std::string tLoadError;
// Kept apart from the text because a scripted load failure may have no message;
// la_capi_last_error(nullptr) then returns null, even if an older message is still stored.
thread_local bool tHasLoadError = false;

// In a PNG the big-endian width starts at byte 16 and the height at byte 20, so 24 bytes are
// needed. Width bytes 00 00 05 E8 give 5 * 256 + 232 = 1512.
std::string headerSize(const uint8_t* bytes, int64_t length) {
  if (length < 24) return "?x?";
  auto be = [&](int at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           uint32_t(bytes[at + 3]);
  };
  return std::to_string(be(16)) + "x" + std::to_string(be(20));
}

}  // namespace

LA_EXPORT int32_t la_capi_abi_version(void) { return LA_DOUBLE_ABI; }

LA_EXPORT la_capi_context* la_capi_load(const char* model_path, int32_t) {
  tHasLoadError = false;
  std::ifstream in(model_path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, so no exception crosses the C
  // interface.
  nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || script.is_discarded()) {
    tLoadError = std::string("cannot read model file ") + model_path;
    tHasLoadError = true;
    return nullptr;
  }
  if (script.value("failLoad", false)) {
    if (script.contains("failLoadMessage")) {
      tLoadError = script["failLoadMessage"].get<std::string>();
      tHasLoadError = true;
    }
    return nullptr;
  }
  std::lock_guard lock(gMutex);
  ++gCounters.loads;
  gChanged.notify_all();
  auto* context = new la_capi_context;
  context->script = std::move(script);
  return context;
}

LA_EXPORT void la_capi_free(la_capi_context* context) {
  {
    // The free is counted before the delete, so a test that waits for "frees" can wake while this
    // call is still running.
    std::lock_guard lock(gMutex);
    ++gCounters.frees;
    gChanged.notify_all();
  }
  delete context;
}

LA_EXPORT char* la_capi_locate_buffer(la_capi_context* context, const uint8_t* bytes, int64_t length,
                                      const char* prompt, int32_t) {
  std::unique_lock lock(gMutex);
  ++gCounters.locates;
  ++context->inFlight;
  ++gInFlight;
  gCounters.maxInFlight = std::max(gCounters.maxInFlight, int32_t(context->inFlight));
  gChanged.notify_all();
  if (context->script.value("holdLocate", false)) {
    // The wait gives up gMutex, so other calls can enter and be counted meanwhile. gReleased stays
    // set, so later held calls pass straight through until la_test_reset.
    gChanged.wait(lock, [] { return gReleased; });
  }
  --context->inFlight;
  --gInFlight;
  gChanged.notify_all();
#ifdef LA_DOUBLE_LOCATE_NULL
  (void)bytes;
  (void)length;
  (void)prompt;
  (void)&headerSize;
  context->lastError = "locate is not available in this build";
  return nullptr;
#else
  if (context->script.value("failLocate", false)) {
    context->lastError = "locate failed (scripted)";
    return nullptr;
  }
  std::string reply = context->script.value("defaultReply", std::string("{\"detections\": []}"));
  // The first matching entry wins, so a narrower prompt text must stand before a broader one.
  for (const auto& entry : context->script.value("replies", nlohmann::json::array())) {
    if (std::strstr(prompt, entry.value("match", std::string()).c_str()) != nullptr) {
      reply = entry.value("reply", std::string());
      break;
    }
  }
  // Replaces each placeholder, 8 characters long. The loop ends because headerSize never returns
  // text containing braces.
  for (std::size_t at; (at = reply.find("{{size}}")) != std::string::npos;) {
    reply.replace(at, 8, headerSize(bytes, length));
  }
  // The caller owns this copy and gives it back through la_capi_free_string, which uses std::free;
  // the allocation here must match that.
  char* out = static_cast<char*>(std::malloc(reply.size() + 1));
  std::memcpy(out, reply.c_str(), reply.size() + 1);
  return out;
#endif
}

#ifndef LA_DOUBLE_NO_FREE_STRING
LA_EXPORT void la_capi_free_string(char* reply) {
  {
    std::lock_guard lock(gMutex);
    ++gCounters.freeStrings;
    gChanged.notify_all();
  }
  std::free(reply);
}
#endif

LA_EXPORT const char* la_capi_last_error(la_capi_context* context) {
  // A null context asks for this thread's load error, since a failed load leaves no context to
  // hold it.
  if (context == nullptr) return tHasLoadError ? tLoadError.c_str() : nullptr;
  return context->lastError.empty() ? nullptr : context->lastError.c_str();
}

LA_EXPORT void la_test_counters(la_test_counters_t* out) {
  std::lock_guard lock(gMutex);
  *out = gCounters;
}

// Call this with no locate in progress: a held call would still subtract itself afterwards and
// take gInFlight below zero.
LA_EXPORT void la_test_reset(void) {
  std::lock_guard lock(gMutex);
  gCounters = {};
  gReleased = false;
  gInFlight = 0;
}

LA_EXPORT void la_test_release(void) {
  std::lock_guard lock(gMutex);
  gReleased = true;
  gChanged.notify_all();
}

LA_EXPORT int32_t la_test_wait(const char* counter, int32_t atLeast, int32_t timeoutMs) {
  const std::string name(counter);
  auto value = [&]() -> int32_t {
    if (name == "loads") return gCounters.loads;
    if (name == "frees") return gCounters.frees;
    if (name == "freeStrings") return gCounters.freeStrings;
    if (name == "locates") return gCounters.locates;
    if (name == "maxInFlight") return gCounters.maxInFlight;
    // Any other name, "inFlight" included, reads the current total. Unlike the other counters, it
    // can fall again before the waiter looks.
    return gInFlight;
  };
  std::unique_lock lock(gMutex);
  return gChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return value() >= atLeast; }) ? 1 : 0;
}
