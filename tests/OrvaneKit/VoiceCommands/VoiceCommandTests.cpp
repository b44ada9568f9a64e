/*
 * Pins the one-line text previewDescription() gives for a VoiceCommand, and how commands compare
 * and hash. Commands are built through static factories and checked as plain values, with no
 * setup. One table holds clean payloads, a second one heard text with breaks in it.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommand.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(VoiceCommand, PreviewDescriptions) {
  const std::pair<VoiceCommand, std::string> rows[] = {
      {VoiceCommand::searchWindows("mail"), "search windows: mail"},
      {VoiceCommand::agentRequest("open mail"), "agent request: open mail"},
      {VoiceCommand::raiseWindow("terminal"), "raise window: terminal"},
      {VoiceCommand::snapWindow(SnapZone::topLeft), "snap frontmost window: top-left quarter"},
      {VoiceCommand::snapWindow(SnapZone::leftHalf), "snap frontmost window: left half"},
      {VoiceCommand::maximizeWindow(), "maximize frontmost window"},
      {VoiceCommand::minimizeWindow(), "minimize frontmost window"},
      {VoiceCommand::showScreenInventory(), "show screen inventory"},
      {VoiceCommand::screenInventory({3, ScreenInventoryActionKind::click}), "screen item: click item 3"},
      {VoiceCommand::screenInventory({3, ScreenInventoryActionKind::move}),
       "screen item: move pointer item 3"},
      {VoiceCommand::screenInventory({4, ScreenInventoryActionKind::doubleClick}),
       "screen item: double-click item 4"},
      {VoiceCommand::screenInventory({12, ScreenInventoryActionKind::rightClick}),
       "screen item: right-click item 12"},
      {VoiceCommand::searchWindows(""), "search windows: "},
  };
  // The row with an empty query expects the space after the colon to stay, so the prefix does not
  // depend on the payload.
  for (const auto& [command, expected] : rows) EXPECT_EQ(command.previewDescription(), expected);

  // What was heard may span lines; the preview stays one line.
  const std::pair<VoiceCommand, std::string> spoken[] = {
      {VoiceCommand::searchWindows("mail\nfrom anna"), "search windows: mail from anna"},
      {VoiceCommand::agentRequest("open mail\r\n\r\nthen reply"), "agent request: open mail then reply"},
      {VoiceCommand::raiseWindow("a\vb\fc"), "raise window: a b c"},
      {VoiceCommand::raiseWindow("next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9para"),
       "raise window: next line sep para"},
      {VoiceCommand::raiseWindow("caf\xC3\xA9 \xE2\x80\xA6"), "raise window: caf\xC3\xA9 \xE2\x80\xA6"},
  };
  // A run of breaks gives one space: \r\n\r\n before "then" becomes a single one. The last row
  // guards other multi-byte text: the ellipsis shares its first two bytes with U+2028, and é ends
  // in the same byte as U+2029, so breaks must be matched as whole sequences.
  for (const auto& [command, expected] : spoken) EXPECT_EQ(command.previewDescription(), expected);
}

TEST(VoiceCommand, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(VoiceCommand::searchWindows("a"), VoiceCommand::searchWindows("a"));
  // The same text under another case must differ, so comparing payloads alone is not enough.
  EXPECT_NE(VoiceCommand::searchWindows("a"), VoiceCommand::raiseWindow("a"));
  EXPECT_NE(VoiceCommand::snapWindow(SnapZone::leftHalf), VoiceCommand::snapWindow(SnapZone::rightHalf));
  EXPECT_NE(VoiceCommand::maximizeWindow(), VoiceCommand::minimizeWindow());
  EXPECT_NE(VoiceCommand::screenInventory({1, ScreenInventoryActionKind::click}),
            VoiceCommand::screenInventory({2, ScreenInventoryActionKind::click}));
  // Equal commands must hash alike, or a hashed container would miss them.
  EXPECT_EQ(std::hash<VoiceCommand>{}(VoiceCommand::agentRequest("x")),
            std::hash<VoiceCommand>{}(VoiceCommand::agentRequest("x")));
}

}  // namespace
}  // namespace orvane
