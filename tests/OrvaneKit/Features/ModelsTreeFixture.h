#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A temporary models directory for one test, removed afterwards. Files are
// sparse: a multi-gigabyte file takes no disk space, yet reports its size.
class ModelsTree {
public:
  ModelsTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-models-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    root_ = buffer.data();
  }
  ~ModelsTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ModelsTree(const ModelsTree&) = delete;
  ModelsTree& operator=(const ModelsTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }

  // Creates the folder and its parents; returns its path.
  std::filesystem::path folder(const std::string& relative) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  // Creates a sparse file of `size` bytes (parents included); returns its path.
  std::filesystem::path file(const std::string& relative, std::int64_t size) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
      EXPECT_EQ(::ftruncate(fd, size), 0) << path;
      ::close(fd);
    }
    return path;
  }

  // Relative paths of every entry below the root, sorted (for "nothing else
  // changed" checks).
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      out.push_back(std::filesystem::relative(it->path(), root_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  std::filesystem::path root_;
};

// Sets an environment variable for one scope and restores the old value.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orvane::test
