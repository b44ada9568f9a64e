/*
 * Collects candidate texts about a window, filters them and removes repeats. Strategies only cut
 * the recognised text and may return empty or tiny pieces; appendIfUseful decides which are kept,
 * and chunks counts the kept ones against the caps. Candidates are gathered in a fixed order,
 * which matters because the final pass keeps the first of equal texts.
 */
#include "OrvaneKit/WindowSearch/ChunkCreator.h"

#include <unordered_set>

#include "OrvaneKit/Support/Whitespace.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"

namespace orvane {

std::vector<std::string> WholeTextStrategy::split(std::string_view text) const { return {std::string(text)}; }

std::vector<std::string> ParagraphStrategy::split(std::string_view text) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("\n\n", from);
    if (at == std::string_view::npos) break;
    // A line feed after a carriage return is half of one CR LF character.
    if (at > 0 && text[at - 1] == '\r') {
      // Only the search position moves; `start` stays, so the skipped text remains in the current
      // piece. "a\r\n\nb" therefore comes out whole.
      from = at + 1;
      continue;
    }
    // Four line feeds in a row produce an empty piece here, which appendIfUseful later rejects.
    pieces.emplace_back(trimWhitespaceAndNewlines(text.substr(start, at - start)));
    start = at + 2;
    from = start;
  }
  pieces.emplace_back(trimWhitespaceAndNewlines(text.substr(start)));
  return pieces;
}

// Cuts at the mark itself without looking at what follows, so "Version 2.5 is out" gives "Version
// 2." and "5 is out".
std::vector<std::string> SentenceStrategy::split(std::string_view text) const {
  std::vector<std::string> pieces;
  std::string current;
  TextFolding::forEachCharacter(text, [&](std::string_view character, bool) {
    current.append(character);
    if (character == "." || character == "!" || character == "?" || character == "\n") {
      pieces.push_back(std::move(current));
      // A moved-from string has unspecified content, so it must be cleared before the next piece.
      current.clear();
    }
  });
  if (!current.empty()) pieces.push_back(std::move(current));
  for (auto& piece : pieces) piece = std::string(trimWhitespaceAndNewlines(piece));
  return pieces;
}

std::vector<std::shared_ptr<const ChunkStrategy>> ChunkCreator::defaultStrategies() {
  return {std::make_shared<WholeTextStrategy>(), std::make_shared<ParagraphStrategy>(),
          std::make_shared<SentenceStrategy>()};
}

ChunkCreator::ChunkCreator() : ChunkCreator(Limits{}) {}

ChunkCreator::ChunkCreator(Limits limits) : ChunkCreator(limits, defaultStrategies()) {}

// Strategies run in the order given, and their pointers must not be null.
ChunkCreator::ChunkCreator(Limits limits, std::vector<std::shared_ptr<const ChunkStrategy>> strategies)
    : limits_(limits), strategies_(std::move(strategies)) {}

// None means unlimited, which applies to a custom strategy of another kind. A cap of zero or less
// accepts nothing.
std::optional<int> ChunkCreator::cap(EmbeddingView::Kind kind) const {
  switch (kind) {
    case EmbeddingView::Kind::paragraph: return limits_.maxParagraphs;
    case EmbeddingView::Kind::sentence: return limits_.maxSentences;
    case EmbeddingView::Kind::fullText: return 1;
    default: return std::nullopt;
  }
}

// Returns whether the text was kept, so callers count only kept pieces.
bool ChunkCreator::appendIfUseful(std::vector<Chunk>& chunks, EmbeddingView::Kind kind, std::string_view text) const {
  const std::string_view trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return false;
  const bool alwaysUseful = kind == EmbeddingView::Kind::title || kind == EmbeddingView::Kind::description ||
                            kind == EmbeddingView::Kind::tab;
  // Length is in characters, not bytes: with a minimum of 12, "Hello world." stays and "Hello
  // world" goes. Clamping to 0 stops a negative minimum from becoming a huge unsigned number.
  if (!alwaysUseful && TextFolding::characterCount(trimmed) < static_cast<std::size_t>(std::max(limits_.minChars, 0))) {
    return false;
  }
  chunks.push_back(Chunk{kind, std::string(trimmed)});
  return true;
}

ChunkSet ChunkCreator::chunks(std::string_view appName, const std::optional<std::string>& title,
                              std::string_view ocrText, const std::optional<std::string>& description,
                              const std::vector<TabInfo>& tabs) const {
  std::vector<Chunk> offered;
  // 1. Title: "App — Title" when a title is present, even an empty one.
  std::string titleText(appName);
  if (title) titleText += " — " + *title;
  appendIfUseful(offered, EmbeddingView::Kind::title, titleText);
  // 2. Description.
  if (description) appendIfUseful(offered, EmbeddingView::Kind::description, *description);
  // 3. Text pieces per strategy, up to its cap of accepted pieces.
  for (const auto& strategy : strategies_) {
    const auto limit = cap(strategy->kind());
    int accepted = 0;
    for (const auto& piece : strategy->split(ocrText)) {
      // Rejected pieces use up no place under the cap, so short fragments cannot crowd out later
      // useful ones.
      if (limit && accepted >= *limit) break;
      if (appendIfUseful(offered, strategy->kind(), piece)) ++accepted;
    }
  }
  // 4. Tabs.
  int acceptedTabs = 0;
  for (const auto& tab : tabs) {
    if (acceptedTabs >= limits_.maxTabs) break;
    if (appendIfUseful(offered, EmbeddingView::Kind::tab, tab.title)) ++acceptedTabs;
  }
  // 5. Duplicates by folded, trimmed text; the earlier chunk wins.
  ChunkSet set;
  std::unordered_set<std::string> seen;
  // A single-sentence text is offered as whole text, paragraph and sentence, and only the
  // whole-text chunk remains. Places freed here are not refilled. The folded key is separate, so
  // the kept chunk retains its original spelling.
  for (auto& chunk : offered) {
    std::string key(trimWhitespaceAndNewlines(TextFolding::fold(chunk.text)));
    if (seen.insert(std::move(key)).second) set.chunks.push_back(std::move(chunk));
  }
  return set;
}

}  // namespace orvane
