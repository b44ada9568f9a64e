// The model-folder helpers on arbitrary keys and folder names, and deletion
// by an arbitrary key in a small models directory that holds links to the
// outside: never a crash, and nothing outside the directory is touched.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OrvaneKit/Features/ModelDeletion.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) { std::ofstream(file) << "weights"; }

}  // namespace

void fuzzOne(std::string_view input) {
  const auto [key, name] = splitAtNul(input);
  (void)ModelDiskLocator::isUsableKey(key);
  (void)ModelDiskLocator::isOwnFolderKey(key);
  (void)ModelDiskLocator::folderMatches(name, key, true);
  (void)ModelDiskLocator::folderMatches(name, key, false);
  if (!ModelDiskLocator::isUsableKey(key)) {
    // An unusable key matches nothing, whatever the folder is called.
    FUZZ_CHECK(!ModelDiskLocator::folderMatches(name, key, true));
  }

  char pattern[] = "/tmp/orvane-fuzz-models-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const fs::path base = pattern;
  const fs::path root = base / "models";
  const fs::path outside = base / "outside";
  fs::create_directories(root / "hub" / "models--org--repo" / "blobs");
  fs::create_directories(outside / "models--org--repo");
  touch(root / "hub" / "models--org--repo" / "blobs" / "a");
  touch(outside / "models--org--repo" / "keep");
  touch(outside / "keep");
  fs::create_directory_symlink(outside, root / "hub" / "models--x--linked");
  fs::create_directory_symlink(outside, root / "hub" / "models--org--repo" / "escape");
  // A folder named by the input itself, where the name can be one.
  std::error_code ignored;
  if (!name.empty() && name.size() < 200 && name.find('/') == std::string_view::npos &&
      name.find('\0') == std::string_view::npos && name != "." && name != "..") {
    fs::create_directory(root / "hub" / std::string(name), ignored);
  }

  for (const auto& folder : ModelDiskLocator::matchingDirectories(key, root)) {
    const std::string text = folder.string();
    FUZZ_CHECK(text.starts_with(root.string() + "/"));
  }
  (void)ModelDeletion::remove(key, root);
  FUZZ_CHECK(fs::exists(outside / "keep"));
  FUZZ_CHECK(fs::exists(outside / "models--org--repo" / "keep"));
  FUZZ_CHECK(fs::exists(root));
  fs::remove_all(base, ignored);
}

}  // namespace orvane::fuzz
