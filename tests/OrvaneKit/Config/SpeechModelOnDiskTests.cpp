/*
 * Checks when the model files on disk make a speech engine ready. isModelDownloaded adds up the
 * files in the repository folder of one backend and compares the total with that engine's
 * threshold; racedEngines then selects engines through a callback built on it. Tests that need
 * files build a ModelsTree of their own, so no sizes carry over.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "tests/OrvaneKit/Features/ModelsTreeFixture.h"

namespace orvane {
namespace {

TEST(SpeechModelOnDisk, HalfTheExpectedSizeMakesAnEngineReady) {
  struct Row {
    SpeechBackend backend;
    const char* folder;
    // Smallest total in bytes that counts as ready.
    std::int64_t threshold;
  };
  const Row rows[] = {
      {SpeechBackend::whisperKit, "models--argmaxinc--whisper", 80'500'000},
      {SpeechBackend::fluidAudio, "models--FluidInference--parakeet", 335'500'000},
      {SpeechBackend::nemotron, "models--nvidia--nemotron", 300'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(toString(row.backend));
    test::ModelsTree tree;
    EXPECT_FALSE(isModelDownloaded(row.backend, tree.root()));

    // Two files in the repository folder count together.
    tree.file(std::string(row.folder) + "/blobs/a", row.threshold - 1 - 1000);
    tree.file(std::string(row.folder) + "/blobs/b", 1000);
    // The two files add up to threshold - 1, one byte short.
    EXPECT_FALSE(isModelDownloaded(row.backend, tree.root()));

    // Writing b again replaces its 1000 bytes with 1001, so the total lands exactly on the
    // threshold, which must already be enough.
    tree.file(std::string(row.folder) + "/blobs/b", 1001);
    EXPECT_TRUE(isModelDownloaded(row.backend, tree.root()));

    // An unfinished hub download spoils it whatever the size.
    tree.file(std::string(row.folder) + "/blobs/c.incomplete", 10);
    EXPECT_FALSE(isModelDownloaded(row.backend, tree.root()));
  }
}

TEST(SpeechModelOnDisk, OneEnginesFilesDoNotCountForAnother) {
  test::ModelsTree tree;
  tree.file("models--nvidia--nemotron/blobs/a", 700'000'000);
  EXPECT_TRUE(isModelDownloaded(SpeechBackend::nemotron, tree.root()));
  EXPECT_FALSE(isModelDownloaded(SpeechBackend::fluidAudio, tree.root()));
  EXPECT_FALSE(isModelDownloaded(SpeechBackend::whisperKit, tree.root()));
  const auto raced = racedEngines([&](SpeechBackend b) { return isModelDownloaded(b, tree.root()); });
  // appleSpeechAnalyzer is selected as well, although the tree holds nothing for it, because it
  // needs no model files.
  EXPECT_EQ(raced, (std::vector{SpeechBackend::appleSpeechAnalyzer, SpeechBackend::nemotron}));
}

TEST(SpeechModelOnDisk, EnginesWithoutModelFilesAreAlwaysReady) {
  // With no such folder, a true result cannot come from files that were found. For whisperKit the
  // missing root simply reads as not downloaded.
  const std::filesystem::path missing = "/nonexistent/orvane-models";
  for (SpeechBackend backend :
       {SpeechBackend::appleSpeechAnalyzer, SpeechBackend::localAPI, SpeechBackend::remoteAPI}) {
    EXPECT_TRUE(isModelDownloaded(backend, missing)) << toString(backend);
  }
  EXPECT_FALSE(isModelDownloaded(SpeechBackend::whisperKit, missing));
}

}  // namespace
}  // namespace orvane
