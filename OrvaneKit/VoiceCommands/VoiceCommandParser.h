#pragma once

#include <optional>
#include <string_view>

#include "OrvaneKit/VoiceCommands/VoiceCommand.h"
#include "OrvaneKit/VoiceCommands/VoiceCommandConfiguration.h"

namespace orvane {

// Decides whether a transcript is a spoken command, and which. A small fixed
// grammar: an activation prefix (required or optional), a command phrase from
// the user's lists by longest match, then nothing, a snap zone, an item number
// or free text. Letter case, diacritics and punctuation around words never
// count. Pure and stateless; any thread.
struct VoiceCommandParser {
  // The configuration is validated on every call.
  static std::optional<VoiceCommand> parse(std::string_view text, const VoiceCommandConfiguration& configuration);
};

}  // namespace orvane
