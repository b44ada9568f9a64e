/*
 * Turns modifier flags into PC key names from one constant table, which both functions scan from
 * the top, so its row order fixes the order of names in the text.
 */
#include "OrvaneKit/Config/KeyNames.h"

namespace orvane {
namespace {

struct Key {
  Modifier kind;
  Modifier left;
  Modifier right;
  std::string_view name;
};

// In the order they are written. The Super (logo) key plays the part of
// fn/globe; Hyper that of command.
constexpr Key keys[] = {
    {Modifier::fn, Modifier(), Modifier(), "Super"},
    {Modifier::control, Modifier::leftControl, Modifier::rightControl, "Ctrl"},
    {Modifier::option, Modifier::leftOption, Modifier::rightOption, "Alt"},
    {Modifier::shift, Modifier::leftShift, Modifier::rightShift, "Shift"},
    {Modifier::command, Modifier::leftCommand, Modifier::rightCommand, "Hyper"},
};

}  // namespace

std::string pcKeys(Modifier modifiers) {
  std::string text;
  for (const Key& key : keys) {
    if (!modifiers.contains(key.kind)) continue;
    if (!text.empty()) text += " + ";
    // A side is named only when its kind is set too, and left wins if both are: control,
    // leftControl and shift give "Left Ctrl + Shift". Rows with empty sides, such as fn, get no
    // prefix.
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
  for (const Key& key : keys) {
    if (key.kind == kind) return key.name;
  }
  return {};
}

}  // namespace orvane
