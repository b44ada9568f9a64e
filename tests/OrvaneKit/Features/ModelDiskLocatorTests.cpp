/*
 * Checks how model folders are found, measured and deleted under a models directory, starting from
 * a short disk key. The fixture lays out real matches and near misses with mostly distinct sizes,
 * so a byte total shows which folders were counted. Lookup comes first, because sizes, unfinished
 * blobs and deletion are all expected to follow the same matches. Deletion is therefore tested
 * with the same awkward keys and symbolic links as the lookup.
 */
#include "OrvaneKit/Features/ModelDeletion.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"

#include "ModelsTreeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane {
namespace {

using test::ModelsTree;

// Makes the results independent of where the test root lies. The order is kept, so comparing with
// a list also checks the order of the matches.
std::vector<std::string> relativeNames(const std::vector<std::filesystem::path>& paths,
                                       const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(std::filesystem::relative(path, root).string());
  return out;
}

// A models directory laid out the way the hub clients and the detection
// downloader leave it, plus traps.
class ModelDiskLocatorTest : public ::testing::Test {
protected:
  // The nemotron folders carry 100, 1,000, 200 and 300 bytes. The traps hold 5,000 and 9,999, so
  // counting one by mistake gives a total that no correct answer could have.
  void SetUp() override {
    tree.file("hub/models--org--Whisper/blobs/aaa", 80'000'000);
    tree.file("hub/models--org--Whisper/snapshots/main/config.json", 1'000);
    tree.file("hub/models--org--whisper-base/blobs/bbb", 70'000'000);
    tree.file("models--org--parakeet/blobs/ccc", 400'000'000);
    tree.file("locate-anything-q8_0/locate-anything-q8_0.gguf", 6'300'000'000);
    // Same folder name as the detection model, but not at the top level, so it must not match.
    tree.file("nested/locate-anything-q8_0/copy.gguf", 10);
    tree.file("models--a--nemotron/blobs/n1", 100);
    // A match inside another match. It belongs to the outer folder and must be neither listed nor
    // counted a second time.
    tree.file("models--a--nemotron/inner/models--y--nemotron/blobs/n2", 1'000);
    tree.file("hub/models--b--nemotron/blobs/n3", 200);
    tree.file("nested/deeper/models--x--nemotron/blobs/n4", 300);
    tree.file(".cache/models--z--nemotron/blobs/n5", 5'000);
    // A file, not a folder, with a matching name.
    tree.file("hub/models--f--nemotron", 9'999);
    tree.file("models--org--a/blobs/d", 1);
    // The folder of the repository "org/-", whose key is a single dash.
    tree.file("models--org---/blobs/e", 2);
  }

  ModelsTree tree;
};

TEST_F(ModelDiskLocatorTest, ExactHubNamesMatchAtAnyDepthShallowestFirst) {
  // The matches lie one, two and three levels deep and come back in that order. The hidden folder,
  // the plain file and the match nested inside the first folder are absent.
  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("nemotron", tree.root()), tree.root()),
            (std::vector<std::string>{"models--a--nemotron", "hub/models--b--nemotron",
                                      "nested/deeper/models--x--nemotron"}));
  // Letter case does not count, a longer name does.
  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("whisper", tree.root()), tree.root()),
            (std::vector<std::string>{"hub/models--org--Whisper"}));
  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("Whisper-Base", tree.root()), tree.root()),
            (std::vector<std::string>{"hub/models--org--whisper-base"}));
  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("parakeet", tree.root()), tree.root()),
            (std::vector<std::string>{"models--org--parakeet"}));
}

TEST_F(ModelDiskLocatorTest, AModelsOwnFolderMatchesOnlyAtTheTop) {
  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("locate-anything-q8_0", tree.root()), tree.root()),
            (std::vector<std::string>{"locate-anything-q8_0"}));
}

TEST_F(ModelDiskLocatorTest, ShortAndHostileKeysMatchNothing) {
  // "-" is the key of a planner repository "org/-"; "a" and "-" are
  // fragments of almost every folder name here.
  struct Row {
    std::string key;
    std::vector<std::string> expected;
  };
  // Three kinds of key appear here: unusable ones such as a path or "..", ordinary words that are
  // only a fragment of folder names, and very short ones that are valid but must equal the whole
  // repository name. "org" and "hub" exist on disk and still match nothing.
  const std::vector<Row> rows = {
      {"", {}},
      {"/", {}},
      {"..", {}},
      {"../models--org--parakeet", {}},
      {"a/b", {}},
      {"hub/models--org--Whisper", {}},
      {std::string("nemo\0tron", 9), {}},
      {".", {}},
      {"models", {}},
      {"org", {}},
      {"hub", {}},
      {"nested", {}},
      {"-", {"models--org---"}},
      {"a", {"models--org--a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("key '" + row.key + "'");
    EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories(row.key, tree.root()), tree.root()), row.expected);
  }
  EXPECT_FALSE(ModelDiskLocator::isUsableKey(""));
  EXPECT_FALSE(ModelDiskLocator::isUsableKey("a/b"));
  EXPECT_FALSE(ModelDiskLocator::isUsableKey(".."));
  // Two dots are refused anywhere in the key, not only when they are the whole of it.
  EXPECT_FALSE(ModelDiskLocator::isUsableKey("x..y"));
  EXPECT_TRUE(ModelDiskLocator::isUsableKey("-"));
  EXPECT_TRUE(ModelDiskLocator::isUsableKey("Qwen3-VL-4B-Instruct-MLX-6bit"));
}

TEST(ModelDiskLocatorMatch, FolderNames) {
  struct Row {
    std::string_view name, key;
    bool inRoot, matches;
  };
  // A hub folder needs the models prefix, an organisation and a last part equal to the key. Extra
  // parts between them are allowed, as in "models--org--sub--whisper", but a longer last part such
  // as "whisper-large" does not match. Being at the top level helps only the detection models, so
  // a plain "whisper" folder there is still refused.
  const std::vector<Row> rows = {
      {"models--org--whisper", "whisper", false, true},
      {"MODELS--Org--WHISPER", "whisper", false, true},
      {"models--org--sub--whisper", "whisper", false, true},
      {"models----whisper", "whisper", false, false},  // no organisation
      {"models--whisper", "whisper", false, false},
      {"datasets--org--whisper", "whisper", false, false},
      {"models--org--whisper-large", "whisper", false, false},
      {"models--org--my-whisper", "whisper", false, false},
      // Only the detection models keep folders of their own, at the top.
      {"locate-anything-q4_k", "locate-anything-q4_k", true, true},
      {"Locate-Anything-Q4_K", "locate-anything-q4_k", true, true},
      {"locate-anything-q4_k", "locate-anything-q4_k", false, false},
      {"locate-anything-q4_k.bak", "locate-anything-q4_k", true, false},
      {"whisper", "whisper", true, false},
      {"hub", "hub", true, false},
      {"models--org--whisper", "", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ModelDiskLocator::folderMatches(row.name, row.key, row.inRoot), row.matches)
        << row.name << " / " << row.key << " inRoot=" << row.inRoot;
  }
}

TEST_F(ModelDiskLocatorTest, SymbolicLinksAreNeverFollowed) {
  ModelsTree outside;
  outside.file("models--q--nemotron/blobs/huge", 9'000'000'000);
  outside.file("big.bin", 7'000'000'000);
  // Three ways in: a link to a tree that holds a match, a link that is itself named like a match,
  // and a link to a big file inside a real model folder.
  std::filesystem::create_directory_symlink(outside.root(), tree / "linked");
  std::filesystem::create_directory_symlink(outside / "models--q--nemotron", tree / "models--l--nemotron");
  std::filesystem::create_symlink(outside / "big.bin", tree / "models--org--parakeet/blobs/link");

  EXPECT_EQ(relativeNames(ModelDiskLocator::matchingDirectories("nemotron", tree.root()), tree.root()),
            (std::vector<std::string>{"models--a--nemotron", "hub/models--b--nemotron",
                                      "nested/deeper/models--x--nemotron"}));
  // Only the real blob counts. Following the file link would add another 7,000,000,000 bytes.
  EXPECT_EQ(ModelDiskLocator::sizeBytes("parakeet", tree.root()), 400'000'000);
}

TEST_F(ModelDiskLocatorTest, Sizes) {
  // The nested match inside models--a--nemotron is counted as part of it.
  EXPECT_EQ(ModelDiskLocator::sizeBytes("nemotron", tree.root()), 100 + 1'000 + 200 + 300);
  // The 80,000,000-byte blob plus the 1,000-byte config. The whisper-base folder next to it adds
  // nothing.
  EXPECT_EQ(ModelDiskLocator::sizeBytes("whisper", tree.root()), 80'001'000);
  EXPECT_EQ(ModelDiskLocator::sizeBytes("locate-anything-q8_0", tree.root()), 6'300'000'000);
  EXPECT_EQ(ModelDiskLocator::sizeBytes("missing", tree.root()), 0);
  // A path to a single file gives that file's size, and a path that does not exist gives 0 without
  // throwing.
  EXPECT_EQ(ModelDiskLocator::directorySize(tree / "locate-anything-q8_0/locate-anything-q8_0.gguf"),
            6'300'000'000);
  EXPECT_EQ(ModelDiskLocator::directorySize(tree / "no-such-thing"), 0);
}

TEST(ModelDiskLocatorRoot, MissingRootGivesNothing) {
  // A root that was never created is a normal state before the first download, so each query
  // answers with nothing.
  const std::filesystem::path root = "/nonexistent/orvane-test/models";
  EXPECT_TRUE(ModelDiskLocator::matchingDirectories("whisper", root).empty());
  EXPECT_EQ(ModelDiskLocator::sizeBytes("whisper", root), 0);
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("whisper", root));
}

TEST_F(ModelDiskLocatorTest, IncompleteBlobs) {
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("parakeet", tree.root()));
  // The marker has to end the name. With ".bak" after it the blob does not count as unfinished.
  tree.file("models--org--parakeet/blobs/abc.incomplete.bak", 5);
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("parakeet", tree.root()));
  tree.file("models--org--parakeet/blobs/abc.incomplete", 5);
  EXPECT_TRUE(ModelDiskLocator::hasIncompleteBlob("parakeet", tree.root()));
  // Another model's unfinished blob is not this one's.
  EXPECT_FALSE(ModelDiskLocator::hasIncompleteBlob("whisper", tree.root()));
}

TEST_F(ModelDiskLocatorTest, ACancelledWalkEndsEarly) {
  std::stop_source stop;
  // The stop is requested before the walk begins, so no entry may be reported. The size is then 0,
  // the same value as for a missing path, so a caller has to look at its own token to tell the two
  // apart.
  stop.request_stop();
  EXPECT_TRUE(ModelDiskLocator::matchingDirectories("nemotron", tree.root(), stop.get_token()).empty());
  EXPECT_EQ(ModelDiskLocator::directorySize(tree / "models--org--parakeet", stop.get_token()), 0);
}

TEST_F(ModelDiskLocatorTest, DeleteRemovesExactlyTheMatchingFolders) {
  const auto result = ModelDeletion::remove("nemotron", tree.root());
  // The result holds the bytes freed and the folders removed. 1,600 bytes include the nested
  // match, but the count is 3, because that one disappears together with its parent.
  EXPECT_EQ(result, (ModelDeletion::Result{100 + 1'000 + 200 + 300, 3}));
  EXPECT_FALSE(std::filesystem::exists(tree / "models--a--nemotron"));
  EXPECT_FALSE(std::filesystem::exists(tree / "hub/models--b--nemotron"));
  EXPECT_FALSE(std::filesystem::exists(tree / "nested/deeper/models--x--nemotron"));
  // Hidden, file-shaped and other models' folders stay.
  EXPECT_TRUE(std::filesystem::exists(tree / ".cache/models--z--nemotron/blobs/n5"));
  EXPECT_TRUE(std::filesystem::exists(tree / "hub/models--f--nemotron"));
  EXPECT_TRUE(std::filesystem::exists(tree / "hub/models--org--Whisper"));
  // Only the matching folder goes. The parent stays even though it is left empty.
  EXPECT_TRUE(std::filesystem::exists(tree / "nested/deeper"));

  EXPECT_EQ(ModelDeletion::remove("whisper", tree.root()), (ModelDeletion::Result{80'001'000, 1}));
  EXPECT_TRUE(std::filesystem::exists(tree / "hub/models--org--whisper-base"));
  // Deleting again is not an error: nothing matches any more, so both figures are zero.
  EXPECT_EQ(ModelDeletion::remove("whisper", tree.root()), (ModelDeletion::Result{0, 0}));
}

TEST_F(ModelDiskLocatorTest, DeleteWithHostileKeysRemovesNothing) {
  // The listing from before is the reference, so a removal would show even if the reported result
  // were zero.
  const auto before = tree.listing();
  for (std::string key : {"", "-x", "a/b", "..", "../", "/", "org", "models", "hub"}) {
    SCOPED_TRACE("key '" + key + "'");
    EXPECT_EQ(ModelDeletion::remove(key, tree.root()), (ModelDeletion::Result{0, 0}));
  }
  EXPECT_EQ(tree.listing(), before);
  // "-" names only a repository literally called "-".
  EXPECT_EQ(ModelDeletion::remove("-", tree.root()), (ModelDeletion::Result{2, 1}));
  auto expected = before;
  // Drops the deleted folder's entries from the old listing. What remains has to equal the new
  // one, so nothing else was touched.
  std::erase_if(expected, [](const std::string& p) { return p.starts_with("models--org---"); });
  EXPECT_EQ(tree.listing(), expected);
}

TEST_F(ModelDiskLocatorTest, DeleteNeverReachesOutsideTheModelsDirectory) {
  ModelsTree outside;
  outside.file("keep/me.bin", 123);
  outside.file("models--o--parakeet/blobs/keep", 50);
  // A link inside a model folder, and a model-named link at the top.
  std::filesystem::create_directory_symlink(outside / "keep", tree / "models--org--parakeet/escape");
  std::filesystem::create_directory_symlink(outside / "models--o--parakeet", tree / "hub/models--l--parakeet");

  // The linked folder's 123 bytes are not in the total, and the link named like a model is not
  // counted as a second folder.
  EXPECT_EQ(ModelDeletion::remove("parakeet", tree.root()), (ModelDeletion::Result{400'000'000, 1}));
  EXPECT_FALSE(std::filesystem::exists(tree / "models--org--parakeet"));
  // Removing a model folder deletes a link inside it, not what the link points to.
  EXPECT_TRUE(std::filesystem::exists(outside / "keep/me.bin"));
  EXPECT_TRUE(std::filesystem::exists(outside / "models--o--parakeet/blobs/keep"));
  EXPECT_EQ(ModelDeletion::remove("parakeet", "/nonexistent/orvane-test"), (ModelDeletion::Result{0, 0}));
}

}  // namespace
}  // namespace orvane
