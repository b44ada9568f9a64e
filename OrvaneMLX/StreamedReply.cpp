#include "OrvaneMLX/StreamedReply.h"

#include <algorithm>

#include "OrvaneMLX/ToolCallParser.h"

namespace orvane {
namespace {

// The length of the longest prefix of `text` that does not end inside a
// UTF-8 sequence: a character split between two tokens waits for its rest.
std::size_t wholeCharacters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// How many bytes at the end of `text` could begin an opening tag.
std::size_t possibleTagStart(std::string_view text) {
  std::size_t longest = 0;
  for (const auto& tags : StreamedReply::blockTags) {
    for (std::size_t k = std::min(text.size(), tags.open.size() - 1); k > longest; --k) {
      if (text.substr(text.size() - k) == tags.open.substr(0, k)) {
        longest = k;
        break;
      }
    }
  }
  return longest;
}

void emitText(std::string text, std::deque<VLMGenerationEvent>& out) {
  if (!text.empty()) out.emplace_back(std::move(text));
}

// A whole block: its calls, or the block itself as text when it does not parse.
void emitBlock(std::string_view block, std::deque<VLMGenerationEvent>& out) {
  auto parsed = ToolCallParser::parse(block);
  emitText(std::move(parsed.text), out);
  for (auto& call : parsed.calls) out.emplace_back(std::move(call));
}

}  // namespace

void StreamedReply::add(std::string_view piece, std::deque<VLMGenerationEvent>& out) {
  pending_.append(piece);
  drain(out);
}

void StreamedReply::drain(std::deque<VLMGenerationEvent>& out) {
  while (!pending_.empty()) {
    if (block_) {
      const auto& tags = blockTags[*block_];
      const std::size_t close = pending_.find(tags.close, tags.open.size());
      if (close == std::string::npos) return;  // the block goes on
      const std::size_t end = close + tags.close.size();
      emitBlock(std::string_view(pending_).substr(0, end), out);
      pending_.erase(0, end);
      block_.reset();
      continue;
    }
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i < std::size(blockTags); ++i) {
      const std::size_t at = pending_.find(blockTags[i].open);
      if (at < start) {
        start = at;
        block_ = i;
      }
    }
    if (start != std::string::npos) {
      emitText(pending_.substr(0, start), out);
      pending_.erase(0, start);
      continue;
    }
    const std::size_t ready = wholeCharacters(std::string_view(pending_).substr(0, pending_.size() - possibleTagStart(pending_)));
    emitText(pending_.substr(0, ready), out);
    pending_.erase(0, ready);
    return;
  }
}

void StreamedReply::finish(std::deque<VLMGenerationEvent>& out) {
  // A block cut off by the token limit is read as far as it goes, as the
  // parser reads a whole reply.
  if (block_) {
    emitBlock(pending_, out);
  } else {
    emitText(std::move(pending_), out);
  }
  pending_.clear();
  block_.reset();
}

}  // namespace orvane
