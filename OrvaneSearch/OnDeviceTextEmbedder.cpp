#include "OrvaneSearch/OnDeviceTextEmbedder.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> embeddingLog() { return Log::category("windowsearch.embedding"); }

}  // namespace

// One model instance and the lock that keeps it to one thread.
struct OnDeviceTextEmbedder::Slot {
  // What the slot embeds with: nothing yet (loaded on first use), one of the
  // two models, or nothing for good.
  enum class Backend { none, contextual, sentence, unavailable };

  std::mutex lock;
  Backend backend = Backend::none;
  std::unique_ptr<ContextualEmbeddingModel> contextual;
  std::unique_ptr<SentenceEmbeddingModel> sentence;
  int sentenceDimension = 0;
};

std::vector<float> meanPooled(const std::vector<std::vector<float>>& vectors, int dimension) {
  const auto n = static_cast<std::size_t>(std::max(0, dimension));
  std::vector<double> sum(n, 0.0);
  std::size_t count = 0;
  for (const auto& v : vectors) {
    if (v.size() != n) continue;
    for (std::size_t i = 0; i < n; ++i) sum[i] += static_cast<double>(v[i]);
    ++count;
  }
  std::vector<float> result(n, 0.0f);
  if (count == 0) return result;
  const double reciprocal = 1.0 / static_cast<double>(count);
  for (std::size_t i = 0; i < n; ++i) result[i] = static_cast<float>(reciprocal * sum[i]);
  return result;
}

int OnDeviceTextEmbedder::poolSize(std::optional<int> requested, int activeProcessors) {
  if (requested) return std::max(1, *requested);
  return std::clamp(activeProcessors - 1, 1, 4);
}

OnDeviceTextEmbedder::OnDeviceTextEmbedder(std::string language, Models models, std::optional<int> poolSize)
    : language_(std::move(language)), models_(std::move(models)) {
  const int count = OnDeviceTextEmbedder::poolSize(poolSize, static_cast<int>(std::thread::hardware_concurrency()));
  slots_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) slots_.push_back(std::make_unique<Slot>());
}

OnDeviceTextEmbedder::~OnDeviceTextEmbedder() = default;

OnDeviceTextEmbedder::Plan OnDeviceTextEmbedder::resolvePlan() const {
  auto& log = *embeddingLog();
  // 1. A contextual model whose files are here and which loads.
  if (auto model = models_.contextual ? models_.contextual(language_) : nullptr) {
    // Its files missing: the model says where it looked; nothing is fetched
    // now, and the plan falls back at once.
    if (model->hasAvailableAssets()) {
      if (model->load()) {
        log.info("{} chosen dim={} lang={}", model->engineName(), model->dimension(), language_);
        // Its vectors are the mean of the model's token vectors.
        std::string identity = model->identity();
        if (!identity.empty()) identity = fmt::format("mean-pooled lang={} {}", language_, identity);
        return {PlanKind::contextual, model->dimension(), model->engineName(), std::move(identity)};
      }
    }
    log.info("{} unavailable; falling back to sentence embedding", model->engineName());
  }
  // 2. A sentence model.
  if (auto model = models_.sentence ? models_.sentence(language_) : nullptr) {
    log.info("{} fallback dim={} lang={}", model->engineName(), model->dimension(), language_);
    return {PlanKind::sentence, model->dimension(), model->engineName()};
  }
  // 3. Nothing: every text embeds to [].
  log.error("no on-device embedding backend available for lang={}", language_);
  return {};
}

const OnDeviceTextEmbedder::Plan& OnDeviceTextEmbedder::resolvedPlan() const {
  std::lock_guard lock(planLock_);
  if (!plan_) plan_ = resolvePlan();
  return *plan_;
}

int OnDeviceTextEmbedder::dimensions() const {
  const Plan& plan = resolvedPlan();
  return plan.kind == PlanKind::unavailable ? 0 : plan.dimension;
}

std::string OnDeviceTextEmbedder::identity() const { return resolvedPlan().identity; }

OnDeviceTextEmbedder::PlanKind OnDeviceTextEmbedder::planKind() const { return resolvedPlan().kind; }

std::string OnDeviceTextEmbedder::engineName() const { return resolvedPlan().engine; }

void OnDeviceTextEmbedder::prepare(std::stop_token stop) {
  if (resolvedPlan().kind == PlanKind::unavailable) return;
  std::vector<std::jthread> loaders;
  loaders.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    loaders.emplace_back([this, i, stop] {
      if (stop.stop_requested()) return;
      Slot& slot = *slots_[i];
      std::lock_guard lock(slot.lock);
      loadIfNeeded(slot, i);
    });
  }
}

void OnDeviceTextEmbedder::unload() {
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->lock);
    if (slot->backend == Slot::Backend::unavailable) continue;
    slot->contextual.reset();
    slot->sentence.reset();
    slot->backend = Slot::Backend::none;
  }
}

void OnDeviceTextEmbedder::releaseWorkSpace() {
  for (const auto& slot : slots_) {
    std::unique_lock lock(slot->lock, std::try_to_lock);
    if (lock.owns_lock() && slot->contextual) slot->contextual->releaseWorkSpace();
  }
}

std::pair<std::size_t, std::unique_lock<std::mutex>> OnDeviceTextEmbedder::leaseSlot() {
  // The first free slot from the next in turn on; only when every slot is
  // busy the next in turn, waited for. Strictly in turn, a caller would wait
  // for the whole of a long batch on its slot while others stood idle. The
  // counter wraps.
  const std::size_t ticket = cursor_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    const std::size_t index = (ticket + k) % slots_.size();
    std::unique_lock lock(slots_[index]->lock, std::try_to_lock);
    if (lock.owns_lock()) return {index, std::move(lock)};
  }
  const std::size_t index = ticket % slots_.size();
  return {index, std::unique_lock(slots_[index]->lock)};
}

std::vector<std::unique_lock<std::mutex>> OnDeviceTextEmbedder::lendFreeSlots(std::size_t own) {
  // Only free slots, never waited for: a lent slot's model stays unused, its
  // lock stands for the core it would run on.
  std::vector<std::unique_lock<std::mutex>> lent;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i == own) continue;
    std::unique_lock lock(slots_[i]->lock, std::try_to_lock);
    if (lock.owns_lock()) lent.push_back(std::move(lock));
  }
  return lent;
}

void OnDeviceTextEmbedder::loadIfNeeded(Slot& slot, std::size_t index) {
  if (slot.backend != Slot::Backend::none) return;
  // Slot lock, then plan lock: never the other way round.
  const Plan& plan = resolvedPlan();
  switch (plan.kind) {
    case PlanKind::contextual: {
      auto model = models_.contextual ? models_.contextual(language_) : nullptr;
      std::string why = "no model";
      if (model && !model->hasAvailableAssets()) why = "its files are missing";
      if (model && model->hasAvailableAssets()) {
        auto loaded = model->load();
        if (loaded) {
          slot.contextual = std::move(model);
          slot.backend = Slot::Backend::contextual;
          return;
        }
        why = loaded.error();
      }
      // The other slots work, so this one tries again on its next lease
      // rather than giving [] for good (which would make one embedding in
      // every pool-size come back empty).
      embeddingLog()->error("contextual model load failed on slot {}: {}; retrying on its next use", index, why);
      return;
    }
    case PlanKind::sentence:
      slot.sentence = models_.sentence ? models_.sentence(language_) : nullptr;
      if (slot.sentence) {
        slot.sentenceDimension = slot.sentence->dimension();
        slot.backend = Slot::Backend::sentence;
      } else {
        slot.backend = Slot::Backend::unavailable;
      }
      return;
    case PlanKind::unavailable:
      slot.backend = Slot::Backend::unavailable;
      return;
  }
}

std::vector<float> OnDeviceTextEmbedder::contextualVectorLocked(ContextualEmbeddingModel& model,
                                                                const std::string& text) {
  auto tokens = model.tokenVectors(text);
  if (!tokens) {
    embeddingLog()->error("contextual embeddingResult failed: {}", tokens.error());
    return std::vector<float>(static_cast<std::size_t>(std::max(0, model.dimension())), 0.0f);
  }
  return meanPooled(*tokens, model.dimension());
}

void OnDeviceTextEmbedder::contextualBatchLocked(Slot& own, std::size_t ownIndex, const std::vector<std::string>& texts,
                                                 const std::vector<std::size_t>& at,
                                                 std::vector<std::vector<float>>& results, bool lendFree,
                                                 std::stop_token stop) {
  // With cores to spare the texts go to the model in calls of at most
  // sharedBatchTexts, on this slot's thread and those of the slots free at
  // each call's start. Slots are lent afresh for every call, so one that
  // another batch lets go of meanwhile joins the next. A stopped batch
  // answers every text, with [] where none was read.
  if (texts.empty() || stop.stop_requested()) return;
  // The pooled vectors of one call to the model for texts [first, first +
  // count); a text it gave nothing for gets zeros.
  using Tokens = std::vector<std::expected<std::vector<std::vector<float>>, std::string>>;
  const auto store = [&](const ContextualEmbeddingModel& model, const Tokens& tokens, std::size_t first,
                         std::size_t count) {
    const int dimension = model.dimension();
    for (std::size_t k = 0; k < count; ++k) {
      auto& result = results[at[first + k]];
      if (k < tokens.size() && tokens[k]) {
        result = meanPooled(*tokens[k], dimension);
      } else {
        embeddingLog()->error("contextual embeddingResult failed: {}",
                              k < tokens.size() ? tokens[k].error() : std::string("no answer"));
        result = std::vector<float>(static_cast<std::size_t>(std::max(0, dimension)), 0.0f);
      }
    }
  };
  if (lendFree) {
    const std::size_t calls = (texts.size() + sharedBatchTexts - 1) / sharedBatchTexts;
    const std::size_t perCall = (texts.size() + calls - 1) / calls;
    for (std::size_t first = 0; first < texts.size() && !stop.stop_requested(); first += perCall) {
      const std::size_t last = std::min(texts.size(), first + perCall);
      const std::vector<std::string> part(texts.begin() + static_cast<std::ptrdiff_t>(first),
                                          texts.begin() + static_cast<std::ptrdiff_t>(last));
      const auto lent = lendFreeSlots(ownIndex);
      store(*own.contextual, own.contextual->tokenVectorsOfBatchShared(part, static_cast<int>(lent.size()) + 1),
            first, part.size());
    }
    return;
  }
  // More texts: the model takes them together, a group at a time so a stop
  // is seen between groups. The other slots that are free when the batch
  // starts take groups too, each on a thread of its own; the groups are then
  // small enough to share out (two per slot). A helper lets go of its slot
  // between groups and stops once another caller has it, so that caller
  // waits for one group at most; a busy slot is never waited for.
  constexpr std::size_t smallest = 8, largest = 64;
  std::vector<std::size_t> free;
  for (std::size_t i = 0; texts.size() > smallest && i < slots_.size(); ++i) {
    if (i == ownIndex || !slots_[i]->lock.try_lock()) continue;
    slots_[i]->lock.unlock();  // taken again on the helper's own thread
    free.push_back(i);
  }
  const std::size_t share = 2 * (free.size() + 1);
  const std::size_t group =
      free.empty() ? largest : std::clamp<std::size_t>((texts.size() + share - 1) / share, smallest, largest);
  const std::size_t groups = (texts.size() + group - 1) / group;
  if (free.size() + 1 > groups) free.resize(groups > 0 ? groups - 1 : 0);
  std::atomic<std::size_t> next{0};
  auto read = [&](ContextualEmbeddingModel& model, std::size_t g) {
    const std::size_t first = g * group, last = std::min(texts.size(), (g + 1) * group);
    store(model,
          model.tokenVectorsOfBatch(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(first),
                                                             texts.begin() + static_cast<std::ptrdiff_t>(last))),
          first, last - first);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i : free) {
    helpers.emplace_back([&, i] {
      Slot& slot = *slots_[i];
      std::unique_lock lock(slot.lock, std::try_to_lock);
      while (!stop.stop_requested()) {
        if (!lock.owns_lock()) {
          std::this_thread::yield();  // a caller waiting for the slot gets it first
          if (!lock.try_lock()) return;
        }
        loadIfNeeded(slot, i);
        if (slot.backend != Slot::Backend::contextual) return;
        const std::size_t g = next.fetch_add(1);
        if (g >= groups) return;
        read(*slot.contextual, g);
        lock.unlock();
      }
    });
  }
  for (std::size_t g = next.fetch_add(1); g < groups && !stop.stop_requested(); g = next.fetch_add(1)) {
    read(*own.contextual, g);
  }
  helpers.clear();
}

std::vector<float> OnDeviceTextEmbedder::vector(Slot& slot, const std::string& trimmedText) {
  switch (slot.backend) {
    case Slot::Backend::contextual:
      return contextualVectorLocked(*slot.contextual, trimmedText);
    case Slot::Backend::sentence: {
      auto v = slot.sentence->vector(trimmedText);
      if (!v) return std::vector<float>(static_cast<std::size_t>(std::max(0, slot.sentenceDimension)), 0.0f);
      return std::vector<float>(v->begin(), v->end());
    }
    case Slot::Backend::none:
    case Slot::Backend::unavailable:
      return {};
  }
  return {};
}

std::vector<float> OnDeviceTextEmbedder::embed(const std::string& text, std::stop_token /*stop*/) {
  const std::string trimmed(unicode::trim(text, unicode::isWhiteSpace));
  if (trimmed.empty()) return {};
  const auto [index, lock] = leaseSlot();
  Slot& slot = *slots_[index];
  loadIfNeeded(slot, index);
  return vector(slot, trimmed);
}

std::vector<std::vector<float>> OnDeviceTextEmbedder::embed(const std::vector<std::string>& texts,
                                                             std::stop_token stop) {
  return embedBatch(texts, false, stop);
}

std::vector<std::vector<float>> OnDeviceTextEmbedder::embedOnSpareCores(const std::vector<std::string>& texts,
                                                                         std::stop_token stop) {
  return embedBatch(texts, true, stop);
}

std::vector<std::vector<float>> OnDeviceTextEmbedder::embedBatch(const std::vector<std::string>& texts,
                                                                  bool lend, std::stop_token stop) {
  std::vector<std::vector<float>> results;
  results.reserve(texts.size());
  // One slot for the whole batch, its lock taken once.
  const auto [index, lock] = leaseSlot();
  Slot& slot = *slots_[index];
  loadIfNeeded(slot, index);
  if (slot.backend == Slot::Backend::contextual) {
    results.resize(texts.size());
    std::vector<std::string> pending;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string trimmed(unicode::trim(texts[i], unicode::isWhiteSpace));
      if (trimmed.empty()) continue;
      pending.push_back(std::move(trimmed));
      at.push_back(i);
    }
    contextualBatchLocked(slot, index, pending, at, results, lend, stop);
    return results;
  }
  for (const auto& text : texts) {
    const std::string trimmed(unicode::trim(text, unicode::isWhiteSpace));
    // A stopped batch still answers every text, with [] for the rest.
    if (trimmed.empty() || stop.stop_requested()) {
      results.emplace_back();
      continue;
    }
    results.push_back(vector(slot, trimmed));
  }
  return results;
}

}  // namespace orvane
