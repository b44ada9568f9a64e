#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// Turns a reply arriving piece by piece into stream events as soon as they
// are certain: text is handed out at once, except what may still turn out to
// be the start of a tool-call block or lies inside one, and the tail of a
// character cut between two pieces. A block is handed out, as the calls
// ToolCallParser reads in it, once it is closed (or the reply ends). What the
// events add up to equals ToolCallParser::parse of the whole reply.
class StreamedReply {
 public:
  // The block forms the parser reads, opening and closing tag.
  struct BlockTags {
    std::string_view open, close;
  };
  static constexpr BlockTags blockTags[] = {{"<tool_call>", "</tool_call>"},
                                            {"<|tool_call_start|>", "<|tool_call_end|>"}};

  // One more piece of the reply; events that became certain go to `out`.
  void add(std::string_view piece, std::deque<VLMGenerationEvent>& out);
  // The reply ended: everything still held goes to `out`.
  void finish(std::deque<VLMGenerationEvent>& out);

 private:
  void drain(std::deque<VLMGenerationEvent>& out);

  std::string pending_;
  std::optional<std::size_t> block_;  // the tags of the block `pending_` starts with
};

}  // namespace orvane
