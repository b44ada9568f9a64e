/*
 * Finds character boundaries with ICU; counting and prefixing both work from that one offset list.
 * The list always starts at 0 and ends at the text's length, which lets the count be its size
 * minus one.
 */
#include "OrvaneKit/Actions/UserPerceivedCharacters.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace orvane {

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  std::vector<std::size_t> offsets;
  // One offset, not none, keeps graphemeCount at 0 instead of wrapping below zero.
  if (utf8.empty()) {
    offsets.push_back(0);
    return offsets;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A UTF-8 UText reports native indexes as byte offsets into the text.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(text);
    // Without ICU data every byte counts as one character; never fails.
    for (std::size_t i = 0; i <= utf8.size(); ++i) offsets.push_back(i);
    return offsets;
  }
  it->setText(text, status);
  for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE; pos = it->next()) {
    offsets.push_back(static_cast<std::size_t>(pos));
  }
  utext_close(text);
  if (offsets.empty() || offsets.back() != utf8.size()) offsets.push_back(utf8.size());
  return offsets;
}

std::size_t graphemeCount(std::string_view utf8) { return graphemeBoundaries(utf8).size() - 1; }

std::string_view graphemePrefix(std::string_view utf8, std::size_t count) {
  const auto offsets = graphemeBoundaries(utf8);
  // For "abc" the offsets are 0, 1, 2, 3: a count of 2 cuts at offset 2, while 3 returns the whole
  // text. The result views the caller's bytes, which must outlive it.
  if (count + 1 >= offsets.size()) return utf8;
  return utf8.substr(0, offsets[count]);
}

}  // namespace orvane
