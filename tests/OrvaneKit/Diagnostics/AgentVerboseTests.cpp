/*
 * Exercises the agent's verbose trace, from the level in ORVANE_AGENT_VERBOSE to the lines on
 * stderr and the screenshots saved for each turn. TurnRecorder looks the level up again on use,
 * empties its folder before the first turn it saves, and then numbers the turns. PrivateFolder is
 * tested on its own for refusing names and links that lead elsewhere. The active coordinate space,
 * the umask and the real environment belong to the whole process, so a test that changes one puts
 * it back.
 */
#include "OrvaneKit/Diagnostics/AgentVerbose.h"

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

namespace orvane {
namespace {

using test::FakeEnvironment;
using test::FakePNGCodec;
using test::permissionBits;
using test::pixelAt;
using test::readBytes;
using test::RGBA;
using test::ScratchFolder;
using test::solidImage;
using test::writeText;
namespace fs = std::filesystem;

TEST(AgentVerboseLevel, ComparesTheValueExactly) {
  struct Row {
    std::optional<std::string_view> value;
    int level;
  };
  // Unset, empty and "0" give 0, and exactly "full" or "2" give 2. Any other text gives 1, because
  // nothing is trimmed, case-folded or read as a number: " 2", "00" and "-1" are all level 1.
  const std::vector<Row> rows = {
      {std::nullopt, 0}, {"", 0},   {"0", 0},  {"1", 1},    {"yes", 1}, {"FULL", 1}, {"Full", 1},
      {" 2", 1},         {"2 ", 1}, {"00", 1}, {"full", 2}, {"2", 2},   {"-1", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AgentVerbose::levelFor(row.value), row.level) << (row.value ? *row.value : "<unset>");
  }
}

TEST(AgentVerboseLevel, IsReadAgainOnEveryAccess) {
  FakeEnvironment environment;
  // The same recorder is used throughout, so a level cached at construction would stay 0 and fail
  // the second check.
  AgentVerbose::TurnRecorder recorder(environment.lookup(), std::nullopt);
  EXPECT_EQ(recorder.level(), 0);
  environment.set("ORVANE_AGENT_VERBOSE", "full");
  EXPECT_EQ(recorder.level(), 2);
  environment.set("ORVANE_AGENT_VERBOSE", "0");
  EXPECT_EQ(recorder.level(), 0);

  // The process trace reads the real environment the same way.
  const char* old = std::getenv("ORVANE_AGENT_VERBOSE");
  // The value is copied before the first setenv, which may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("ORVANE_AGENT_VERBOSE", "1", 1);
  EXPECT_EQ(AgentVerbose::level(), 1);
  EXPECT_TRUE(AgentVerbose::isOn());
  ::setenv("ORVANE_AGENT_VERBOSE", "2", 1);
  EXPECT_EQ(AgentVerbose::level(), 2);
  ::unsetenv("ORVANE_AGENT_VERBOSE");
  EXPECT_EQ(AgentVerbose::level(), 0);
  EXPECT_FALSE(AgentVerbose::isOn());
  // The variable is unset at this point, so there is something to restore only if it had a value
  // before.
  if (saved) ::setenv("ORVANE_AGENT_VERBOSE", saved->c_str(), 1);
}

TEST(AgentVerboseEmit, EndsEveryLineWithOneNewline) {
  struct Row {
    std::string_view line;
    std::string written;
  };
  // A newline is added only when the line does not end in one. An empty line therefore becomes a
  // single newline, and "two\n\n" passes unchanged rather than being cut down.
  for (const Row& row : {Row{"turn 1: click", "turn 1: click\n"}, Row{"done\n", "done\n"}, Row{"", "\n"},
                         Row{"two\n\n", "two\n\n"}, Row{"é ✓", "é ✓\n"}}) {
    testing::internal::CaptureStderr();
    AgentVerbose::emit(row.line);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.written);
  }
}

TEST(AgentVerboseMapping, FollowsTheActiveSpace) {
  struct Row {
    ModelCoordinateSpace space;
    Point point;
    Size image;
    Point mapped;
  };
  // Unit coordinates are multiplied by the image size: 0.5 × 1000 = 500 and 0.25 × 800 = 200.
  // Downsampled ones are scaled per axis: 100 × 1000 / 500 = 200. A zero or negative downsampled
  // side turns scaling off for its own axis only, so {0, 400} keeps x at 100 and still doubles y.
  const std::vector<Row> rows = {
      {ModelCoordinateSpace::imagePixels(), {123.5, 7}, {1000, 800}, {123.5, 7}},
      {ModelCoordinateSpace::normalizedUnit(), {0.5, 0.25}, {1000, 800}, {500, 200}},
      {ModelCoordinateSpace::downsampledPixels({500, 400}), {100, 100}, {1000, 800}, {200, 200}},
      {ModelCoordinateSpace::downsampledPixels({0, 400}), {100, 100}, {1000, 800}, {100, 200}},
      {ModelCoordinateSpace::downsampledPixels({500, -1}), {100, 100}, {1000, 800}, {200, 100}},
  };
  // This holds only while other tests in the same process restore the space they change, as this
  // one does at its end.
  EXPECT_EQ(AgentVerbose::activeSpace(), ModelCoordinateSpace::imagePixels());
  for (const Row& row : rows) {
    AgentVerbose::setActiveSpace(row.space);
    EXPECT_EQ(AgentVerbose::mapToImage(row.point, row.image), row.mapped);
  }
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::imagePixels());
}

TEST(AgentVerboseDumpFolder, IsPerUser) {
  struct Row {
    std::map<std::string, std::string> environment;
    std::optional<fs::path> folder;
  };
  // The runtime directory comes first, then the cache directory, then .cache under the home
  // directory. An empty or relative XDG value is passed over: "run" leads on to /c, and "cache"
  // leads on to /home/u/.cache.
  const std::vector<Row> rows = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}},
       "/run/user/1000/orvane-agent-turns"},
      {{{"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", "/c"}}, "/c/orvane-agent-turns"},
      {{{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "/c"}}, "/c/orvane-agent-turns"},
      {{{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/u"}}, "/home/u/.cache/orvane-agent-turns"},
      {{{"HOME", "/home/u"}}, "/home/u/.cache/orvane-agent-turns"},
  };
  for (const Row& row : rows) {
    FakeEnvironment environment;
    for (const auto& [name, value] : row.environment) environment.set(name, value);
    EXPECT_EQ(AgentVerbose::defaultDumpDirectory(environment.lookup()), row.folder);
  }
  // Without any variable the account's home directory is used; never /tmp.
  const auto fallback = AgentVerbose::defaultDumpDirectory(FakeEnvironment().lookup());
  // The home directory depends on the account running the test, so only the last two path parts
  // are compared.
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->filename(), "orvane-agent-turns");
  EXPECT_EQ(fallback->parent_path().filename(), ".cache");
}

// Three digits are a minimum and not a limit: turn 1000 keeps all four. Sorting by name therefore
// matches turn order only up to turn 999.
TEST(AgentVerboseDumpFolder, FileNamesHaveAtLeastThreeDigits) {
  EXPECT_EQ(AgentVerbose::rawFileName(1), "turn-001.png");
  EXPECT_EQ(AgentVerbose::rawFileName(42), "turn-042.png");
  EXPECT_EQ(AgentVerbose::rawFileName(1000), "turn-1000.png");
  EXPECT_EQ(AgentVerbose::markedFileName(7), "turn-007-marked.png");
}

// A recorder on a scratch folder with a scripted environment.
class TurnRecorderTest : public testing::Test {
protected:
  TurnRecorderTest() { environment.set("ORVANE_AGENT_VERBOSE", "1"); }

  // The parent "run" does not exist at the start, so tests can see whether the recorder created
  // it.
  fs::path dumps() const { return scratch / "run" / "orvane-agent-turns"; }
  // Built on first use and then kept, so that the turn count and the emptying of the folder on the
  // first turn carry over between calls in one test. The environment can still be changed
  // afterwards, since the level is looked up again.
  AgentVerbose::TurnRecorder& recorder() {
    if (!recorder_) {
      recorder_ = std::make_unique<AgentVerbose::TurnRecorder>(environment.lookup(), dumps(),
                                                               std::make_shared<FakePNGCodec>());
    }
    return *recorder_;
  }

  // Members are destroyed in reverse order, so the recorder goes before the environment it looks
  // values up in and the folder it writes to.
  ScratchFolder scratch;
  FakeEnvironment environment;
  // The picture is plain blue, so a pixel of another colour in the marked copy must come from a
  // mark.
  std::vector<std::uint8_t> screenshot = FakePNGCodec::bytes(solidImage(120, 80, 0, 0, 255));

private:
  std::unique_ptr<AgentVerbose::TurnRecorder> recorder_;
};

TEST_F(TurnRecorderTest, OffSavesNothingAndCreatesNoFolder) {
  for (const auto& value :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"0"}}) {
    environment.set("ORVANE_AGENT_VERBOSE", value);
    const AgentVerbose::Mark mark{{1, 1}, "x"};
    EXPECT_EQ(recorder().saveTurn(screenshot, std::span(&mark, 1)), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(scratch / "run"));
  // The same recorder now starts at 001, which shows that calls made while it was off used up no
  // number.
  environment.set("ORVANE_AGENT_VERBOSE", "1");
  EXPECT_EQ(recorder().saveTurn(screenshot, {})->raw, dumps() / "turn-001.png");
}

TEST_F(TurnRecorderTest, DumpWritesBothImagesWithTheMarkAtTheMappedPoint) {
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::normalizedUnit());
  // The point is mapped before saving, because a mark is placed in image pixels: 0.25 × 120 = 30
  // and 0.5 × 80 = 40.
  const Point mapped = AgentVerbose::mapToImage({0.25, 0.5}, {120, 80});
  // Restored ahead of the fatal assertion, which would otherwise leave the test with the space
  // still changed.
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::imagePixels());
  ASSERT_EQ(mapped, (Point{30, 40}));

  const AgentVerbose::Mark mark{mapped, "click target"};
  const auto saved = recorder().saveTurn(screenshot, std::span(&mark, 1));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->raw, dumps() / "turn-001.png");
  EXPECT_EQ(saved->marked, dumps() / "turn-001-marked.png");

  // The raw file holds the very bytes passed in, not a re-encoded picture.
  EXPECT_EQ(readBytes(saved->raw), screenshot);
  const auto marked = FakePNGCodec().decode(readBytes(*saved->marked));
  ASSERT_TRUE(marked);
  EXPECT_EQ(pixelAt(*marked, 30, 40).r, 230);
  EXPECT_EQ(pixelAt(*marked, 30, 40).g, 0);
  // A pixel well away from the mark keeps the blue of the screenshot.
  EXPECT_EQ(pixelAt(*marked, 100, 10), (RGBA{0, 0, 255, 255}));

  EXPECT_EQ(permissionBits(dumps()), 0700u);
  EXPECT_EQ(permissionBits(saved->raw), 0600u);
  EXPECT_EQ(permissionBits(*saved->marked), 0600u);
  EXPECT_EQ(permissionBits(scratch / "run"), 0700u);  // a missing parent is created private too
}

TEST_F(TurnRecorderTest, ModesDoNotDependOnTheUmask) {
  // A umask of 0 removes no permission bits, so 0700 and 0600 must come from the recorder itself.
  // The old mask is put back before the fatal assertion can end the test.
  const mode_t old = ::umask(0);
  const auto saved = recorder().saveTurn(screenshot, {});
  ::umask(old);
  ASSERT_TRUE(saved);
  EXPECT_EQ(permissionBits(dumps()), 0700u);
  EXPECT_EQ(permissionBits(saved->raw), 0600u);
}

TEST_F(TurnRecorderTest, FirstTurnEmptiesTheFolderOnceAndNumbersFromOne) {
  // The leftovers include a nested folder and a file with the name the first turn will use, and
  // the folder is opened up to 0755. The first turn has to clear the contents and tighten the
  // mode.
  fs::create_directories(dumps() / "old-run");
  writeText(dumps() / "turn-001.png", "left over");
  writeText(dumps() / "old-run" / "turn-009.png", "left over");
  ::chmod(dumps().c_str(), 0755);

  const auto first = recorder().saveTurn(screenshot, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw, dumps() / "turn-001.png");
  EXPECT_FALSE(fs::exists(dumps() / "old-run"));
  EXPECT_EQ(readBytes(first->raw), screenshot);
  EXPECT_EQ(permissionBits(dumps()), 0700u);

  // A file added between turns survives, so the folder is emptied before the recorder's first
  // saved turn and not before each one.
  writeText(dumps() / "note.txt", "kept");
  const auto second = recorder().saveTurn(screenshot, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->raw, dumps() / "turn-002.png");
  EXPECT_TRUE(fs::exists(dumps() / "note.txt"));
  EXPECT_TRUE(fs::exists(dumps() / "turn-001.png"));
}

TEST_F(TurnRecorderTest, NeverRemovesOrWritesThroughALink) {
  // Someone planted links: the dump folder itself points at another folder,
  // and the old dump folder's content links to files outside.
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere / "inner");
  writeText(elsewhere / "precious.txt", "keep me");
  writeText(elsewhere / "inner" / "also.txt", "keep me too");
  fs::create_directories(dumps().parent_path());
  fs::create_directory_symlink(elsewhere, dumps());

  // Saving has to replace the link itself with a real folder, leaving the link's target as it was.
  const auto saved = recorder().saveTurn(screenshot, {});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
  EXPECT_TRUE(fs::exists(elsewhere / "inner" / "also.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "turn-001.png"));
  // Both checks are needed: is_directory follows links and would also be true for a link to a
  // folder.
  EXPECT_FALSE(fs::is_symlink(dumps()));
  EXPECT_TRUE(fs::is_directory(dumps()));
  EXPECT_EQ(readBytes(saved->raw), screenshot);
}

TEST_F(TurnRecorderTest, LinksInsideTheOldFolderAreRemovedNotFollowed) {
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  writeText(elsewhere / "precious.txt", "keep me");
  fs::create_directories(dumps());
  fs::create_directory_symlink(elsewhere, dumps() / "folder-link");
  fs::create_symlink(elsewhere / "precious.txt", dumps() / "file-link");

  ASSERT_TRUE(recorder().saveTurn(screenshot, {}));
  // "keep me" is 7 bytes long.
  EXPECT_EQ(readBytes(elsewhere / "precious.txt").size(), 7u);
  // symlink_status looks at the link itself. A plain exists() would follow it and report on the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dumps() / "folder-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dumps() / "file-link")));
}

TEST_F(TurnRecorderTest, MarksAreOptionalAndAnUnreadableImageKeepsItsRawFile) {
  const auto plain = recorder().saveTurn(screenshot, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->marked, std::nullopt);
  EXPECT_FALSE(fs::exists(dumps() / "turn-001-marked.png"));

  // Bytes that cannot be decoded cost only the marked copy. The turn still takes number 002 and
  // its raw file is kept exactly as given.
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  const AgentVerbose::Mark mark{{3, 3}, "x"};
  const auto broken = recorder().saveTurn(garbage, std::span(&mark, 1));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->raw, dumps() / "turn-002.png");
  EXPECT_EQ(broken->marked, std::nullopt);
  EXPECT_EQ(readBytes(broken->raw), garbage);
  EXPECT_FALSE(fs::exists(dumps() / "turn-002-marked.png"));
}

TEST_F(TurnRecorderTest, WithoutACodecThereIsNoMarkedCopy) {
  AgentVerbose::TurnRecorder bare(environment.lookup(), dumps());
  const AgentVerbose::Mark mark{{3, 3}, "x"};
  const auto saved = bare.saveTurn(screenshot, std::span(&mark, 1));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->marked, std::nullopt);
  EXPECT_EQ(bare.annotate(screenshot, std::span(&mark, 1)), std::nullopt);
  // A codec set later takes effect on the same recorder, so the missing annotation was due to the
  // codec alone.
  bare.setImageCodec(std::make_shared<FakePNGCodec>());
  EXPECT_TRUE(bare.annotate(screenshot, std::span(&mark, 1)));
}

TEST_F(TurnRecorderTest, EmptyDataCountsNoTurn) {
  // Empty data is turned away before the folder is made or a number is taken, so the next real
  // turn is still 001.
  EXPECT_EQ(recorder().saveTurn({}, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(dumps()));
  EXPECT_EQ(recorder().saveTurn(screenshot, {})->raw, dumps() / "turn-001.png");
}

TEST_F(TurnRecorderTest, ConcurrentTurnsEachGetTheirOwnNumber) {
  constexpr int threads = 8;
  constexpr int perThread = 12;
  // Sized before the threads start, and each thread appends only to its own element, so the lists
  // need no lock.
  std::vector<std::vector<fs::path>> paths(threads);
  // Fetched once up front because the accessor creates the recorder without a lock; the threads
  // must share a finished one.
  AgentVerbose::TurnRecorder& shared = recorder();
  {
    // A jthread joins when destroyed, so leaving this scope waits for all workers before their
    // paths are read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) paths[t].push_back(shared.saveTurn(screenshot, {})->raw);
      });
    }
  }
  std::set<fs::path> distinct;
  for (const auto& list : paths) distinct.insert(list.begin(), list.end());
  // 8 × 12 = 96 different paths show that no number was given out twice, and the loop below shows
  // that 1 to 96 were used without a gap.
  ASSERT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
  for (int n = 1; n <= threads * perThread; ++n) {
    EXPECT_TRUE(distinct.contains(dumps() / AgentVerbose::rawFileName(n))) << n;
    EXPECT_EQ(readBytes(dumps() / AgentVerbose::rawFileName(n)), screenshot) << n;
  }
}

TEST(PrivateFolder, RefusesNamesThatLeaveTheFolderAndLinkedFiles) {
  ScratchFolder scratch;
  auto folder = PrivateFolder::recreate(scratch / "box");
  ASSERT_TRUE(folder);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // A name must be a plain entry of the folder itself. Empty, dot and slash-bearing names are
  // refused with a false result.
  for (const auto name : {"", ".", "..", "../escape", "a/b"})
    EXPECT_FALSE(folder->write(name, bytes)) << name;
  EXPECT_FALSE(fs::exists(scratch / "escape"));

  writeText(scratch / "target", "untouched");
  fs::create_symlink(scratch / "target", scratch / "box" / "linked.png");
  // The name is fine here, but the entry is a link, so the write is refused and the 9 bytes of
  // "untouched" stay.
  EXPECT_FALSE(folder->write("linked.png", bytes));
  EXPECT_EQ(readBytes(scratch / "target").size(), 9u);

  // Opening a FIFO for writing normally waits for a reader. There is none here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((scratch / "box" / "fifo.png").c_str(), 0600), 0);
  EXPECT_FALSE(folder->write("fifo.png", bytes));  // and does not block
  EXPECT_TRUE(folder->write("ok.png", bytes));
  EXPECT_EQ(readBytes(scratch / "box" / "ok.png"), bytes);
}

TEST(PrivateFolder, WritesLandInTheCheckedFolderEvenAfterItsPathChanges) {
  ScratchFolder scratch;
  auto folder = PrivateFolder::recreate(scratch / "box");
  ASSERT_TRUE(folder);
  // After the rename the old path names a link, yet the folder object still refers to the
  // directory it created. A write that resolved the path again would miss "moved".
  fs::rename(scratch / "box", scratch / "moved");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "box");
  EXPECT_TRUE(folder->write("a.png", std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(fs::exists(scratch / "moved" / "a.png"));
  EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
}

TEST(PrivateFolder, ReplacesAFileStandingInTheFolderPlace) {
  ScratchFolder scratch;
  writeText(scratch / "box", "a file");
  // A plain file at the path is no error: it is removed and a directory with mode 0700 takes its
  // place.
  auto folder = PrivateFolder::recreate(scratch / "box");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(scratch / "box"));
  EXPECT_EQ(permissionBits(scratch / "box"), 0700u);
}

}  // namespace
}  // namespace orvane
