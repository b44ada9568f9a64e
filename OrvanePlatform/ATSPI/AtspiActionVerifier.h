#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Agent/ActionVerifying.h"
#include "OrvanePlatform/ATSPI/AtspiFocus.h"

namespace orvane {

// Confirms typed text: after an executed typeText action, whether the text
// (trimmed) now appears in the focused element, with the element's recent
// text for the planner. No verification for other actions, for text that is
// only white space, when the focused text cannot be read, in a password field,
// or while the frontmost application is on the sensitive-app denylist (the
// state goes to the planner, which may be remote).
class AtspiActionVerifier final : public ActionVerifying {
public:
  // The state holds at most this many user-perceived characters.
  static constexpr std::size_t stateCharacters = 220;

  // The current sensitive-app denylist (application ids), read at each
  // verification so changes apply at once; empty: nothing is withheld.
  using DenylistProvider = std::function<std::vector<std::string>()>;

  explicit AtspiActionVerifier(DenylistProvider denylist = {}, std::string displayName = {},
                               std::shared_ptr<AtspiWorker> worker = {});

  // Blocks on the AT-SPI worker for a typeText action; at once for others.
  std::optional<ActionVerification> verify(const AgentAction& action, bool executed, std::stop_token stop) override;

  // The judgement itself: nothing when `typed` trims to nothing or there is no
  // focused text; else whether `focused` contains the trimmed text (case
  // sensitive) and the state of `focused`.
  static std::optional<ActionVerification> judge(std::string_view typed, const std::optional<std::string>& focused);
  // The last stateCharacters characters of `text`, each line feed shown as "⏎".
  static std::string state(std::string_view text);

private:
  DenylistProvider denylist_;
  AtspiFocus focus_;
};

}  // namespace orvane
