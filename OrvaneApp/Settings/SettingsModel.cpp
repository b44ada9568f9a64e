/*
 * Holds the state the settings panes display and turns their edits into mutations for the owner.
 * Setters store the new value first and then emit the change signal, so a connected slot reads the
 * new state. Edits go through update, which leaves config_ alone; the new values arrive later
 * through setConfig.
 */
#include "OrvaneApp/Settings/SettingsModel.h"

#include <QString>

#include <algorithm>

namespace orvane {
namespace {

// Space separators (Zs) and the tab; line breaks are not trimmed.
bool isHorizontalSpace(char32_t c) {
  if (c == U'\t') return true;
  return QChar::category(c) == QChar::Separator_Space;
}

}  // namespace

SettingsModel::SettingsModel(Configuration config, QObject* parent) : QObject(parent), config_(std::move(config)) {
  for (FeatureID id : allCases<FeatureID>()) registered_.insert(id);
}

void SettingsModel::setConfig(Configuration config) {
  config_ = std::move(config);
  emit changed();
}

void SettingsModel::setStartsAtLogin(bool startsAtLogin) {
  startsAtLogin_ = startsAtLogin;
  emit changed();
}

void SettingsModel::setMissing(std::map<FeatureID, std::set<Permission>> missing) {
  missing_ = std::move(missing);
  emit changed();
}

void SettingsModel::setGranted(std::map<Permission, bool> granted) {
  granted_ = std::move(granted);
  emit changed();
}

void SettingsModel::setKeymapModifiers(std::optional<Modifier> modifiers) {
  keymapModifiers_ = modifiers;
  emit changed();
}

void SettingsModel::setRegistered(std::set<FeatureID> registered) {
  registered_ = std::move(registered);
  emit changed();
}

void SettingsModel::update(Mutation mutation) {
  // Without a callback the edit is dropped, and the control goes on reading the old value.
  if (onUpdate) onUpdate(mutation);
}

Binding<ModSide> SettingsModel::hotkeyModifierSide(Modifier kind) {
  return hotkeyModifierSide([](auto& c) -> auto& { return c.speechToText.hotkey; }, kind);
}

std::string SettingsModel::trimmingHorizontalSpace(std::string_view text) {
  // UTF-32 makes each code point one element, so a character beyond 16 bits is classified whole.
  std::u32string wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
  auto first = std::find_if_not(wide.begin(), wide.end(), isHorizontalSpace);
  // The backward search stops at first, so blank text gives an empty range instead of crossing
  // over. For two spaces, "a b" and a tab, first is index 2 and last is 5, leaving "a b".
  auto last = std::find_if_not(wide.rbegin(), std::u32string::reverse_iterator(first), isHorizontalSpace).base();
  std::u32string trimmed(first, last);
  return QString::fromStdU32String(trimmed).toStdString();
}

void SettingsModel::addVisionDenylist(std::string_view entry) {
  std::string trimmed = trimmingHorizontalSpace(entry);
  if (trimmed.empty()) return;
  update([trimmed](Configuration& c) {
    auto& list = c.windowSearch.sensitiveBundleDenylist;
    // The duplicate check runs inside the mutation, so it tests the configuration being changed
    // and not this model's copy, which may be behind.
    if (std::find(list.begin(), list.end(), trimmed) == list.end()) list.push_back(trimmed);
  });
}

void SettingsModel::removeVisionDenylist(std::string entry) {
  update([entry = std::move(entry)](Configuration& c) { std::erase(c.windowSearch.sensitiveBundleDenylist, entry); });
}

}  // namespace orvane
