#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/WindowSearch/ContextualEmbeddingModel.h"
#include "OrvaneKit/WindowSearch/Embedding.h"
#include "OrvaneKit/WindowSearch/SentenceEmbeddingModel.h"

namespace orvane {

// Text embeddings from on-device models. A plan is chosen once, on first
// need: a contextual model whose token vectors are averaged, else a sentence
// model, else none (every text then embeds to []). A small pool of model
// slots, each with its own lock and its own model instance, is handed out in
// turn, a free slot before a busy one, so up to that many texts embed in
// parallel.
class OnDeviceTextEmbedder final : public Embedding {
 public:
  // Where the models come from. Each call makes a new instance for the
  // language; null when no such model exists for it.
  struct Models {
    std::function<std::unique_ptr<ContextualEmbeddingModel>(const std::string& language)> contextual;
    std::function<std::unique_ptr<SentenceEmbeddingModel>(const std::string& language)> sentence;
  };

  // The plan's kind:
  //   contextual   token vectors of a contextual model, averaged
  //   sentence     one vector per text from a sentence model
  //   unavailable  no model; every text gives []
  enum class PlanKind { contextual, sentence, unavailable };

  // `poolSize`: the number of slots (at least 1); none: processors − 1,
  // between 1 and 4. Loads nothing.
  OnDeviceTextEmbedder(std::string language, Models models, std::optional<int> poolSize = std::nullopt);
  ~OnDeviceTextEmbedder() override;

  // The slot count for a requested size and a processor count.
  static int poolSize(std::optional<int> requested, int activeProcessors);

  // The vector length of the plan, 0 when it is unavailable. Decides the plan
  // on first use. Any thread.
  int dimensions() const override;
  // The text's vector: [] for a blank text (no slot is taken) or without a
  // model; zeros when a model was there but gave nothing. On the first free
  // slot from the next in turn on, else the next in turn. Blocks; any
  // thread, concurrently.
  std::vector<float> embed(const std::string& text, std::stop_token stop) override;
  // One vector per text, in order, on a slot leased as for one text; a
  // batch of more than eight texts is shared with the other slots that are
  // free meanwhile, each on a thread of its own. Blocks; any thread.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop) override;
  // embed(texts), except that the texts go to the model in calls of at most
  // sharedBatchTexts, each with the slots free at its start lent to it:
  // their threads share each of its passes. Cut into groups for the free
  // slots, the group holding the longest text (a window's whole text) would
  // run on alone long after the others. Blocks; any thread.
  std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override;

  // The most texts embedOnSpareCores embeds in one call with the free slots
  // lent to it; a larger batch is cut into calls of about equal size.
  static constexpr std::size_t sharedBatchTexts = 16;
  // The contextual plan's model identity, marked as mean-pooled; empty for a
  // sentence model (it cannot name its weights) and without a model.
  // Decides the plan on first use. Any thread.
  std::string identity() const override;
  // Decides the plan and loads every slot's model, the slots in parallel.
  // Blocks; any thread.
  void prepare(std::stop_token stop) override;
  // Each slot lets go of its model, once the text it embeds is done; the
  // plan stays. Blocks; any thread.
  void unload() override;
  // Each idle slot's model lets go of its work space (about 15 KB a token
  // of the longest pass it ran); a slot embedding meanwhile keeps its own.
  // Any thread.
  void releaseWorkSpace() override;

  // The chosen plan and the engine behind it ("" when unavailable), for the
  // analysis provenance. Decides the plan on first use.
  PlanKind planKind() const;
  std::string engineName() const;
  std::size_t slotCount() const { return slots_.size(); }

 private:
  struct Plan {
    PlanKind kind = PlanKind::unavailable;
    int dimension = 0;
    std::string engine;
    std::string identity;  // the contextual model's; empty otherwise
  };
  struct Slot;

  const Plan& resolvedPlan() const;
  Plan resolvePlan() const;
  // A slot and its lock, held.
  std::pair<std::size_t, std::unique_lock<std::mutex>> leaseSlot();
  // The slots other than `own` that are free now, held until the locks go.
  std::vector<std::unique_lock<std::mutex>> lendFreeSlots(std::size_t own);
  void loadIfNeeded(Slot& slot, std::size_t index);
  std::vector<float> vector(Slot& slot, const std::string& trimmedText);
  std::vector<float> contextualVectorLocked(ContextualEmbeddingModel& model, const std::string& text);
  // The batch path of both embed(texts) and embedOnSpareCores.
  std::vector<std::vector<float>> embedBatch(const std::vector<std::string>& texts, bool lend,
                                             std::stop_token stop);
  void contextualBatchLocked(Slot& own, std::size_t ownIndex, const std::vector<std::string>& texts,
                             const std::vector<std::size_t>& at, std::vector<std::vector<float>>& results,
                             bool lendFree, std::stop_token stop);

  std::string language_;
  Models models_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<std::size_t> cursor_{0};
  mutable std::mutex planLock_;
  mutable std::optional<Plan> plan_;
};

// The text without leading and trailing white space and line breaks
// (Unicode's White_Space property).
std::string trimmedWhiteSpace(const std::string& text);

// The component-wise mean of the vectors of length `dimension`, summed in
// double precision and scaled by the reciprocal of their count; vectors of
// another length are left out; zeros when none is left.
std::vector<float> meanPooled(const std::vector<std::vector<float>>& vectors, int dimension);

}  // namespace orvane
