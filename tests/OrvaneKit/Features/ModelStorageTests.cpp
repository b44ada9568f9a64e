/*
 * Pins where models are stored, how that folder is created and measured, and the wording used for
 * its sizes and problems. The location comes from environment variables, so the tests replace
 * those with ScopedEnv and use a temporary ModelsTree where real files matter. A tree is declared
 * before the ScopedEnv that points into it, so the variable is restored before the folder is
 * deleted. The environment belongs to the whole process, so these tests must not run on parallel
 * threads.
 */
#include "OrvaneKit/Models/ModelStorage.h"

#include "ModelsTreeFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace orvane {
namespace {

using test::ModelsTree;
using test::ScopedEnv;

TEST(ModelStorage, DirectoryFollowsXDGDataHome) {
  ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(ModelStorage::directory(), std::filesystem::path("/srv/data/orvane/models"));
}

TEST(ModelStorage, DirectoryFallsBackToLocalShare) {
  ScopedEnv home("HOME", "/home/tester");
  // Unset, empty and relative values all count as no setting. The cast gives the list one element
  // type, as a bare nullptr would not match the string literals.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(ModelStorage::directory(), std::filesystem::path("/home/tester/.local/share/orvane/models"));
  }
}

TEST(ModelStorage, BootstrapCreatesTheDirectoryAndSetsOnlyHFHome) {
  ModelsTree tree;
  ScopedEnv data("XDG_DATA_HOME", tree.root().c_str());
  // A value is already present, to prove that bootstrap overwrites it.
  ScopedEnv hf("HF_HOME", "/somewhere/else");
  ScopedEnv cache("XDG_CACHE_HOME", "/home/tester/.cache");
  ModelStorage::bootstrapCacheEnvironment();
  const auto expected = tree.root() / "orvane" / "models";
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  ASSERT_NE(std::getenv("HF_HOME"), nullptr);
  EXPECT_EQ(std::string(std::getenv("HF_HOME")), expected.string());
  // Every desktop library keeps its cache under XDG_CACHE_HOME; it stays.
  ASSERT_NE(std::getenv("XDG_CACHE_HOME"), nullptr);
  EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), "/home/tester/.cache");
}

TEST(ModelStorage, BootstrapIgnoresADirectoryItCannotCreate) {
  ModelsTree tree;
  // A file where the data folder should be: creating the directory fails.
  tree.file("blocked", 1);
  // The temporary path ends with this statement, but setenv has copied its text by then.
  ScopedEnv data("XDG_DATA_HOME", (tree.root() / "blocked").c_str());
  ScopedEnv hf("HF_HOME", nullptr);
  ModelStorage::bootstrapCacheEnvironment();
  ASSERT_NE(std::getenv("HF_HOME"), nullptr);
  // The variable is set even though the folder could not be made.
  EXPECT_EQ(std::string(std::getenv("HF_HOME")), (tree.root() / "blocked/orvane/models").string());
}

TEST(ModelStorage, DirectorySizeBytesCountsEveryRegularFile) {
  ModelsTree tree;
  ScopedEnv data("XDG_DATA_HOME", tree.root().c_str());
  EXPECT_EQ(ModelStorage::directorySizeBytes(), 0);  // not there yet
  tree.file("orvane/models/hub/models--a--b/blobs/x", 1'000);
  tree.file("orvane/models/.hidden/y", 24);
  // Larger than 32 bits can hold, and sparse, so the sum must use file lengths and not allocated
  // blocks.
  tree.file("orvane/models/locate-anything-q8_0/model.gguf", 5'000'000'000);
  tree.file("outside/z", 7);
  // 1'000 + 24 + 5'000'000'000; the hidden folder counts, the 7 bytes outside the models folder do
  // not.
  EXPECT_EQ(ModelStorage::directorySizeBytes(), 5'000'001'024);
}

TEST(ModelStorage, SaysWhyAModelsFolderCannotBeUsed) {
  ModelsTree tree;
  tree.folder("fine");
  tree.file("plain", 10);
  struct Row {
    const char* name;
    std::filesystem::path folder;
    std::optional<std::string> problem;
  };
  // A missing folder is no problem, but one that could never be created is, with the system's own
  // error text.
  const std::vector<Row> rows = {
      {"a folder of this user", tree / "fine", std::nullopt},
      {"missing: made when needed", tree / "missing", std::nullopt},
      {"a plain file", tree / "plain", "it is not a folder"},
      {"below a plain file", tree / "plain/models", "Not a directory"},
  };
  for (const auto& row : rows) EXPECT_EQ(ModelStorage::directoryProblem(row.folder), row.problem) << row.name;
  EXPECT_EQ(ModelStorage::directoryProblemText("/m", "it is not a folder"),
            "The models folder /m cannot be used: it is not a folder");
  if (::geteuid() != 0) {
    // Permissions bind everyone but root.
    const auto locked = tree.folder("locked");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(ModelStorage::directoryProblem(locked), "Permission denied");
    // Deleting a folder means reading it first, and the fixture ignores removal errors, so a
    // locked folder could stay behind unnoticed.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  }
}

TEST(ModelStorage, HumanSize) {
  // Units step by 1024 and show one decimal from KB upwards. TB is the last unit, so 1024 TB stays
  // in TB, and negative values stay in bytes.
  const std::vector<std::pair<std::int64_t, std::string>> rows = {
      {0, "0 B"},
      {512, "512 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'048'576, "1.0 MB"},
      {1'610'612'736, "1.5 GB"},
      {1'099'511'627'776, "1.0 TB"},
      {1'125'899'906'842'624, "1024.0 TB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(ModelStorage::humanSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace orvane
