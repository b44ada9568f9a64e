#include "OrvaneKit/Input/PCKeyNames.h"

namespace orvane {
namespace {

// In the order they are written. The Super (logo) key plays the part of
// fn/globe; Hyper that of command.
constexpr PCKey keys[] = {
    {Modifier::fn, Modifier(), Modifier(), "Super"},
    {Modifier::control, Modifier::leftControl, Modifier::rightControl, "Ctrl"},
    {Modifier::option, Modifier::leftOption, Modifier::rightOption, "Alt"},
    {Modifier::shift, Modifier::leftShift, Modifier::rightShift, "Shift"},
    {Modifier::command, Modifier::leftCommand, Modifier::rightCommand, "Hyper"},
};

}  // namespace

std::span<const PCKey> pcKeyTable() { return keys; }

std::string pcKeys(Modifier modifiers) {
  std::string text;
  for (const PCKey& key : keys) {
    if (!modifiers.contains(key.kind)) continue;
    if (!text.empty()) text += " + ";
    if (!key.left.isEmpty() && modifiers.contains(key.left)) {
      text += "Left ";
    } else if (!key.right.isEmpty() && modifiers.contains(key.right)) {
      text += "Right ";
    }
    text += key.name;
  }
  return text.empty() ? "none" : text;
}

std::string_view pcKeyName(Modifier kind) {
  for (const PCKey& key : keys) {
    if (key.kind == kind) return key.name;
  }
  return {};
}

}  // namespace orvane
