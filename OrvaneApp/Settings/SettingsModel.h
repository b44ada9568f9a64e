#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneApp/Settings/Binding.h"
#include "OrvaneApp/Settings/ModSide.h"
#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Input/HotKey.h"

namespace orvane {

// One change of the configuration, applied in place by the model's owner.
using ConfigurationMutation = std::function<void(Configuration&)>;

// The panes' view of the configuration and of the state around it. Every edit
// a control makes becomes one mutation handed to `onUpdate`; the owner applies
// it by the one road for configuration changes and then assigns the model
// again from what the system kept, so a control always ends up showing the
// stored value (a clamped number, a default chord) and not merely what was
// written. The model never changes its own `config` on a write.
//
// Key paths are callables that give a reference into a Configuration for both
// const and mutable ones, such as `[](auto& c) -> auto& { return c.snap.enabled; }`.
//
// Every assignment of an observable property emits `changed()`. Main thread only.
class SettingsModel : public QObject {
  Q_OBJECT

 public:
  using Mutation = ConfigurationMutation;

  explicit SettingsModel(Configuration config, QObject* parent = nullptr);

  // Observable state, assigned only by the owner.
  const Configuration& config() const { return config_; }
  void setConfig(Configuration config);
  bool startsAtLogin() const { return startsAtLogin_; }
  void setStartsAtLogin(bool startsAtLogin);
  const std::map<FeatureID, std::set<Permission>>& missing() const { return missing_; }
  void setMissing(std::map<FeatureID, std::set<Permission>> missing);
  const std::map<Permission, bool>& granted() const { return granted_; }
  void setGranted(std::map<Permission, bool> granted);
  // The modifiers the keymap gives; unknown until the owner says (then no
  // chord is marked as missing a key).
  const std::optional<Modifier>& keymapModifiers() const { return keymapModifiers_; }
  void setKeymapModifiers(std::optional<Modifier> modifiers);
  // Every feature id until the owner says otherwise.
  const std::set<FeatureID>& registered() const { return registered_; }
  void setRegistered(std::set<FeatureID> registered);

  // The owner's callbacks; an unset one makes its action do nothing.
  std::function<void(const Mutation&)> onUpdate;
  std::function<void(Permission)> onRequestPermission;
  // What a permission's row says of it in this session (empty: nothing).
  std::function<std::string(Permission)> permissionExplanation;
  std::function<void(bool)> onSetStartsAtLogin;
  std::function<void()> onOpenConfigFile;
  std::function<void()> onShowAbout;

  // Hands `mutation` to onUpdate; never runs it itself.
  void update(Mutation mutation);

  // Reads the field at `path` in `config`; a write hands one mutation storing
  // the value, also when it equals the current one.
  template <class T, class Path>
  Binding<T> bind(Path path) {
    return {[this, path]() -> T { return path(config_); },
            [this, path](T value) { update([path, value](Configuration& c) { path(c) = value; }); }};
  }

  // Whether the zone set at `path` holds `kind`; writing true inserts it, false removes it.
  template <class Path>
  Binding<bool> contains(Path path, ZoneKind kind) {
    return {[this, path, kind] { return path(config_).contains(kind); },
            [this, path, kind](bool on) {
              update([path, kind, on](Configuration& c) {
                if (on) {
                  path(c).insert(kind);
                } else {
                  path(c).remove(kind);
                }
              });
            }};
  }

  // The side of `kind` in the hot key at `path`; a write replaces only its modifiers.
  template <class Path>
  Binding<ModSide> hotkeyModifierSide(Path path, Modifier kind) {
    return {[this, path, kind] { return sideState(static_cast<const HotKey&>(path(config_)).modifiers, kind); },
            [this, path, kind](ModSide side) {
              update([path, kind, side](Configuration& c) {
                HotKey& hotKey = path(c);
                hotKey.modifiers = applying(side, kind, hotKey.modifiers);
              });
            }};
  }
  // The same for the dictation hot key.
  Binding<ModSide> hotkeyModifierSide(Modifier kind);

  // The side of `kind` in the chord at `path`; a write stores a new chord.
  template <class Path>
  Binding<ModSide> chordModifierSide(Path path, Modifier kind) {
    return {[this, path, kind] { return sideState(static_cast<const Chord&>(path(config_)).modifiers, kind); },
            [this, path, kind](ModSide side) {
              update([path, kind, side](Configuration& c) {
                Chord& chord = path(c);
                chord = Chord(applying(side, kind, chord.modifiers));
              });
            }};
  }

  const std::vector<std::string>& visionDenylist() const { return config_.windowSearch.sensitiveBundleDenylist; }
  // Appends the entry trimmed of horizontal space unless it is listed already
  // (exact comparison); a blank entry is ignored without a call.
  void addVisionDenylist(std::string_view entry);
  // Removes every entry exactly equal to `entry` (not trimmed).
  void removeVisionDenylist(std::string entry);

  // Both ends of `text` without spaces, tabs and other space separators; line
  // breaks stay.
  static std::string trimmingHorizontalSpace(std::string_view text);

 signals:
  // Some observable property was assigned.
  void changed();

 private:
  Configuration config_;
  bool startsAtLogin_ = false;
  std::map<FeatureID, std::set<Permission>> missing_;
  std::map<Permission, bool> granted_;
  std::set<FeatureID> registered_;
  std::optional<Modifier> keymapModifiers_;
};

}  // namespace orvane
