// The data-control clipboard against a real headless sway (Debian's 1.7, which
// offers wlr data control only, or the desktop root's 1.12 with
// ORVANE_TEST_SWAY=root, which offers ext data control too): the protocol the
// pasteboard picks, and dictation's save, stage, paste and restore between
// clients of either protocol, which share the seat's one selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "tests/support/LiveWaits.h"
#include "tests/support/SwaySession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::SwaySession;

// A sway of this binary's own, started once, without XWayland: these tests
// need none, and the machine's X displays are shared by every session on it.
std::expected<SwaySession*, std::string> sharedSway() {
  static const auto started = SwaySession::start(
      {.xwayland = false, .extraConfig = {"for_window [title=\"^float\"] floating enable"}});
  if (!started) return std::unexpected(started.error());
  return started->get();
}

const char* managerInterface(DataControlProtocol protocol) {
  return protocol == DataControlProtocol::ext ? "ext_data_control_manager_v1" : "zwlr_data_control_manager_v1";
}

// The text a clipboard holds under the UTF-8 text type, if any.
std::optional<std::string> utf8Text(const Pasteboard::Contents& contents) {
  const auto it = std::ranges::find_if(contents, [](const auto& t) { return t.type == "text/plain;charset=utf-8"; });
  if (it == contents.end()) return std::nullopt;
  return std::string(it->data.begin(), it->data.end());
}

class DataControlLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto session = sharedSway();
    ASSERT_TRUE(session) << session.error();
    sway_ = *session;
    auto connection = WaylandConnection::open(sway_->waylandSocket());
    ASSERT_TRUE(connection) << connection.error().message;
    connection_ = std::move(*connection);
  }
  bool offered(DataControlProtocol protocol) const { return connection_->offers(managerInterface(protocol)); }

  SwaySession* sway_ = nullptr;
  std::unique_ptr<WaylandConnection> connection_;
};

TEST_F(DataControlLiveTest, TheStandardProtocolIsSpokenWhereOfferedAndWlrsOtherwise) {
  ASSERT_TRUE(offered(DataControlProtocol::wlr)) << "every sway offers wlr data control";
  DataControlPasteboard pasteboard(sway_->waylandSocket());
  EXPECT_EQ(pasteboard.protocol(), offered(DataControlProtocol::ext) ? DataControlProtocol::ext : DataControlProtocol::wlr);
  // Held to one protocol, it speaks that one.
  DataControlPasteboard wlr(sway_->waylandSocket(), {DataControlProtocol::wlr});
  EXPECT_EQ(wlr.protocol(), DataControlProtocol::wlr);
  EXPECT_TRUE(wlr.setText("set through wlr"));
}

// Dictation's paste through one protocol, with someone else's copy, made and
// read back through the other, kept.
struct Pair {
  const char* name;
  DataControlProtocol ours;
  DataControlProtocol theirs;
};

class DataControlPairTest : public DataControlLiveTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(DataControlPairTest, StagedTextIsReadAndTheOwnersCopyRestored) {
  const Pair& p = GetParam();
  for (DataControlProtocol protocol : {p.ours, p.theirs}) {
    if (!offered(protocol)) GTEST_SKIP() << "this sway offers no " << dataControlProtocolName(protocol);
  }
  DataControlPasteboard other(sway_->waylandSocket(), {p.theirs});
  DataControlPasteboard ours(sway_->waylandSocket(), {p.ours});
  ASSERT_EQ(other.protocol(), p.theirs);
  ASSERT_EQ(ours.protocol(), p.ours);

  ASSERT_TRUE(other.setText("kept before é ✓"));
  // The compositor tells each client of a new selection in its own time.
  ASSERT_TRUE(test::waitUntil(2s, [&] { return utf8Text(ours.contents()) == "kept before é ✓"; }));
  const auto staging = ours.saveAndStage("dictated ü");
  ASSERT_TRUE(staging.staged);
  EXPECT_EQ(utf8Text(staging.saved), "kept before é ✓") << "the owner's copy was not saved";

  // The other client reads the staged text once it has heard of the new
  // selection: that read is the paste request.
  EXPECT_TRUE(test::waitUntil(2s, [&] { return utf8Text(other.contents()) == "dictated ü"; }))
      << "the other client still reads " << utf8Text(other.contents()).value_or("no text");
  EXPECT_TRUE(ours.waitForPasteRequest(2s, {}));

  ASSERT_TRUE(ours.restore(staging.saved, Pasteboard::RestoreCondition::whileOwned));
  EXPECT_TRUE(test::waitUntil(2s, [&] { return utf8Text(other.contents()) == "kept before é ✓"; }))
      << "the other client still reads " << utf8Text(other.contents()).value_or("no text");

  // A copy made since the staging wins over the restore.
  ASSERT_TRUE(ours.saveAndStage("dictated again").staged);
  ASSERT_TRUE(other.setText("copied meanwhile"));
  ASSERT_TRUE(test::waitUntil(2s, [&] { return utf8Text(ours.contents()) == "copied meanwhile"; }));
  EXPECT_FALSE(ours.restore(staging.saved, Pasteboard::RestoreCondition::whileOwned));
  EXPECT_EQ(utf8Text(ours.contents()), "copied meanwhile");
}

INSTANTIATE_TEST_SUITE_P(Protocols, DataControlPairTest,
                         ::testing::Values(Pair{"ExtWithExt", DataControlProtocol::ext, DataControlProtocol::ext},
                                           Pair{"ExtWithWlr", DataControlProtocol::ext, DataControlProtocol::wlr},
                                           Pair{"WlrWithExt", DataControlProtocol::wlr, DataControlProtocol::ext},
                                           Pair{"WlrWithWlr", DataControlProtocol::wlr, DataControlProtocol::wlr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
