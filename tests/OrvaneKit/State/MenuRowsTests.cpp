/*
 * Checks the functions that turn engine, permission and model state into menu rows. Each test
 * walks a table of inputs and compares the whole resulting row, flags and text together. The
 * speech rows cover the normal mode and a race mode in which several engines can be marked at
 * once. The permission and model rows cover when a row can be used and when a status is added to
 * its title.
 */
#include "OrvaneKit/State/MenuRows.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using B = SpeechBackend;

// One call of SttMenuRoster::row and its result. The expected values are, in order, the check
// mark, whether the row is enabled, whether the engine races, and the text after the title.
struct SttCase {
  const char* name;
  B backend;
  bool hyper;
  bool sttEnabled;
  B selected;
  bool downloaded;
  // With no note, a local engine shows its ready or not downloaded text, and a note takes the
  // place of that text. An endpoint engine has no such text: the chosen remote API in race mode
  // shows only the racing mark.
  std::optional<std::string> note;
  SttRosterRowState expected;
};

TEST(SttMenuRosterTest, Rows) {
  // Outside race mode the check follows the selection; inside it, the check follows racing.
  // Example: fluidAudio is downloaded while whisperKit is selected and dictation is off, so it is
  // checked and racing but disabled. Without the download it loses both marks and invites the user
  // to download it. The enabled flag equals sttEnabled in each case.
  const std::vector<SttCase> cases = {
      {"selected, on, downloaded", B::whisperKit, false, true, B::whisperKit, true, std::nullopt,
       {true, true, false, "  \u2014  \u2713 ready"}},
      {"dictation off keeps the check", B::whisperKit, false, false, B::whisperKit, true, std::nullopt,
       {true, false, false, "  \u2014  \u2713 ready"}},
      {"not selected, not downloaded", B::nemotron, false, true, B::whisperKit, false, std::nullopt,
       {false, true, false, "  \u2014  \u2913 not downloaded"}},
      {"the system recogniser counts as a local engine", B::appleSpeechAnalyzer, false, true, B::appleSpeechAnalyzer,
       true, std::nullopt, {true, true, false, "  \u2014  \u2713 ready"}},
      {"remote API without note", B::remoteAPI, false, true, B::remoteAPI, false, std::nullopt, {true, true, false, ""}},
      {"the chosen remote API races as itself", B::remoteAPI, true, true, B::remoteAPI, true, std::nullopt,
       {true, true, true, "  \u00B7 racing"}},
      {"the chosen local API races, with a note", B::localAPI, true, true, B::localAPI, false, "connecting",
       {true, true, true, "  \u2014  connecting  \u00B7 racing"}},
      {"an endpoint engine not chosen does not race", B::localAPI, true, true, B::whisperKit, false, std::nullopt,
       {false, true, false, ""}},
      {"an endpoint engine without endpoint races as the built-in one", B::appleSpeechAnalyzer, true, true,
       B::appleSpeechAnalyzer, true, std::nullopt, {true, true, true, "  \u2014  \u2713 ready  \u00B7 racing"}},
      {"race mode, not downloaded", B::fluidAudio, true, true, B::whisperKit, false, std::nullopt,
       {false, true, false, "  \u2014  \u2913 not downloaded  \u00B7 download to race"}},
      {"race mode, downloaded, dictation off", B::fluidAudio, true, false, B::whisperKit, true, std::nullopt,
       {true, false, true, "  \u2014  \u2713 ready  \u00B7 racing"}},
      {"race mode, downloaded, with a note", B::nemotron, true, true, B::nemotron, true, "downloading 43%",
       {true, true, true, "  \u2014  downloading 43%  \u00B7 racing"}},
      {"the chosen engine races even before its download", B::nemotron, true, true, B::nemotron, false, "failed",
       {true, true, true, "  \u2014  failed  \u00B7 download to race"}},
      {"a note replaces the ready text outside race mode", B::whisperKit, false, true, B::fluidAudio, true,
       "downloading\u2026", {false, true, false, "  \u2014  downloading\u2026"}},
      {"an empty note still replaces it", B::whisperKit, false, true, B::whisperKit, false, "",
       {true, true, false, "  \u2014  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SttMenuRoster::row(c.backend, c.hyper, c.sttEnabled, c.selected, c.downloaded, c.note), c.expected);
  }
}

// The closing bool is true in one situation only: the feature is on and the permission is missing.
// With the feature off, both values of granted give the same dash, so the grant is not shown.
TEST(PermissionMenuItemTest, States) {
  struct Case {
    const char* label;
    bool featureEnabled;
    bool granted;
    PermissionMenuItemState expected;
  };
  const std::vector<Case> cases = {
      {"Microphone", false, true, {"Microphone: \u2014", false}},
      {"Microphone", false, false, {"Microphone: \u2014", false}},
      {"Microphone", true, true, {"Microphone: granted \u2713", false}},
      {"Screen capture", true, false, {"\u26A0 Screen capture: not available\u2026", true}},
  };
  for (const auto& c : cases) {
    // The label is repeated between cases, so the message adds both flags: Microphone 01 means
    // feature off, permission granted.
    EXPECT_EQ(PermissionMenuItem::state(c.label, c.featureEnabled, c.granted), c.expected)
        << c.label << " " << c.featureEnabled << c.granted;
  }
}

TEST(VlmMenuRowTest, Rows) {
  // The expected values are the check mark, the enabled flag and the full title. An absent status
  // and an unknown one are separate inputs that must give the same plain title.
  struct Case {
    const char* name;
    bool selected;
    bool supported;
    bool vlmActive;
    std::optional<ModelStatus> status;
    VlmMenuRowState expected;
  };
  // An unsupported model keeps its check but is disabled and shows the coming soon text, even with
  // a ready status. A supported one is enabled exactly when vlmActive is set. Its status is added
  // only while it is selected, so a ready model that is not selected stays plain, and a selected
  // one at 0.43 reads downloading 43% although its row is disabled.
  const std::vector<Case> cases = {
      {"unsupported and selected", true, false, true, ModelStatus::ready(), {true, false, "Gemma \u2014 coming soon"}},
      {"unsupported, not selected", false, false, false, std::nullopt, {false, false, "Gemma \u2014 coming soon"}},
      {"selected, unknown status", true, true, true, ModelStatus::unknown(), {true, true, "Gemma"}},
      {"selected, no status", true, true, true, std::nullopt, {true, true, "Gemma"}},
      {"not selected, ready", false, true, true, ModelStatus::ready(), {false, true, "Gemma"}},
      {"not selected, feature inactive", false, true, false, ModelStatus::ready(), {false, false, "Gemma"}},
      {"selected, ready", true, true, true, ModelStatus::ready(), {true, true, "Gemma  \u2014  \u2713 ready"}},
      {"selected, downloading", true, true, false, ModelStatus::downloading(0.43),
       {true, false, "Gemma  \u2014  \u21BB downloading 43%"}},
      {"selected, failed", true, true, true, ModelStatus::failed("unreachable"),
       {true, true, "Gemma  \u2014  \u26A0 failed (unreachable)"}},
      {"selected, not downloaded", true, true, true, ModelStatus::notDownloaded(),
       {true, true, "Gemma  \u2014  \u2913 not downloaded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VlmMenuRow::row("Gemma", c.selected, c.supported, c.vlmActive, c.status), c.expected);
  }
}

}  // namespace
}  // namespace orvane
