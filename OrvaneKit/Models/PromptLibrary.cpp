/*
 * Merges built-in prompts, the edited describe prompt and the user's stored prompts into one list
 * per kind, and picks the text for a describe request. Precedence follows the order of merging:
 * the last entry added under an id supplies its content. Lookups by id search this same merged
 * list, so a replaced built-in is found in its replaced form. A describe request first settles the
 * id, then looks it up, and falls back to the default text.
 */
#include "OrvaneKit/Models/PromptLibrary.h"

#include <map>

#include "OrvaneKit/Models/DefaultPrompts.h"

namespace orvane {
namespace {

// Keeps the first position of an id and the content of its last entry.
class MergedList {
 public:
  // insert_or_assign overwrites a known id and tells whether the id was new. Only new ids enter
  // order_, so it holds each key of the map exactly once. Adding a, b and then a again keeps the
  // order a, b, with the second content for a.
  void add(const PromptEntry& entry) {
    auto [it, inserted] = byID_.insert_or_assign(entry.id, entry);
    if (inserted) order_.push_back(entry.id);
  }

  std::vector<PromptEntry> entries() const {
    std::vector<PromptEntry> result;
    result.reserve(order_.size());
    // at() cannot miss here, because add puts an id into the map before it reaches order_.
    for (const std::string& id : order_) result.push_back(byID_.at(id));
    return result;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, PromptEntry, std::less<>> byID_;
};

// The id is fixed, so a user describe prompt stored under customDescribeID replaces this entry
// when the lists are merged.
PromptEntry customEntry(const std::string& text) {
  return PromptEntry{std::string(PromptLibrary::customDescribeID),
                     "Custom (your edited prompt)",
                     text,
                     PromptKind::describe,
                     false,
                     "Edited in Settings / via config.",
                     {}};
}

}  // namespace

// The string is created on the first call and lives until the program ends, so callers may keep
// the reference.
const std::string& PromptLibrary::conciseDescribeText() {
  static const std::string text =
      "List, as lowercase comma-separated keywords, ONLY what is actually visible in this window for"
      " later search: the app, the document or page, and the most salient on-screen text (names, urls,"
      " files, errors). No sentences, no \"this is\"/\"shows\"/\"appears\", and never list anything not on"
      " screen.";
  return text;
}

const std::string& PromptLibrary::visualOnlyDescribeText() {
  static const std::string text =
      "OCR already has this window's text, so do NOT re-transcribe it. In one line of lowercase"
      " comma-separated keywords, name ONLY what OCR cannot capture: the window's visual function and"
      " current interactive state — the kind of interface, controls, forms, dialogs, media, or charts"
      " you actually see — and the user's likely goal. No sentences, no framing words, and never name"
      " anything not visible.";
  return text;
}

const std::vector<PromptEntry>& PromptLibrary::builtins() {
  // A function-local static: created once, safe under concurrent first use.
  static const std::vector<PromptEntry> entries{
      {std::string(defaultDescribeID),
       "Affordance-dense (default)",
       std::string(default_prompts::describe),
       PromptKind::describe,
       true,
       "Dense search keywords incl. visual affordances/state; best for capable models.",
       {"Qwen3-VL", "Qwen3.6"}},
      {"describe.concise",
       "Concise (small models)",
       conciseDescribeText(),
       PromptKind::describe,
       true,
       "Short + strict; for small models (e.g. 450M) that over-generate or hallucinate.",
       {"LFM2-VL", "450M"}},
      {"describe.visual-only",
       "Visual-only (OCR supplement)",
       visualOnlyDescribeText(),
       PromptKind::describe,
       true,
       "Captures only the semantic/visual signal OCR misses; pairs with strong OCR.",
       {}},
      {std::string(defaultPlanID),
       "Computer-use JSON planner",
       std::string(default_prompts::planner),
       PromptKind::plan,
       true,
       "Strict computer-use JSON action schema (the agent default).",
       {}},
  };
  return entries;
}

std::vector<PromptEntry> PromptLibrary::all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                            const std::optional<std::string>& custom) {
  MergedList merged;
  for (const PromptEntry& entry : builtins()) {
    // Filtering before merging keeps the kinds apart: a plan prompt that shares an id with a
    // describe prompt does not replace it.
    if (entry.kind == kind) merged.add(entry);
  }
  // An empty custom text still counts as given and makes an entry; only an empty optional leaves
  // it out.
  if (kind == PromptKind::describe && custom) merged.add(customEntry(*custom));
  // User prompts come last, so they can override both the built-ins and the custom entry. Two user
  // prompts of this kind with one id leave the content of the second.
  for (const PromptEntry& entry : userPrompts) {
    if (entry.kind == kind) merged.add(entry);
  }
  return merged.entries();
}

std::optional<PromptEntry> PromptLibrary::entry(std::string_view id, PromptKind kind,
                                                const std::vector<PromptEntry>& userPrompts,
                                                const std::optional<std::string>& custom) {
  // The merged list is a temporary that lives as long as the loop, so the match can be moved out
  // of it instead of copied.
  for (PromptEntry& candidate : all(kind, userPrompts, custom)) {
    if (candidate.id == id) return std::move(candidate);
  }
  return std::nullopt;
}

std::string PromptLibrary::resolveDescribeID(std::string_view selectedID,
                                             const std::optional<std::string>& modelPreferredID) {
  // With the default selected and a model that prefers "describe.concise", the result is
  // "describe.concise". With "describe.custom" selected, the preference is ignored. Without a
  // preference the default id stays.
  if (selectedID == defaultDescribeID) return modelPreferredID.value_or(std::string(defaultDescribeID));
  return std::string(selectedID);
}

std::string PromptLibrary::describeText(std::string_view selectedID,
                                        const std::optional<std::string>& modelPreferredID,
                                        const std::vector<PromptEntry>& userPrompts,
                                        const std::optional<std::string>& custom) {
  const std::string id = resolveDescribeID(selectedID, modelPreferredID);
  // A user prompt stored under the resolved id supplies the text here, even when that id is a
  // built-in one. The fallback below uses the constant default text, not a user's replacement of
  // it.
  if (auto found = entry(id, PromptKind::describe, userPrompts, custom)) return std::move(found->text);
  return std::string(default_prompts::describe);
}

}  // namespace orvane
