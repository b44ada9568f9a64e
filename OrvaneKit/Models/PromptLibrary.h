#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Models/PromptEntry.h"

namespace orvane {

// The system prompts a vision-language model receives: four built-in ones, a
// custom describe prompt made from the text the user edited, and the user's
// own stored prompts, merged into one list per kind. Pure operations over
// constant data; safe from any thread.
struct PromptLibrary {
  PromptLibrary() = delete;

  static constexpr std::string_view defaultDescribeID = "describe.affordance-dense";
  static constexpr std::string_view customDescribeID = "describe.custom";
  static constexpr std::string_view defaultPlanID = "plan.computer-use-json";

  // The short describe prompt for small models that over-generate.
  static const std::string& conciseDescribeText();
  // The describe prompt that leaves the window's text to OCR.
  static const std::string& visualOnlyDescribeText();

  // The four built-in entries: three describe prompts, then the plan prompt.
  static const std::vector<PromptEntry>& builtins();

  // Built-ins of `kind`, then (describe only) the custom entry when a custom
  // text is given, then the user prompts of `kind`. A later entry with an id
  // already seen replaces the earlier one's content in the earlier position.
  static std::vector<PromptEntry> all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                      const std::optional<std::string>& custom);

  // The merged entry of `kind` with exactly this id.
  static std::optional<PromptEntry> entry(std::string_view id, PromptKind kind,
                                          const std::vector<PromptEntry>& userPrompts,
                                          const std::optional<std::string>& custom);

  // The default selection stands for the model's own preference; any other
  // selection wins over it, whether or not an entry has that id.
  static std::string resolveDescribeID(std::string_view selectedID,
                                       const std::optional<std::string>& modelPreferredID);

  // The text of the resolved describe entry; the default describe text when no
  // entry has the resolved id.
  static std::string describeText(std::string_view selectedID, const std::optional<std::string>& modelPreferredID,
                                  const std::vector<PromptEntry>& userPrompts,
                                  const std::optional<std::string>& custom);
};

}  // namespace orvane
