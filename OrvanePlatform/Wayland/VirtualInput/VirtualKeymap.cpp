/*
 * Keeps a table from keycode to one or two symbols and turns it into what a virtual keyboard
 * needs. The table starts empty or with the US layout's keys, and single keys can then be rebound.
 * One path renders it as xkb source, compiles that and returns the compiled text; the other
 * inverts it into a keystroke per symbol. Both results are snapshots, so after a rebinding both
 * have to be asked for again to stay in step.
 */
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace orvane {
namespace {

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

constexpr std::uint32_t keysymShiftL = 0xffe1;

// The real modifier a modifier key's symbol sets; empty for other symbols.
const char* modifierOf(std::uint32_t keysym) {
  switch (keysym) {
    case 0xffe1: case 0xffe2: return "Shift";             // Shift_L, Shift_R
    case 0xffe5: return "Lock";                            // Caps_Lock
    case 0xffe3: case 0xffe4: return "Control";            // Control_L, Control_R
    case 0xffe9: case 0xffea: case 0xffe7: case 0xffe8: return "Mod1";  // Alt, Meta
    case 0xff7f: return "Mod2";                            // Num_Lock
    case 0xffeb: case 0xffec: return "Mod4";               // Super_L, Super_R
    case 0xfe03: case 0xff7e: return "Mod5";               // ISO_Level3_Shift, Mode_switch
    default: return "";
  }
}

// Standard() tests just a key's first symbol against this block, so a key with an ordinary first
// symbol stays even if Shift gives a multimedia one.
bool isMultimedia(xkb_keysym_t keysym) { return keysym >= 0x10080000 && keysym <= 0x1008ffff; }

Context newContext() { return Context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)); }

}  // namespace

std::expected<VirtualKeymap, KeymapError> VirtualKeymap::standard() {
  Context context = newContext();
  if (!context) return std::unexpected(KeymapError::of("xkbcommon has no context"));
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::unexpected(KeymapError::of("xkbcommon cannot compile the US layout (is xkb-data installed?)"));
  VirtualKeymap out;
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), maxKeycode);
  // The layout's own range is clamped to 8..255, since postingKeymap() narrows keycodes to eight
  // bits.
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), minKeycode); code <= last;
       ++code) {
    std::vector<std::uint32_t> levels;
    const xkb_level_index_t count = std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(keymap.get(), code, 0), 2);
    for (xkb_level_index_t level = 0; level < count; ++level) {
      const xkb_keysym_t* syms = nullptr;
      // Stopping at the first level without a symbol keeps the list free of gaps: index 0 is
      // always the plain symbol and index 1 the one with Shift.
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms) < 1) break;
      levels.push_back(syms[0]);
    }
    if (levels.empty() || isMultimedia(levels.front())) continue;
    out.keys_[code] = std::move(levels);
  }
  return out;
}

void VirtualKeymap::set(std::uint32_t keycode, std::vector<std::uint32_t> keysyms) {
  // Bad input leaves the key's earlier symbols in place. Together with the cut to two below, this
  // keeps the table's rule that a stored list is never empty, which source() and postingKeymap()
  // need when they call front().
  if (keycode < minKeycode || keycode > maxKeycode || keysyms.empty()) return;
  if (keysyms.size() > 2) keysyms.resize(2);
  keys_[keycode] = std::move(keysyms);
}

std::string VirtualKeymap::source() const {
  std::string keycodes, symbols;
  // Keycodes are gathered by modifier so that each modifier gets one modifier_map line: Shift_L on
  // 50 and Shift_R on 62 give "modifier_map Shift { <K50>, <K62> };".
  std::map<std::string, std::vector<std::uint32_t>> modifierKeys;
  for (const auto& [code, levels] : keys_) {
    keycodes += fmt::format("  <K{}> = {};\n", code, code);
    std::string syms;
    for (std::uint32_t sym : levels) {
      if (!syms.empty()) syms += ", ";
      syms += fmt::format("0x{:08x}", sym);
    }
    symbols += fmt::format("  key <K{}> {{ [ {} ] }};\n", code, syms);
    if (const std::string mod = modifierOf(levels.front()); !mod.empty()) modifierKeys[mod].push_back(code);
  }
  for (const auto& [mod, codes] : modifierKeys) {
    std::string list;
    for (std::uint32_t code : codes) list += fmt::format("{}<K{}>", list.empty() ? "" : ", ", code);
    symbols += fmt::format("  modifier_map {} {{ {} }};\n", mod, list);
  }
  // The types and compatibility rules are xkb's complete sets: the compiled
  // map carries them in full, so the compositor needs no include path.
  return fmt::format(
      "xkb_keymap {{\n"
      "xkb_keycodes \"orvane\" {{\n  minimum = {};\n  maximum = {};\n{}}};\n"
      "xkb_types \"orvane\" {{ include \"complete\" }};\n"
      "xkb_compatibility \"orvane\" {{ include \"complete\" }};\n"
      "xkb_symbols \"orvane\" {{\n{}}};\n"
      "}};\n",
      minKeycode, maxKeycode, keycodes, symbols);
}

std::expected<std::string, KeymapError> VirtualKeymap::text() const {
  Context context = newContext();
  if (!context) return std::unexpected(KeymapError::of("xkbcommon has no context"));
  const std::string src = source();
  // Compiling and writing back resolves the two includes in source() here, where the xkb data is
  // installed, and lets xkbcommon check the map before anyone receives it.
  Keymap keymap(xkb_keymap_new_from_string(context.get(), src.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::unexpected(KeymapError::of("xkbcommon refused the keyboard map"));
  char* compiled = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (compiled == nullptr) return std::unexpected(KeymapError::of("xkbcommon cannot write the keyboard map"));
  std::string out(compiled);
  // xkbcommon allocates this string with malloc and leaves it to the caller, hence the copy and
  // the free.
  std::free(compiled);
  return out;
}

PostingKeymap VirtualKeymap::postingKeymap() const {
  PostingKeymap out;
  // The lowest key with Shift_L as its plain symbol. Without such a key, second-level symbols get
  // no stroke.
  std::optional<std::uint8_t> shift;
  for (const auto& [code, levels] : keys_) {
    if (levels.front() == keysymShiftL) {
      shift = static_cast<std::uint8_t>(code);
      break;
    }
  }
  // Level one first for every key, so a symbol reachable without Shift
  // anywhere is typed so.
  for (std::size_t level = 0; level < 2; ++level) {
    for (const auto& [code, levels] : keys_) {
      if (level >= levels.size()) continue;
      if (level == 1 && (!shift || levels[1] == levels[0])) continue;
      KeyStroke stroke{static_cast<std::uint8_t>(code), {}};
      if (level == 1) stroke.modifiers.push_back(*shift);
      // try_emplace keeps the first stroke found for a symbol. With 0x61 and 0x41 on key 38 and
      // Shift_L on 50, the first pass maps 0x61 to key 38 alone and the second maps 0x41 to key 38
      // with modifier 50.
      out.strokes.try_emplace(levels[level], std::move(stroke));
    }
  }
  for (std::uint32_t code = minKeycode + 1; code <= maxKeycode; ++code) {
    if (!keys_.contains(code)) out.spareKeycodes.push_back(static_cast<std::uint8_t>(code));
  }
  return out;
}

}  // namespace orvane
