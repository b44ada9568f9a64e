/*
 * Renders snapshots into the tray menu and checks what a user would see. Most tests start from
 * baselineSnapshot, change a few fields, call render on a controller, and then read the rows back,
 * either as a text dump or action by action. The expected dump is the baseline text edited by
 * withChanges, so a table case lists just the rows it is about. The keymap and the desktop session
 * are set on the controller rather than in the snapshot, and a render follows each of them before
 * the rows are checked. The last two tests look for words that must not appear in user text.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <functional>
#include <sstream>
#include <vector>

#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneKit/State/AppStateMachine.h"
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"
#include "tests/support/UserTextScan.h"

namespace orvane {
namespace {

using Mode = AppStateMachine::Mode;

// Reaches the wanted mode by feeding a new state machine the events that lead there, instead of
// filling in an AppViewState by hand. The rendered input is therefore one the machine can really
// produce. The configuration goes into the machine and is expected to come back inside the view
// state, where config() edits it.
AppViewState viewState(Mode mode, const Configuration& configuration = Configuration::defaultValue()) {
  AppStateMachine machine(configuration);
  switch (mode) {
    case Mode::uninitialized: break;
    // The flag in Launched decides the branch: false stops at needsPermission, true goes on to
    // starting. The three modes below need true first, because an engine result only follows a
    // start.
    case Mode::needsPermission: machine.reduce(AppStateMachine::Launched{false}); break;
    case Mode::starting: machine.reduce(AppStateMachine::Launched{true}); break;
    case Mode::active:
      machine.reduce(AppStateMachine::Launched{true});
      machine.reduce(AppStateMachine::EngineStartResult{true});
      break;
    case Mode::failedToStart:
      machine.reduce(AppStateMachine::Launched{true});
      machine.reduce(AppStateMachine::EngineStartResult{false});
      break;
    case Mode::permissionRevoked:
      // Revocation is reached from a running engine, so this takes the two steps of the active
      // mode and then withdraws the permission.
      machine.reduce(AppStateMachine::Launched{true});
      machine.reduce(AppStateMachine::EngineStartResult{true});
      machine.reduce(AppStateMachine::PermissionChanged{false});
      break;
  }
  // Catches a change in the state machine that would make a case test another mode than its name
  // says. It is an EXPECT because the ASSERT macros return without a value and so cannot be used
  // in a function that returns one; the view state is handed back even after a mismatch.
  EXPECT_EQ(machine.mode(), mode);
  return machine.viewState();
}

// Builds a new snapshot on each call, so a test may edit its copy freely. The fields are tied to
// kBaseline: the version and the name appear in its About and Quit rows, and the active mode in
// its first row. Change one of them here and the text has to change with it.
MenuBarSnapshot baselineSnapshot() {
  MenuBarSnapshot snapshot;
  snapshot.viewState = viewState(Mode::active);
  snapshot.version = "1.2";
  snapshot.displayName = "Orvane";
  // A feature left out of this set has its submenu row hidden rather than removed, as the case
  // with only the window manager registered shows. With all four present the baseline shows every
  // submenu.
  snapshot.registeredFeatures = {FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch,
                                 FeatureID::agent};
  return snapshot;
}

// The whole tree for the baseline: the engine active, the default
// configuration, every feature registered, nothing known of models.
const std::string kBaseline =
    "● Active | disabled\n"
    " | hidden\n"
    "—\n"
    "Gestures | disabled\n"
    "Move  (Super + Alt) | on\n"
    "Resize  (Super + Hyper) | on\n"
    "Move Chord: Super + Alt\n"
    "Move Chord: Super + Alt › Ctrl | off\n"
    "Move Chord: Super + Alt › Alt | on\n"
    "Move Chord: Super + Alt › Shift | off\n"
    "Move Chord: Super + Alt › Hyper | off\n"
    "Move Chord: Super + Alt › Super | on\n"
    "Resize Chord: Super + Hyper\n"
    "Resize Chord: Super + Hyper › Ctrl | off\n"
    "Resize Chord: Super + Hyper › Alt | off\n"
    "Resize Chord: Super + Hyper › Shift | off\n"
    "Resize Chord: Super + Hyper › Hyper | on\n"
    "Resize Chord: Super + Hyper › Super | on\n"
    "Resize Anchor\n"
    "Resize Anchor › Bottom-Right (pin top-left) | on\n"
    "Resize Anchor › Nearest Corner | off\n"
    "Snapping\n"
    "Snapping › Enabled | on\n"
    "Snapping › —\n"
    "Snapping › Zones | disabled\n"
    "Snapping › Halves (edges) | on\n"
    "Snapping › Quarters (corners) | on\n"
    "Snapping › Maximize (top edge) | on\n"
    "Snapping › Center | on\n"
    "Snapping › Side Size\n"
    "Snapping › Side Size › Half (½) | on\n"
    "Snapping › Side Size › Third (⅓) | off\n"
    "Snapping › Side Size › Quarter (¼) | off\n"
    "—\n"
    "Speech to Text\n"
    "Speech to Text › Enabled | off\n"
    "Speech to Text › Microphone: — | disabled\n"
    "Speech to Text › —\n"
    "Speech to Text › Model | disabled\n"
    "Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | on disabled\n"
    "Speech to Text › Whisper (sherpa-onnx)  —  ⤓ not downloaded | off disabled\n"
    "Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off disabled\n"
    "Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off disabled\n"
    "Speech to Text › Local API | off disabled\n"
    "Speech to Text › Remote API | off disabled\n"
    "Speech to Text › —\n"
    "Speech to Text › Compare speech engines | on disabled\n"
    "Speech to Text › —\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt › Ctrl | on\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt › Alt | on\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt › Shift | off\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt › Hyper | off\n"
    "Speech to Text › Dictation Hotkey: Ctrl + Alt › Super | off\n"
    "Speech to Text › —\n"
    "Speech to Text › Model: — | disabled\n"
    "Window Search\n"
    "Window Search › Enabled | off\n"
    "Window Search › Screen capture: — | disabled\n"
    "Window Search › —\n"
    "Window Search › Describe | disabled\n"
    "Window Search › Off (metadata only) | off disabled\n"
    "Window Search › OCR text | on disabled\n"
    "Window Search › On-device VLM | off disabled\n"
    "Window Search › VLM via local API | off disabled\n"
    "Window Search › VLM via remote API | off disabled\n"
    "Window Search › VLM Model\n"
    "Window Search › VLM Model › Qwen3-VL 4B (llama.cpp GGUF)  —  ⤓ not downloaded | on disabled\n"
    "Window Search › VLM Model › LFM2.5-VL 450M (6-bit) — coming soon | off disabled\n"
    "Window Search › VLM Model › LFM2.5-VL 1.6B (4-bit) — coming soon | off disabled\n"
    "Window Search › VLM Model › LFM2-VL 450M (llama.cpp GGUF) | off disabled\n"
    "Window Search › VLM Model › Qwen3.6 27B (4-bit) — coming soon | off disabled\n"
    "Window Search › VLM Model › Gemma 4 12B (4-bit) — coming soon | off disabled\n"
    "Window Search › VLM Model › Gemma 4 E2B (4-bit) — coming soon | off disabled\n"
    "Window Search › VLM Model › Gemma 4 E4B (4-bit) — coming soon | off disabled\n"
    "Window Search › —\n"
    "Window Search › Search Windows… | disabled\n"
    "Window Search › Search Windows by Voice… | disabled\n"
    "Window Search › —\n"
    "Window Search › VLM: not downloaded | disabled\n"
    "Agent (experimental)\n"
    "Agent (experimental) › Enabled | off\n"
    "Agent (experimental) › Screen capture: — | disabled\n"
    "Agent (experimental) › —\n"
    "Agent (experimental) › Mode: Dry run | disabled\n"
    "Agent (experimental) › Planner: — | disabled\n"
    "Agent (experimental) › —\n"
    "Agent (experimental) › Run Agent Goal… | disabled\n"
    "Agent (experimental) › Show Screen Inventory | disabled\n"
    "Agent (experimental) › Abort (kill-switch) | disabled\n"
    "Settings…\n"
    "—\n"
    "Start at Login | off\n"
    "—\n"
    "Input access: granted ✓ | on disabled\n"
    "—\n"
    " | hidden\n"
    "Settings are not being saved | hidden\n"
    "Open Config File…\n"
    "—\n"
    "About Orvane  —  1.2\n"
    "Quit Orvane | [Ctrl+Q]\n";

// The baseline with some rows changed. Each change names a whole line of the
// baseline (which must occur exactly once) and its new text; renaming a
// submenu row renames the prefix of the rows below it too.
std::string withChanges(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Works on lines without their newline. The text ends in a newline, and getline yields no extra
  // empty line for it, so joining the lines again with "\n" gives back exactly kBaseline when
  // there are no changes.
  std::vector<std::string> lines;
  std::istringstream in(kBaseline);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The pairs apply in order, each to the lines as the earlier pairs left them. After {"Snapping",
  // "Snapping (off)"} the next pair must therefore say "Snapping (off) › Enabled | on", since the
  // old spelling no longer matches anything. Put a submenu's rename before the changes to its
  // rows.
  for (const auto& [before, after] : changes) {
    int found = 0;
    // Goes on after a match so that duplicates are counted. A separator line "—" occurs many times
    // and cannot be named in a change, and a misspelt or outdated line gives 0; both fail the
    // check below. A pair with equal texts changes nothing but still proves that the row exists
    // once.
    for (auto& line : lines) {
      if (line == before) {
        line = after;
        ++found;
      }
    }
    EXPECT_EQ(found, 1) << "not one baseline line: " << before;
    // The title is what stands before the first " | ". A submenu row mostly has no flags, and then
    // find returns npos and substr takes the whole line. For "Speech to Text | hidden" the title
    // stays "Speech to Text", so hiding a submenu leaves the prefixes below it as they were.
    const std::string oldTitle = before.substr(0, before.find(" | "));
    const std::string newTitle = after.substr(0, after.find(" | "));
    for (auto& line : lines) {
      // The separator is part of the prefix, so only rows below this title match, not another row
      // whose title merely begins with the same words. Renaming "Snapping" to "Snapping (off)"
      // turns "Snapping › Side Size › Half (½) | on" into "Snapping (off) › Side Size › Half (½) |
      // on". When the title did not change, the line is rebuilt as it was.
      if (line.starts_with(oldTitle + " › ")) line = newTitle + line.substr(oldTitle.size());
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Compares two dumps line by line, so a failure names the rows that differ.
void expectSameDump(const std::string& actual, const std::string& expected) {
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto a = split(actual);
  const auto e = split(expected);
  // Does not stop the comparison, so the rows are still listed when the counts differ. One extra
  // or lost row shifts those after it; the first row reported is then the one to look at.
  EXPECT_EQ(a.size(), e.size()) << "row count";
  // Ends with the shorter dump, so neither vector is read past its end; the missing tail shows up
  // in the row count alone.
  for (std::size_t i = 0; i < std::min(a.size(), e.size()); ++i) {
    EXPECT_EQ(a[i], e[i]) << "row " << i;
  }
}

// One line of the render table: change edits a new baseline snapshot, and rows are the pairs for
// withChanges that turn the baseline text into the expected dump. activeIcon defaults to false,
// which the cases with the engine not running rely on by leaving it out; a case that stays in the
// active mode has to say true.
struct RenderCase {
  const char* name;
  std::function<void(MenuBarSnapshot&)> change;
  std::vector<std::pair<std::string, std::string>> rows;
  bool activeIcon = false;
};

// Returns a reference into the snapshot, so an assignment through it changes the snapshot itself.
// It is valid as long as that snapshot lives and its view state is not replaced by one whose
// settings were meant to be kept: assigning viewState afterwards overwrites earlier edits.
Configuration& config(MenuBarSnapshot& s) { return s.viewState.configuration; }

// Checks the full dump for each case, not just the changed rows, so a field that also disturbs an
// unrelated row fails here. Each case also checks the tray icon and repeats the render.
TEST(MenuBarRender, RendersTheWholeTreeFromTheSnapshot) {
  // Qt widgets need an application object before the first one is built. ASSERT leaves the test at
  // once if there is none, before a controller creates its menu.
  ASSERT_TRUE(test::menuTestApplication());
  const std::vector<RenderCase> cases = {
      {"baseline: active, Orvane 1.2", [](MenuBarSnapshot&) {}, {}, true},
      {"uninitialized",
       [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::uninitialized); },
       {{"● Active | disabled", "… | disabled"},
        {"Input access: granted ✓ | on disabled", "Input access: grant… | off"}}},
      {"needs permission",
       [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::needsPermission); },
       {{"● Active | disabled", "⚠ Needs input access | disabled"},
        {"Input access: granted ✓ | on disabled", "Input access: grant… | off"}}},
      {"starting",
       [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::starting); },
       {{"● Active | disabled", "● Starting… | disabled"}}},
      {"failed to start",
       [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::failedToStart); },
       {{"● Active | disabled", "⚠ Couldn’t start (tap unavailable) | disabled"}}},
      {"permission revoked",
       [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::permissionRevoked); },
       {{"● Active | disabled", "⚠ Permission revoked — re-grant to resume | disabled"},
        {"Input access: granted ✓ | on disabled", "Input access: grant… | off"}}},
      {"snapping off keeps the ticks",
       [](MenuBarSnapshot& s) { config(s).snap.enabled = false; },
       {{"Snapping", "Snapping (off)"},
        {"Snapping (off) › Enabled | on", "Snapping (off) › Enabled | off"},
        {"Snapping (off) › Halves (edges) | on", "Snapping (off) › Halves (edges) | on disabled"},
        {"Snapping (off) › Quarters (corners) | on", "Snapping (off) › Quarters (corners) | on disabled"},
        {"Snapping (off) › Maximize (top edge) | on", "Snapping (off) › Maximize (top edge) | on disabled"},
        {"Snapping (off) › Center | on", "Snapping (off) › Center | on disabled"},
        {"Snapping (off) › Side Size › Half (½) | on", "Snapping (off) › Side Size › Half (½) | on disabled"},
        {"Snapping (off) › Side Size › Third (⅓) | off", "Snapping (off) › Side Size › Third (⅓) | off disabled"},
        {"Snapping (off) › Side Size › Quarter (¼) | off",
         "Snapping (off) › Side Size › Quarter (¼) | off disabled"}},
      true},
      {"chords, anchor and zones",
       [](MenuBarSnapshot& s) {
         // The chord decides both the title and the ticks. The default ticks Alt and Super; with
         // control and option the title reads "Ctrl + Alt", the Ctrl row gains its tick, Super
         // loses it, and Alt is not listed because it stays on.
         config(s).moveChord = Chord(Modifier::control | Modifier::option);
         // A modifier with its left bit is drawn with its side, "Left Hyper", while the tick stays
         // on the one Hyper row. Only the Super row below it changes, from on to off.
         config(s).resizeChord = Chord(Modifier::command | Modifier::leftCommand);
         // Turning the gesture off clears its tick and nothing else: the row stays enabled, and
         // its chord submenu can still be used.
         config(s).moveEnabled = false;
         config(s).resizeAnchor = Anchor::nearestCorner;
         // Zones are separate ticks, so removing one leaves the other three on. The side size
         // below is a choice of one: setting a third also takes the tick from a half.
         config(s).snap.zones.remove(ZoneKind::center);
         config(s).snap.sideFraction = SideFraction::third;
       },
       {{"Move  (Super + Alt) | on", "Move  (Ctrl + Alt) | off"},
        {"Resize  (Super + Hyper) | on", "Resize  (Left Hyper) | on"},
        {"Move Chord: Super + Alt", "Move Chord: Ctrl + Alt"},
        {"Move Chord: Ctrl + Alt › Ctrl | off", "Move Chord: Ctrl + Alt › Ctrl | on"},
        {"Move Chord: Ctrl + Alt › Super | on", "Move Chord: Ctrl + Alt › Super | off"},
        {"Resize Chord: Super + Hyper", "Resize Chord: Left Hyper"},
        {"Resize Chord: Left Hyper › Super | on", "Resize Chord: Left Hyper › Super | off"},
        {"Resize Anchor › Bottom-Right (pin top-left) | on", "Resize Anchor › Bottom-Right (pin top-left) | off"},
        {"Resize Anchor › Nearest Corner | off", "Resize Anchor › Nearest Corner | on"},
        {"Snapping › Center | on", "Snapping › Center | off"},
        {"Snapping › Side Size › Half (½) | on", "Snapping › Side Size › Half (½) | off"},
        {"Snapping › Side Size › Third (⅓) | off", "Snapping › Side Size › Third (⅓) | on"}},
       true},
      {"settings that are not being saved",
       [](MenuBarSnapshot& s) { s.settingsNotSaved = true; },
       {{"Settings are not being saved | hidden", "Settings are not being saved | disabled"}},
       true},
      {"hyper mode on with two engines on disk",
       [](MenuBarSnapshot& s) {
         // Enabling the feature drops the disabled flag from the engine, API and comparison rows.
         // It also changes the microphone row from "—" to granted, because no permission is listed
         // as missing for it.
         config(s).speechToText.enabled = true;
         // The baseline already shows the comparison ticked; stating it here keeps the case
         // independent of that default. While it is on, the ticks go to the engines on disk, so
         // two rows are ticked at once. With none on disk the baseline ticks just the first
         // engine.
         config(s).speechToText.hyperMode = true;
         // Being in this set is enough for a row to read "✓ ready"; no per-engine status is given
         // here. The two engines outside it stay "not downloaded" and unticked, but become
         // clickable.
         s.sttDownloadedBackends = {SpeechBackend::appleSpeechAnalyzer, SpeechBackend::whisperKit};
         // This status belongs to the feature as a whole and feeds the "Model:" row at the end of
         // the submenu, not the engine rows.
         s.modelStatuses.insert_or_assign(FeatureID::speechToText, ModelStatus::ready());
       },
       {{"Speech to Text › Enabled | off", "Speech to Text › Enabled | on"},
        {"Speech to Text › Microphone: — | disabled", "Speech to Text › Microphone: granted ✓ | disabled"},
        {"Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | on disabled",
         "Speech to Text › Moonshine (on-device)  —  ✓ ready | on"},
        {"Speech to Text › Whisper (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Whisper (sherpa-onnx)  —  ✓ ready | on"},
        {"Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off"},
        {"Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off"},
        {"Speech to Text › Local API | off disabled", "Speech to Text › Local API | off"},
        {"Speech to Text › Remote API | off disabled", "Speech to Text › Remote API | off"},
        {"Speech to Text › Compare speech engines | on disabled",
         "Speech to Text › Compare speech engines | on"},
        {"Speech to Text › Model: — | disabled", "Speech to Text › Model: ready | disabled"}},
       true},
      {"an engine downloading at 0.426",
       [](MenuBarSnapshot& s) {
         config(s).speechToText.enabled = true;
         // With the comparison off, the tick follows the chosen backend alone: it moves from the
         // first engine to whisperKit, although that one is still downloading.
         config(s).speechToText.hyperMode = false;
         config(s).speechToText.backend = SpeechBackend::whisperKit;
         // The fraction is shown as a rounded percentage: 0.426 is 42.6 percent and reads 43%.
         // Cutting off the decimals would give 42%.
         s.sttEngineStatuses.insert_or_assign(SpeechBackend::whisperKit, ModelStatus::downloading(0.426));
         // The reason given to failed() appears in brackets in the engine's row. The row stays
         // enabled, and the failure of one engine does not affect the status of the others.
         s.sttEngineStatuses.insert_or_assign(SpeechBackend::fluidAudio, ModelStatus::failed("disk full"));
         // The engine row and the "Model:" row take their status from two different maps. Both
         // must be set for both to show 43%.
         s.modelStatuses.insert_or_assign(FeatureID::speechToText, ModelStatus::downloading(0.426));
         // A missing permission turns the microphone row into a warning without the disabled flag,
         // so it can be clicked, unlike the plain "granted ✓" text.
         s.missingPermissions[FeatureID::speechToText] = {Permission::microphone};
       },
       {{"Speech to Text › Enabled | off", "Speech to Text › Enabled | on"},
        {"Speech to Text › Microphone: — | disabled", "Speech to Text › ⚠ Microphone: not available…"},
        {"Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | on disabled",
         "Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | off"},
        {"Speech to Text › Whisper (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Whisper (sherpa-onnx)  —  ↻ downloading 43% | on"},
        {"Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Parakeet (sherpa-onnx)  —  ⚠ failed (disk full) | off"},
        {"Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off"},
        {"Speech to Text › Local API | off disabled", "Speech to Text › Local API | off"},
        {"Speech to Text › Remote API | off disabled", "Speech to Text › Remote API | off"},
        {"Speech to Text › Compare speech engines | on disabled",
         "Speech to Text › Compare speech engines | off"},
        {"Speech to Text › Model: — | disabled", "Speech to Text › Model: downloading 43% | disabled"}},
       true},
      {"an engine downloading at 0.005",
       [](MenuBarSnapshot& s) {
         // Speech to text stays off in this case, so the rows keep their disabled flag; progress
         // is drawn all the same. The three pairs with equal texts state that the other engines do
         // not change.
         config(s).speechToText.hyperMode = false;
         // The low end of the rounding: 0.005 is half a percent and reads 1%, not 0%.
         s.sttEngineStatuses.insert_or_assign(SpeechBackend::nemotron, ModelStatus::downloading(0.005));
       },
       {{"Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | on disabled",
         "Speech to Text › Moonshine (on-device)  —  ⤓ not downloaded | on disabled"},
        {"Speech to Text › Whisper (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Whisper (sherpa-onnx)  —  ⤓ not downloaded | off disabled"},
        {"Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Parakeet (sherpa-onnx)  —  ⤓ not downloaded | off disabled"},
        {"Speech to Text › Nemotron (sherpa-onnx)  —  ⤓ not downloaded | off disabled",
         "Speech to Text › Nemotron (sherpa-onnx)  —  ↻ downloading 1% | off disabled"},
        {"Speech to Text › Compare speech engines | on disabled",
         "Speech to Text › Compare speech engines | off disabled"}},
       true},
      {"agent on without Screen Recording",
       [](MenuBarSnapshot& s) {
         config(s).agent.enabled = true;
         s.missingPermissions[FeatureID::agent] = {Permission::screenRecording};
         // Gated means switched on but held back by a permission. Running a goal and showing the
         // inventory therefore stay disabled and are not in the list of changes, while the abort
         // row is already enabled.
         s.featureRunStates[FeatureID::agent] = FeatureRunState::gated({Permission::screenRecording});
       },
       {{"Agent (experimental) › Enabled | off", "Agent (experimental) › Enabled | on"},
        {"Agent (experimental) › Screen capture: — | disabled", "Agent (experimental) › ⚠ Screen capture: not available…"},
        {"Agent (experimental) › Abort (kill-switch) | disabled", "Agent (experimental) › Abort (kill-switch)"}},
       true},
      {"agent running with Screen Recording",
       [](MenuBarSnapshot& s) {
         config(s).agent.enabled = true;
         config(s).agent.policy.mode = ExecutionMode::confirmEach;
         // Compared with the gated case, the running state also enables the two action rows, and
         // the capture row reads granted because no missing permission is listed.
         s.featureRunStates[FeatureID::agent] = FeatureRunState::running();
         // A known status replaces the "—" of the planner row. Window search differs here: its
         // last row reads "not downloaded" even when the snapshot holds no status.
         s.modelStatuses.insert_or_assign(FeatureID::agent, ModelStatus::notDownloaded());
       },
       {{"Agent (experimental) › Enabled | off", "Agent (experimental) › Enabled | on"},
        {"Agent (experimental) › Screen capture: — | disabled",
         "Agent (experimental) › Screen capture: granted ✓ | disabled"},
        {"Agent (experimental) › Mode: Dry run | disabled", "Agent (experimental) › Mode: Confirm each action | disabled"},
        {"Agent (experimental) › Planner: — | disabled",
         "Agent (experimental) › Planner: not downloaded | disabled"},
        {"Agent (experimental) › Run Agent Goal… | disabled", "Agent (experimental) › Run Agent Goal…"},
        {"Agent (experimental) › Show Screen Inventory | disabled", "Agent (experimental) › Show Screen Inventory"},
        {"Agent (experimental) › Abort (kill-switch) | disabled", "Agent (experimental) › Abort (kill-switch)"}},
       true},
      {"agent planner on an endpoint",
       [](MenuBarSnapshot& s) {
         // With an endpoint as planner the row shows the model's name and the kind of endpoint
         // instead of a download status. The agent itself stays off, so no other row changes.
         config(s).agent.vlmPlanner.backend = PlannerBackend::localAPI;
         config(s).agent.vlmPlanner.api.model = "qwen2.5-vl-7b";
         // The on-device model's status speaks for no endpoint.
         s.modelStatuses.insert_or_assign(FeatureID::agent, ModelStatus::notDownloaded());
       },
       {{"Agent (experimental) › Planner: — | disabled",
         "Agent (experimental) › Planner: qwen2.5-vl-7b (Local API) | disabled"}},
       true},
      {"window search on the on-device model",
       [](MenuBarSnapshot& s) {
         config(s).windowSearch.enabled = true;
         // The description choice is a single tick: it leaves "OCR text", the default, and goes to
         // the on-device row.
         config(s).windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
         s.featureRunStates[FeatureID::windowSearch] = FeatureRunState::running();
         // Without a fraction there is no number to show, so the text is "downloading…" rather
         // than a percentage. This one status appears in two places, the chosen model's row and
         // the last row of the submenu.
         s.modelStatuses.insert_or_assign(FeatureID::windowSearch, ModelStatus::downloading());
       },
       {{"Window Search › Enabled | off", "Window Search › Enabled | on"},
        {"Window Search › Screen capture: — | disabled", "Window Search › Screen capture: granted ✓ | disabled"},
        {"Window Search › Off (metadata only) | off disabled", "Window Search › Off (metadata only) | off"},
        {"Window Search › OCR text | on disabled", "Window Search › OCR text | off"},
        {"Window Search › On-device VLM | off disabled", "Window Search › On-device VLM | on"},
        {"Window Search › VLM via local API | off disabled", "Window Search › VLM via local API | off"},
        {"Window Search › VLM via remote API | off disabled", "Window Search › VLM via remote API | off"},
        {"Window Search › VLM Model › Qwen3-VL 4B (llama.cpp GGUF)  —  ⤓ not downloaded | on disabled",
         "Window Search › VLM Model › Qwen3-VL 4B (llama.cpp GGUF)  —  ↻ downloading… | on"},
        // Rows without a build here stay marked and disabled.
        {"Window Search › VLM Model › LFM2-VL 450M (llama.cpp GGUF) | off disabled",
         "Window Search › VLM Model › LFM2-VL 450M (llama.cpp GGUF) | off"},
        {"Window Search › Search Windows… | disabled", "Window Search › Search Windows…"},
        {"Window Search › Search Windows by Voice… | disabled", "Window Search › Search Windows by Voice…"},
        {"Window Search › VLM: not downloaded | disabled", "Window Search › VLM: downloading… | disabled"}},
       true},
      {"only the window manager registered",
       [](MenuBarSnapshot& s) { s.registeredFeatures = {FeatureID::windowManager}; },
       {{"Speech to Text", "Speech to Text | hidden"},
        {"Window Search", "Window Search | hidden"},
        {"Agent (experimental)", "Agent (experimental) | hidden"}},
       true},
      {"start at login, another name and version",
       [](MenuBarSnapshot& s) {
         s.startsAtLogin = true;
         // The name goes into both the About and the Quit row, the version into About alone. The
         // tray icon's tooltip does not follow it: the loop below expects "orvane" for this case
         // too.
         s.displayName = "Orvane STT";
         s.version = "dev";
       },
       {{"Start at Login | off", "Start at Login | on"},
        {"About Orvane  —  1.2", "About Orvane STT  —  dev"},
        {"Quit Orvane | [Ctrl+Q]", "Quit Orvane STT | [Ctrl+Q]"}},
       true},
  };
  // A new snapshot and a new controller for each case keep the cases independent of their order.
  // What one render leaves behind for the next is tested separately below.
  for (const auto& c : cases) {
    // Adds the case's name to each failure in this pass, including those reported inside
    // withChanges and expectSameDump, which do not know the case.
    SCOPED_TRACE(c.name);
    MenuBarSnapshot snapshot = baselineSnapshot();
    c.change(snapshot);
    MenuBarController controller;
    controller.render(snapshot);
    const std::string first = test::dumpMenu(*controller.menu());
    expectSameDump(first, withChanges(c.rows));
    EXPECT_EQ(controller.showsActiveIcon(), c.activeIcon);
    EXPECT_EQ(controller.statusItem()->toolTip(), "orvane");
    EXPECT_FALSE(controller.statusItem()->icon().isNull());
    // Rendering the same snapshot again must give the same dump. A render that appended rows or
    // toggled a tick instead of setting it would pass the first comparison and fail here.
    controller.render(snapshot);
    EXPECT_EQ(test::dumpMenu(*controller.menu()), first) << "a second render changed the menu";
  }
}

// A settings file that could not be used in full: one short row, the whole
// account in its tooltip, gone once the snapshot has none.
TEST(MenuBarRender, TheSettingsFileNoticeIsAShortRowWithItsDetailsInTheTooltip) {
  ASSERT_TRUE(test::menuTestApplication());
  MenuBarController controller;
  MenuBarSnapshot snapshot = baselineSnapshot();
  snapshot.configurationNotice = "Some settings in config.json were not used";
  snapshot.configurationNoticeDetail = "Orvane could not use these values of /home/u/.config/orvane/config.json…";
  controller.render(snapshot);
  // Finds the row by the notice's current text, read through the reference to snapshot, and looks
  // at the top level of the menu only. Use it while the notice is set: once cleared, the search
  // would be for an empty text, which untitled rows also have.
  auto find = [&]() -> QAction* {
    for (QAction* action : controller.menu()->actions()) {
      if (action->text() == QString::fromStdString(snapshot.configurationNotice)) return action;
    }
    return nullptr;
  };
  QAction* row = find();
  // Has to be an ASSERT, since the checks below go through the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisible());
  EXPECT_FALSE(row->isEnabled());
  EXPECT_EQ(row->toolTip().toStdString(), snapshot.configurationNoticeDetail);
  // QMenu does not show the tooltips of its actions unless this property is on, so the detail
  // would be set but not seen without it.
  EXPECT_TRUE(controller.menu()->toolTipsVisible());

  // Clears both fields and renders with the same controller. The comparison with the unchanged
  // baseline shows that neither the text nor the visible row stays behind.
  snapshot.configurationNotice.clear();
  snapshot.configurationNoticeDetail.clear();
  controller.render(snapshot);
  expectSameDump(test::dumpMenu(*controller.menu()), withChanges({}));
}

// Renders a snapshot far from the baseline and then the baseline on the same controller. Titles,
// ticks, enabled flags and hidden rows that the first render set must all be set back by the
// second, so a render that only writes what is "on" fails here.
TEST(MenuBarRender, NothingOfAnEarlierRenderSurvives) {
  ASSERT_TRUE(test::menuTestApplication());
  MenuBarController controller;
  MenuBarSnapshot busy = baselineSnapshot();
  busy.viewState = viewState(Mode::needsPermission);
  config(busy).snap.enabled = false;
  config(busy).speechToText.enabled = true;
  config(busy).agent.enabled = true;
  busy.sttEngineStatuses.insert_or_assign(SpeechBackend::whisperKit, ModelStatus::downloading(0.5));
  // Hides three submenus whose rows were changed above, so the second render has to show them
  // again and also correct their contents.
  busy.registeredFeatures = {FeatureID::windowManager};
  busy.startsAtLogin = true;
  controller.render(busy);
  controller.render(baselineSnapshot());
  expectSameDump(test::dumpMenu(*controller.menu()), kBaseline);
  // The first render was in needsPermission, which shows the inactive icon; this checks that the
  // icon is updated along with the rows.
  EXPECT_TRUE(controller.showsActiveIcon());
}

TEST(MenuBarRender, AGestureRowSaysWhenTheKeymapLacksAKeyOfItsChord) {
  ASSERT_TRUE(test::menuTestApplication());
  // A keymap with two gaps the test needs: no command bit at all, so the Hyper of the default
  // resize chord is missing, and option with its left side but not its right, so a chord asking
  // for Right Alt cannot be met.
  const Modifier pcKeymap = Modifier::fn | Modifier::option | Modifier::leftOption | Modifier::control |
                            Modifier::leftControl | Modifier::rightControl | Modifier::shift | Modifier::leftShift;
  // Each gesture row's title, and its tooltip when it has one.
  auto titles = [](const MenuBarController& controller) {
    std::vector<std::string> found;
    for (QAction* action : controller.menu()->actions()) {
      const std::string text = action->text().toStdString();
      // The two spaces and the bracket pick out the gesture rows; "Move Chord: …" and "Resize
      // Anchor" do not match.
      if (!text.starts_with("Move  (") && !text.starts_with("Resize  (")) continue;
      found.push_back(text);
      // When a QAction has no tooltip of its own, Qt derives one from its text. An equal tooltip
      // thus says nothing new and is left out.
      if (action->toolTip() != action->text()) found.push_back("  tip: " + action->toolTip().toStdString());
    }
    return found;
  };
  MenuBarController controller;
  MenuBarSnapshot snapshot = baselineSnapshot();
  controller.setKeymapModifiers(pcKeymap);
  controller.render(snapshot);
  EXPECT_EQ(titles(controller),
            (std::vector<std::string>{
                "Move  (Super + Alt)", "Resize  (Super + Hyper \u26A0)",
                "  tip: Super + Hyper: this keyboard has no Hyper key — choose a chord in Settings → Gestures"}));

  // A side the keymap lacks counts as missing too.
  config(snapshot).moveChord = Chord(Modifier::option | Modifier::rightOption);
  controller.render(snapshot);
  // Index 0 is the move row and index 1 its tooltip, which is now present. The resize row, still
  // flagged, has moved further down the list.
  EXPECT_EQ(titles(controller).at(0), "Move  (Right Alt \u26A0)");
  EXPECT_EQ(titles(controller).at(1),
            "  tip: Right Alt: this keyboard has no Right Alt key — choose a chord in Settings → Gestures");

  // Once the keymap has a Hyper key, or while it is unknown, no note.
  controller.setKeymapModifiers(pcKeymap | Modifier::rightOption | Modifier::command | Modifier::leftCommand);
  controller.render(baselineSnapshot());
  EXPECT_EQ(titles(controller), (std::vector<std::string>{"Move  (Super + Alt)", "Resize  (Super + Hyper)"}));
  // An empty optional means the keymap is not known, which must not be read as a keymap without
  // keys. The Hyper chord gets no note here although nothing says the key exists.
  controller.setKeymapModifiers(std::nullopt);
  // Puts back the default move chord in this snapshot, replacing the Right Alt one from above, so
  // both titles have their baseline text.
  config(snapshot).moveChord = Chord(Modifier::fn | Modifier::option);
  controller.render(snapshot);
  EXPECT_EQ(titles(controller), (std::vector<std::string>{"Move  (Super + Alt)", "Resize  (Super + Hyper)"}));
}

// In a Wayland session the input-access row says how the chords reach Orvane,
// or that they are off, and cannot be clicked to ask for a grant that cannot come.
TEST(MenuBarRender, TheInputAccessRowFollowsTheDesktopSession) {
  ASSERT_TRUE(test::menuTestApplication());
  // Finds the row under either of its two wordings and returns its text with its enabled flag. If
  // neither is there, the empty text matches none of the expected pairs, so a lost row fails the
  // comparison.
  auto accessRow = [](const MenuBarController& controller) -> std::pair<std::string, bool> {
    for (QAction* action : controller.menu()->actions()) {
      const std::string text = action->text().toStdString();
      if (text.starts_with("Input access") || text.starts_with("Window chords")) return {text, action->isEnabled()};
    }
    return {"", false};
  };
  MenuBarController controller;
  // No desktop session has been set yet, so this is the plain wording. The row is disabled because
  // there is nothing left to ask for.
  controller.render(baselineSnapshot());
  EXPECT_EQ(accessRow(controller), std::make_pair(std::string("Input access: granted \u2713"), false));

  controller.setDesktopSession({DesktopSession::Kind::sway, "sway"});
  controller.render(baselineSnapshot());
  EXPECT_EQ(accessRow(controller), std::make_pair(std::string("Window chords: through sway \u2713"), false));
  // Not granted yet (sway's socket did not answer): the row still asks.
  MenuBarSnapshot waiting = baselineSnapshot();
  // The session stays sway and only the mode changes, so the wording depends on both: "through
  // sway" is shown once access is granted, and until then the row is the enabled request.
  waiting.viewState = viewState(Mode::needsPermission);
  controller.render(waiting);
  EXPECT_EQ(accessRow(controller), std::make_pair(std::string("Input access: grant\u2026"), true));

  // The text follows the kind, not the name passed along: the session is called "KDE Plasma", and
  // the row says KWin.
  controller.setDesktopSession({DesktopSession::Kind::kwin, "KDE Plasma"});
  controller.render(baselineSnapshot());
  EXPECT_EQ(accessRow(controller), std::make_pair(std::string("Window chords: through KWin \u2713"), false));

  controller.setDesktopSession({DesktopSession::Kind::waylandUnsupported, "Wayfire"});
  // Renders the same waiting snapshot that gave an enabled row under sway. Here the session
  // outweighs the mode: the row is disabled and names the desktop, since no grant would make the
  // chords work.
  controller.render(waiting);
  EXPECT_EQ(accessRow(controller), std::make_pair(std::string("Window chords: off (no backend for Wayfire yet)"), false));
}

TEST(MenuBarRender, LongNotesKeepTheMenuNarrowAndGoWholeIntoTheTooltip) {
  ASSERT_TRUE(test::menuTestApplication());
  // One text far too long for a row, used below in the notice, an engine's status and two feature
  // statuses, so the width limit is tried in several menus.
  const std::string damaged =
      "Whisper could not load its model: the model set in /home/someone/.local/share/orvane/models/"
      "models--orvane--whisper is damaged: base-encoder.int8.onnx is not a complete ONNX model (cut short)";
  MenuBarController controller;
  MenuBarSnapshot snapshot = baselineSnapshot();
  snapshot.modelNotice = "Dictation switched to Moonshine: " + damaged;
  config(snapshot).speechToText.enabled = true;
  config(snapshot).speechToText.backend = SpeechBackend::whisperKit;
  snapshot.sttEngineStatuses.insert_or_assign(SpeechBackend::whisperKit, ModelStatus::failed(damaged));
  snapshot.modelStatuses.insert_or_assign(FeatureID::speechToText, ModelStatus::failed(damaged));
  snapshot.modelStatuses.insert_or_assign(FeatureID::agent, ModelStatus::failed(damaged));
  snapshot.displayName = "Orvane";
  // Ten characters and forty more make a version of fifty, which tests the About row against the
  // same limit.
  snapshot.version = "1.2.3-dev+" + std::string(40, 'f');
  // This keymap has neither command nor control, so the default resize chord also carries its
  // warning while the widths are measured.
  controller.setKeymapModifiers(Modifier::fn | Modifier::option | Modifier::leftOption);
  controller.render(snapshot);

  // The widest any of the menus opens, each row title as drawn.
  std::function<void(QMenu*)> check = [&](QMenu* menu) {
    // Applies the style and font before measuring. A menu that has not been shown may not be
    // polished yet, and its size hint could then differ from the one it opens with.
    menu->ensurePolished();
    // The limit of 420 pixels holds for each menu on its own. A failure does not stop the walk,
    // and the menu's title tells which one is too wide.
    EXPECT_LE(menu->sizeHint().width(), 420) << menu->title().toStdString();
    for (QAction* action : menu->actions()) {
      if (action->menu()) check(action->menu());
    }
  };
  check(controller.menu());
  // The notice row is cut, and its whole text is the tooltip.
  const QAction* notice = nullptr;
  for (QAction* action : controller.menu()->actions()) {
    // Searches for the start of the notice, since the row holds a shortened text and cannot be
    // found by the whole one.
    if (action->text().startsWith("Dictation switched")) notice = action;
  }
  ASSERT_TRUE(notice);
  // The ellipsis at the end shows that the row was cut, and the tooltip must still equal the full
  // notice, so nothing is lost to the reader.
  EXPECT_TRUE(notice->text().endsWith(QChar(0x2026))) << notice->text().toStdString();
  EXPECT_EQ(notice->toolTip().toStdString(), snapshot.modelNotice);
  EXPECT_TRUE(controller.menu()->toolTipsVisible());

  // In a race the tick says which engines race; the race note is the tooltip's.
  config(snapshot).speechToText.hyperMode = true;
  controller.render(snapshot);
  const QAction* parakeet = nullptr;
  // Searches the whole object tree, because the engine rows are in a submenu and the menu's own
  // action list would not contain them.
  for (QAction* action : controller.menu()->findChildren<QAction*>()) {
    // The row is recognised by the backend id stored as its data; its title changes with the
    // status.
    if (action->data() == QStringLiteral("fluidAudio")) parakeet = action;
  }
  ASSERT_TRUE(parakeet);
  // This engine has no status and is not on disk, so the title ends at "not downloaded". The same
  // text plus the hint "download to race" is expected in the tooltip, which keeps the row short.
  EXPECT_EQ(parakeet->text().toStdString(), "Parakeet (sherpa-onnx)  \u2014  \u2913 not downloaded");
  EXPECT_EQ(parakeet->toolTip().toStdString(),
            "Parakeet (sherpa-onnx)  \u2014  \u2913 not downloaded  \u00B7 download to race");
}

// The rows exist as soon as the controller does, but their texts come from render. Until then the
// titles checked here are empty, the status row is disabled and the icon is the inactive one.
TEST(MenuBarRender, RowsBeforeTheFirstRenderHaveNoTitle) {
  ASSERT_TRUE(test::menuTestApplication());
  MenuBarController controller;
  const auto actions = controller.menu()->actions();
  // Comes before front() and back(), which are undefined on an empty list.
  ASSERT_FALSE(actions.empty());
  EXPECT_TRUE(actions.front()->text().isEmpty());
  EXPECT_FALSE(actions.front()->isEnabled());
  EXPECT_TRUE(actions.back()->text().isEmpty());  // Quit
  EXPECT_FALSE(controller.showsActiveIcon());
}

// Every text of a menu and its submenus a person can read: titles, rows and
// their tool tips.
void collectTexts(const QMenu& menu, std::vector<std::string>& texts) {
  // A submenu's title is read here and again as the text of the action that opens it; the repeat
  // does no harm to a search. Hidden rows are collected too, since visibility is not checked.
  texts.push_back(menu.title().toStdString());
  for (QAction* action : menu.actions()) {
    texts.push_back(action->text().toStdString());
    texts.push_back(action->toolTip().toStdString());
    if (action->menu()) collectTexts(*action->menu(), texts);
  }
}

// Tests the scanner itself, with texts that must be caught and texts that must pass. Without it, a
// scanner that finds nothing would let the menu test below succeed for any text.
TEST(MenuBarText, TheScanFindsEachKindOfForbiddenWord) {
  // hits is compared as a whole vector, so the order counts as well. For the globe text it is
  // symbol, "Globe", "Fn", although "Fn" comes first in the text. An empty list means the text
  // must pass.
  struct Case {
    const char* text;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {"Move  (\u2325fn)", {"\u2325", "fn"}},
      {"Resize Chord: L\u2318", {"\u2318"}},
      {"\U0001F310  Fn / Globe", {"\U0001F310", "Globe", "Fn"}},
      {"\u2325  Option", {"\u2325", "Option"}},
      {"Qwen3-VL 4B (6-bit MLX)", {"MLX"}},
      {"on-device (CoreML)", {"CoreML"}},
      {"Mode: dryRun", {"dryRun"}},
      {"Screen Recording: granted", {"Screen Recording"}},
      {"windows on other Spaces", {"Spaces"}},
      // Whole words only, and the voice-command feature's own words pass.
      {"Command words", {}},
      {"command focus Firefox", {}},
      {"Options…", {}},
      {"Super + Alt", {}},
      {"Move Chord: Super + Left Hyper", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(test::forbiddenUserWords(c.text), c.hits) << c.text;
}

// Scans what the menu shows in states chosen to bring out texts the baseline does not have:
// warnings, chords with sides, a download and other agent modes.
TEST(MenuBarText, NoMacWordsInTheOpenTrayMenu) {
  ASSERT_TRUE(test::menuTestApplication());
  struct Case {
    const char* name;
    std::function<void(MenuBarSnapshot&)> change;
  };
  const std::vector<Case> cases = {
      {"baseline", [](MenuBarSnapshot&) {}},
      {"needs permission", [](MenuBarSnapshot& s) { s.viewState = viewState(Mode::needsPermission); }},
      {"every feature on, chords with sides, confirm each",
       [](MenuBarSnapshot& s) {
         Configuration& c = config(s);
         // Only one of the two modifiers has a side bit, so the title mixes a key with a side and
         // one without. The resize chord does the same with the right side.
         c.moveChord = Chord(Modifier::option | Modifier::leftOption | Modifier::control);
         c.resizeChord = Chord(Modifier::command | Modifier::rightCommand | Modifier::shift);
         c.speechToText.enabled = true;
         // A hotkey of the fn modifier alone. "fn" is itself a word the scan reports, so the row
         // has to show the key under its user-facing name.
         c.speechToText.hotkey = HotKey{std::nullopt, Modifier::fn};
         c.windowSearch.enabled = true;
         c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
         c.agent.enabled = true;
         c.agent.policy.mode = ExecutionMode::confirmEach;
         // "Screen Recording" is also reported by the scan, and a missing permission is where such
         // a name could slip in; the warning rows speak of screen capture instead.
         s.missingPermissions[FeatureID::agent] = {Permission::screenRecording};
         s.missingPermissions[FeatureID::windowSearch] = {Permission::screenRecording};
         s.sttEngineStatuses.insert_or_assign(SpeechBackend::whisperKit, ModelStatus::downloading(0.5));
         s.modelStatuses.insert_or_assign(FeatureID::windowSearch, ModelStatus::ready());
       }},
      {"benign actions run",
       [](MenuBarSnapshot& s) {
         config(s).agent.enabled = true;
         // An agent mode that the other cases do not set, so that its row text is scanned as well.
         // An enum name such as "dryRun" counts as a hit.
         config(s).agent.policy.mode = ExecutionMode::autoExecuteBenign;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuBarController controller;
    MenuBarSnapshot snapshot = baselineSnapshot();
    c.change(snapshot);
    controller.render(snapshot);
    // Read as a person sees it: open on the display.
    controller.menu()->popup(QPoint(40, 40));
    // Leaves the whole test when the menu does not open, so the remaining cases are not run
    // either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.menu()->isVisible(); }, 10000)) << "the menu did not open";
    // Starts the list with the tray icon's tooltip, which is user text too but not part of the
    // menu.
    std::vector<std::string> texts{controller.statusItem()->toolTip().toStdString()};
    collectTexts(*controller.menu(), texts);
    // The texts are copies by now, so the menu can be closed before the checks, and a failing one
    // does not leave it open for the next case.
    controller.menu()->hide();
    for (const std::string& text : texts) {
      const std::vector<std::string> hits = test::forbiddenUserWords(text);
      // The message is evaluated only when the check fails, that is when hits is not empty, so
      // front() is not called on an empty vector.
      EXPECT_TRUE(hits.empty()) << "\"" << text << "\" has " << hits.front();
    }
  }
}

}  // namespace
}  // namespace orvane
