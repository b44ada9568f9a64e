#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Diagnostics/ConfigField.h"

namespace orvane {

// A flat, text-addressed view of the user-tunable leaf settings of the
// speech-to-text, window-search and agent sections, for front ends that deal
// only in text. Stateless; every operation is pure and may run on any thread.
struct ConfigFieldRegistry {
  ConfigFieldRegistry() = delete;

  // What one set() did. Carries no message; the front end words it.
  //   set             accepted: the setting's text before, and after validation
  //   unknownKeyPath  no row has the key path
  //   invalidValue    the row rejected the text
  struct SetOutcome {
    enum class Kind { set, unknownKeyPath, invalidValue };

    Kind kind = Kind::unknownKeyPath;
    std::string before;  // empty unless kind is set
    std::string after;   // empty unless kind is set

    static SetOutcome set(std::string before, std::string after) {
      return {Kind::set, std::move(before), std::move(after)};
    }
    static SetOutcome unknownKeyPath() { return {Kind::unknownKeyPath, {}, {}}; }
    static SetOutcome invalidValue() { return {Kind::invalidValue, {}, {}}; }

    bool operator==(const SetOutcome&) const = default;
  };

  struct SetResult {
    Configuration config;
    SetOutcome outcome;
  };

  // The 63 rows in their fixed order, built once.
  static std::span<const ConfigField> fields();
  // The first row whose key path equals `keyPath` exactly.
  static std::optional<ConfigField> field(std::string_view keyPath);
  // Every key path, sorted by byte order; computed on each call.
  static std::vector<std::string> keyPaths();

  // Copies the configuration, applies the text to the row and validates the
  // whole copy. An unknown key path or a rejected text gives the
  // configuration back unchanged. The text is passed to the row as it is.
  static SetResult set(const Configuration& config, std::string_view keyPath, std::string_view value);

  // "true", "1", "on", "yes" and "false", "0", "off", "no" in any letter case;
  // nothing else, and no trimming.
  static std::optional<bool> parseBool(std::string_view text);
  // The pieces between commas, trimmed of white space and line breaks, empty
  // ones dropped; order and letter case kept, duplicates kept.
  static std::vector<std::string> parseList(std::string_view text);
};

}  // namespace orvane
