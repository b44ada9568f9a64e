#pragma once

#include <string>
#include <string_view>

namespace orvane {

struct Configuration;

// One text-addressed setting of the configuration: its dotted key path (after
// the JSON nesting), a one-line help text, and how its value reads as text and
// is parsed from text. The functions capture nothing, so any thread may call them.
struct ConfigField {
  using Reader = std::string (*)(const Configuration& config);
  // Writes the parsed text into the row's one setting and returns true, or
  // returns false and leaves the configuration untouched.
  using Applier = bool (*)(Configuration& config, std::string_view text);

  std::string_view keyPath;
  std::string_view summary;
  Reader read = nullptr;
  Applier apply = nullptr;

  std::string value(const Configuration& config) const { return read(config); }
};

}  // namespace orvane
