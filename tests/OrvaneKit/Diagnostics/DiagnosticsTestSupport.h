/*
 * Gives the diagnostics tests their fixtures: temporary folders, files of a chosen size, an
 * editable environment, small file helpers and a fake image codec with pixel checks. Everything is
 * inline or defined in a class, so several test files can include it. ScratchFolder owns what is
 * created beneath it, so paths built from it are valid only during its lifetime. FakeEnvironment
 * works the other way: its lookup functions share ownership of the values and may outlive it.
 */
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Image/PNGCoding.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane::test {

// A fresh folder under the system temporary folder, removed with the object.
class ScratchFolder {
public:
  ScratchFolder() {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable string of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-diag-XXXXXX").string();
    // A constructor can't use the ASSERT macros, which return a value-like expression, so the
    // failure is recorded and root_ stays empty.
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    root_ = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Pass relative paths only: joining an absolute path replaces the root, and the result would lie
  // outside the folder.
  std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }

private:
  std::filesystem::path root_;
};

// A file of `size` bytes that takes no disk space, parent folders included.
inline void sparseFile(const std::filesystem::path& path, std::int64_t size) {
  std::filesystem::create_directories(path.parent_path());
  // O_TRUNC drops earlier content, so a test can call this again on the same path to give the file
  // a new size.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // ASSERT returns from this helper only, so the calling test carries on after the failure.
  ASSERT_GE(fd, 0) << path;
  // EXPECT, not ASSERT, so that the descriptor is still closed when resizing fails.
  EXPECT_EQ(::ftruncate(fd, size), 0) << path;
  ::close(fd);
}

// An environment a test edits while the code under test reads it.
class FakeEnvironment {
public:
  // Passing nullopt removes the variable, which a lookup then reports as unset rather than as
  // empty text.
  void set(const std::string& name, std::optional<std::string> value) {
    std::lock_guard guard(state_->mutex);
    if (value) {
      state_->values[name] = *value;
    } else {
      state_->values.erase(name);
    }
  }
  EnvironmentLookup lookup() const {
    // The lambda holds its own shared_ptr to the state. It sees later calls to set and stays valid
    // after the FakeEnvironment is gone.
    return [state = state_](std::string_view name) -> std::optional<std::string> {
      std::lock_guard guard(state->mutex);
      const auto it = state->values.find(std::string(name));
      if (it == state->values.end()) return std::nullopt;
      // The value is copied out while the lock is held, so no reference to the map escapes it.
      return it->second;
    };
  }

private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::string> values;
  };
  // Copies of a FakeEnvironment share this state, so an edit through one shows in the others.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline unsigned permissionBits(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes a symbolic link itself, not its target. The failure value, 010000 in octal,
  // lies just above the mask and so can't equal real permission bits.
  if (::lstat(path.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing content. The parent folder must already exist, unlike with sparseFile.
inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A stand-in image format for the logic above the codec: "FAKE", width and
// height as one byte each, then the RGBA pixels.
class FakePNGCodec final : public PNGCoding {
public:
  static std::vector<std::uint8_t> bytes(const RGBAImage& image) {
    std::vector<std::uint8_t> out = {
        'F', 'A', 'K', 'E', static_cast<std::uint8_t>(image.width), static_cast<std::uint8_t>(image.height)};
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
  }

  std::optional<RGBAImage> decode(std::span<const std::uint8_t> png) const override {
    // The length test comes first so that the memcmp and the reads of bytes 4 and 5 stay within
    // the span.
    if (png.size() < 6 || std::memcmp(png.data(), "FAKE", 4) != 0) return std::nullopt;
    RGBAImage image{png[4], png[5], {png.begin() + 6, png.end()}};
    if (!image.isWellFormed()) return std::nullopt;
    return image;
  }
  std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& image) const override {
    if (!image.isWellFormed() || image.width > 255 || image.height > 255) return std::nullopt;
    return bytes(image);
  }
};

// An opaque image of one colour.
inline RGBAImage solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                            std::uint8_t a = 255) {
  RGBAImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

struct RGBA {
  // Plain ints, so that the stream operator prints numbers; byte-sized channels would be printed
  // as characters.
  int r, g, b, a;
  bool operator==(const RGBA&) const = default;
};

inline RGBA pixelAt(const RGBAImage& image, int x, int y) {
  // Four bytes are read from the offset, so x and y must lie inside the image.
  const auto* p = image.pixels.data() + image.offset(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Declared in the namespace of RGBA so that GoogleTest finds it and prints colours when a
// comparison fails.
inline std::ostream& operator<<(std::ostream& out, const RGBA& c) {
  return out << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

}  // namespace orvane::test
