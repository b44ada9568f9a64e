// orvane-match-reference <folder>: embeds the window-search matching rule's
// reference texts with the model the app would load from this folder of
// executables, and keeps them in <folder>, where the app's first search reads
// them rather than embedding them itself. The build runs it. Without a model
// it writes nothing; a file already there for the same model and texts is
// left as it is.
#include <cstdio>
#include <filesystem>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane-match-reference <folder>\n");
    return 2;
  }
  // The models directory as the app resolves it.
  ModelStorage::bootstrapCacheEnvironment();
  const TextEmbedderChoice choice = makeTextEmbedder();
  if (choice.embedder->identity().empty()) {
    std::printf("orvane-match-reference: no text-embedding model found, so no reference vectors were made\n");
    return 0;
  }
  const ReferenceVectorFile file{std::filesystem::path(argv[1])};
  const auto reference = WindowSearchMatch::embedReference(*choice.embedder, {}, &file);
  std::error_code error;
  if (reference.isEmpty() || !std::filesystem::exists(file.path(), error)) {
    // The app embeds them at its first search then; nothing is lost.
    std::fprintf(stderr, "orvane-match-reference: the reference vectors could not be made or kept in %s\n", argv[1]);
    return 0;
  }
  std::printf("orvane-match-reference: %s\n", file.path().c_str());
  return 0;
}
