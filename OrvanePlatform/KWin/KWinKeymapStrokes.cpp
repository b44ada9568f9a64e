#include "OrvanePlatform/KWin/KWinKeymapStrokes.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvane {
namespace {

// The first key whose first level gives `keysym` (the last with `last`).
std::optional<std::uint8_t> plainKeyFor(xkb_keymap* keymap, xkb_keysym_t keysym, bool last = false) {
  std::optional<std::uint8_t> found;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap) && key <= 255;
       ++key) {
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] != keysym) continue;
      found = static_cast<std::uint8_t>(key);
      if (!last) return found;
    }
  }
  return found;
}

// The modifier mask that selects `level` of `key`'s first layout, when one does.
std::optional<xkb_mod_mask_t> levelMask(xkb_keymap* keymap, xkb_keycode_t key, xkb_level_index_t level) {
  std::vector<xkb_mod_mask_t> masks(16);
  const std::size_t found = xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks.data(), masks.size());
  if (found == 0) return std::nullopt;
  // The smallest mask (fewest modifiers) of the ones that select it.
  std::optional<xkb_mod_mask_t> best;
  for (std::size_t i = 0; i < found; ++i) {
    if (!best || __builtin_popcount(masks[i]) < __builtin_popcount(*best)) best = masks[i];
  }
  return best;
}

}  // namespace

PostingKeymap xkbPostingKeymap(xkb_keymap* keymap) {
  PostingKeymap out;
  if (!keymap) return out;
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  // Level three is what the key holding ISO_Level3_Shift gives: its real
  // modifier (Mod5 on the pc maps) is found from a state with it pressed.
  const auto shiftKey = plainKeyFor(keymap, XKB_KEY_Shift_L);
  // The pc maps also park ISO_Level3_Shift on a key no keyboard has (LVL3,
  // below the right Alt key that carries it): the last key is the real one.
  const auto level3Key = plainKeyFor(keymap, XKB_KEY_ISO_Level3_Shift, true);
  xkb_mod_mask_t level3Mask = 0;
  if (level3Key) {
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap), &xkb_state_unref);
    xkb_state_update_key(state.get(), *level3Key, XKB_KEY_DOWN);
    level3Mask = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
  }
  const xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << shiftIndex);

  // The keys to hold for a mask, when the map has keys for all of it.
  auto modifierKeys = [&](xkb_mod_mask_t mask) -> std::optional<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> keys;
    if (shiftMask && (mask & shiftMask)) {
      if (!shiftKey) return std::nullopt;
      keys.push_back(*shiftKey);
      mask &= ~shiftMask;
    }
    if (level3Mask && (mask & level3Mask) == level3Mask) {
      keys.push_back(*level3Key);
      mask &= ~level3Mask;
    }
    if (mask != 0) return std::nullopt;
    return keys;
  };

  for (xkb_level_index_t level = 0; level < 4; ++level) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap) && key <= 255;
         ++key) {
      if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
      if (level >= xkb_keymap_num_levels_for_key(keymap, key, 0)) continue;
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
      if (count != 1 || out.strokes.contains(syms[0])) continue;
      std::vector<std::uint8_t> modifiers;
      if (level > 0) {
        const auto mask = levelMask(keymap, key, level);
        if (!mask) continue;
        auto keys = modifierKeys(*mask);
        if (!keys) continue;
        modifiers = std::move(*keys);
      }
      out.strokes.emplace(syms[0], KeyStroke{static_cast<std::uint8_t>(key), std::move(modifiers)});
    }
  }
  return out;
}

PostingKeymap xkbPostingKeymap(const std::string& keymapText) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     &xkb_context_unref);
  if (!context) return {};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      &xkb_keymap_unref);
  return xkbPostingKeymap(keymap.get());
}

}  // namespace orvane
