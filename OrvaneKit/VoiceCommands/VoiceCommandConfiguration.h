#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// The user-editable vocabulary that decides which utterances are spoken commands.
// Phrases are compared after the parser's normalisation, so their stored form is
// only shown; within one list the order decides between phrases of equal length.
struct VoiceCommandConfiguration {
  using Phrases = std::vector<std::string>;

  static const Phrases& defaultPrefixes();
  static const Phrases& defaultSearchPhrases();
  static const Phrases& defaultAgentPhrases();
  static const Phrases& defaultRaiseWindowPhrases();
  static const Phrases& defaultSnapWindowPhrases();
  static const Phrases& defaultMaximizeWindowPhrases();
  static const Phrases& defaultMinimizeWindowPhrases();
  static const Phrases& defaultInventoryShowPhrases();
  static const Phrases& defaultInventoryMovePhrases();
  static const Phrases& defaultInventoryClickPhrases();
  static const Phrases& defaultInventoryDoubleClickPhrases();
  static const Phrases& defaultInventoryRightClickPhrases();
  static const Phrases& defaultLeadingFillers();

  bool enabled = true;        // false: no utterance is a command
  bool requirePrefix = true;  // an utterance must begin with one of `prefixes`
  Phrases prefixes = defaultPrefixes();
  Phrases searchPhrases = defaultSearchPhrases();  // followed by a query
  Phrases agentPhrases = defaultAgentPhrases();    // followed by a goal
  Phrases raiseWindowPhrases = defaultRaiseWindowPhrases();
  Phrases snapWindowPhrases = defaultSnapWindowPhrases();  // followed by a zone name
  Phrases maximizeWindowPhrases = defaultMaximizeWindowPhrases();
  Phrases minimizeWindowPhrases = defaultMinimizeWindowPhrases();
  Phrases inventoryShowPhrases = defaultInventoryShowPhrases();
  Phrases inventoryMovePhrases = defaultInventoryMovePhrases();  // followed by an item number
  Phrases inventoryClickPhrases = defaultInventoryClickPhrases();
  Phrases inventoryDoubleClickPhrases = defaultInventoryDoubleClickPhrases();
  Phrases inventoryRightClickPhrases = defaultInventoryRightClickPhrases();
  Phrases leadingFillers = defaultLeadingFillers();  // skipped between a phrase and what follows

  static const VoiceCommandConfiguration& defaultValue();

  // Every list cleaned: entries trimmed of white space and line breaks, empty
  // ones dropped, and an entry whose lower-cased form came earlier dropped (the
  // first keeps its own letter case). A list may clean to nothing and stays empty.
  VoiceCommandConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // Every key is optional (missing or null: the default); a value of the wrong
  // type fails. The result is returned validated.
  static std::expected<VoiceCommandConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const VoiceCommandConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::VoiceCommandConfiguration> {
  std::size_t operator()(const orvane::VoiceCommandConfiguration& configuration) const noexcept;
};
