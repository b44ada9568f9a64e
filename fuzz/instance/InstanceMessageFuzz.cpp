// A message on the single-instance socket: never a crash, and whatever
// decodes as a list of URLs is sent again as the same list.
#include "OrvaneApp/Launch/InstanceChannel.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  const auto urls = InstanceChannel::decode(std::string(input));
  if (!urls) return;
  const std::string line = InstanceChannel::encode(*urls);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(InstanceChannel::decode(line) == urls);
}

}  // namespace orvane::fuzz
