// orvane-match-reference [--installed-in PREFIX] <folder>: embeds the
// window-search matching rule's reference texts with the model the app
// would load, and keeps them in <folder>, where the app's first search reads
// them rather than embedding them itself. The app looked for is the one
// beside this executable, or with --installed-in the one installed in
// PREFIX/bin. The build and `make install` run it. Without a model it writes
// nothing; a file already there for the same model and texts is left as it
// is.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"

int main(int argc, char** argv) {
  using namespace orvane;
  std::optional<std::filesystem::path> prefix;
  int at = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--installed-in") {
    prefix = argv[2];
    at = 3;
  }
  if (argc != at + 1) {
    std::fprintf(stderr, "usage: orvane-match-reference [--installed-in PREFIX] <folder>\n");
    return 2;
  }
  // The models directory as the app resolves it.
  ModelStorage::bootstrapCacheEnvironment();
  std::optional<MiniLMEncoder::Locations> locations;
  if (prefix) {
    locations = MiniLMEncoder::defaultLocations();
    locations->installedFolder = base_folders::dataFolderIn(*prefix) / MiniLMEncoder::installedFolderName;
  }
  const TextEmbedderChoice choice = makeTextEmbedder(locations);
  if (choice.embedder->identity().empty()) {
    std::printf("orvane-match-reference: no text-embedding model found, so no reference vectors were made\n");
    return 0;
  }
  const ReferenceVectorFile file{std::filesystem::path(argv[at])};
  const auto reference = WindowSearchMatch::embedReference(*choice.embedder, {}, &file);
  std::error_code error;
  if (reference.isEmpty() || !std::filesystem::exists(file.path(), error)) {
    // The app embeds them at its first search then; nothing is lost.
    std::fprintf(stderr, "orvane-match-reference: the reference vectors could not be made or kept in %s\n",
                 argv[at]);
    return 0;
  }
  std::printf("orvane-match-reference: %s\n", file.path().c_str());
  return 0;
}
