#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace orvane {

// The outcome of one agent step or screen-inventory command. Executors never
// throw: a refusal or failure is a result with a short lower-case note.
struct ActionResult {
  bool success = false;   // the step achieved what it was meant to
  bool executed = false;  // something was actually performed on the desktop
  std::string note;       // what was done, or why not

  // A step refused or skipped without being performed.
  static ActionResult blocked(std::string note) { return ActionResult{false, false, std::move(note)}; }

  bool operator==(const ActionResult&) const = default;
};

}  // namespace orvane
