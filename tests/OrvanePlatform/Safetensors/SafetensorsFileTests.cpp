/*
 * Builds safetensors files byte by byte in scratch folders and checks what the reader makes of
 * them. Headers are written as JSON values, turned into text and put between a length prefix and
 * raw data, so a test can break exactly one part of a file. Faults in the file's structure must
 * surface when it is opened, while a wrong type, shape or alignment must surface only when a
 * tensor is asked for as floats. The last tests cover ownership: the caller's descriptor, the life
 * of the mapping and what a move leaves behind.
 */
#include "OrvanePlatform/Safetensors/SafetensorsFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh folder under the system temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "orvane-safetensors-XXXXXX").string();
    // ADD_FAILURE records the failure and carries on; the ASSERT macros return from the function,
    // which a constructor does not allow.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~ScratchFolder() {
    // With an error code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  fs::path operator/(const std::string& relative) const { return root_ / relative; }

 private:
  fs::path root_;
};

void writeBytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a test opens it. A file already there is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of a file of the format: the header's length as 8 little-endian
// bytes, the header text, then `data`.
std::string fileBytes(const std::string& header, const std::string& data) {
  std::string bytes;
  // Each step shifts one more byte down and the cast keeps the lowest: a header of 300 bytes
  // (0x012C) gives 2C, 01 and six zeros.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(std::uint64_t(header.size()) >> (8 * i)));
  return bytes + header + data;
}

void writeFile(const fs::path& path, const std::string& header, const std::string& data) {
  writeBytes(path, fileBytes(header, data));
}

std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The header padded with spaces so the data starts on an 8-byte boundary,
// as writers of the format align it.
std::string paddedHeader(json header) {
  // Spaces after a JSON value are ignored by a parser but do count in the length prefix. A text of
  // 13 bytes gets 3 spaces, since 8 + 16 is a multiple of 8.
  std::string text = header.dump();
  while ((8 + text.size()) % 8 != 0) text.push_back(' ');
  return text;
}

// The offsets count from the start of the data: 6 floats fill 0 to 24, 2 floats fill 24 to 32, and
// three bytes fill 33 to 36. Byte 32 belongs to no tensor, and the empty tensor starts and ends at
// the very end of the data, so an open that succeeds accepts both.
const json wellFormed = {
    {"__metadata__", {{"format", "pt"}, {"note", "é"}}},
    {"matrix", {{"dtype", "F32"}, {"shape", {2, 3}}, {"data_offsets", {0, 24}}}},
    {"vector", {{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {24, 32}}}},
    {"odd", {{"dtype", "U8"}, {"shape", {3}}, {"data_offsets", {33, 36}}}},
    {"empty", {{"dtype", "F32"}, {"shape", {0}}, {"data_offsets", {36, 36}}}},
};
// 8 floats and 4 single bytes make the 36 bytes the header describes. The first single byte is the
// unclaimed one; its 9 differs from the 7 that follows, so reading one byte too early would show.
const std::string wellFormedData = floatBytes({1, 2, 3, 4, 5, 6, -1.5f, 0.25f}) + std::string("\x09\x07\x08\x09", 4);

TEST(SafetensorsFile, MapsTensorsAndMetadataAndChecksFloatShapes) {
  ScratchFolder scratch;
  const auto path = scratch / "model.safetensors";
  writeFile(path, paddedHeader(wellFormed), wellFormedData);
  auto file = SafetensorsFile::open(path);
  ASSERT_TRUE(file) << file.error();

  EXPECT_EQ(file->dataByteCount(), 36u);
  EXPECT_EQ(file->metadata(), (std::map<std::string, std::string>{{"format", "pt"}, {"note", "é"}}));
  // The metadata entry sits among the tensors in the header but must not be found as one.
  EXPECT_EQ(file->find("__metadata__"), nullptr);
  EXPECT_EQ(file->find("absent"), nullptr);
  const auto* odd = file->find("odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->dtype, "U8");
  EXPECT_EQ(odd->shape, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(odd->offset, 33u);
  ASSERT_EQ(odd->byteCount, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(odd->data), 3), "\x07\x08\x09");

  auto matrix = file->floats("matrix", {2, 3});
  ASSERT_TRUE(matrix) << matrix.error();
  EXPECT_EQ(std::vector<float>(*matrix, *matrix + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  auto vector = file->floats("vector", {2});
  ASSERT_TRUE(vector) << vector.error();
  EXPECT_EQ((*vector)[0], -1.5f);
  EXPECT_EQ((*vector)[1], 0.25f);
  // No elements is still a valid request; only success is checked, as there is nothing to read
  // through the pointer.
  EXPECT_TRUE(file->floats("empty", {0}));

  struct Refusal {
    const char* name;
    std::vector<std::int64_t> shape;
    std::string error;
  };
  // Shape {6} holds as many elements as {2, 3} and is refused all the same, so shapes are compared
  // side by side and not by their product. The odd tensor is asked for with its true shape, which
  // leaves its U8 type as the reason.
  const Refusal refusals[] = {
      {"absent", {2}, "missing tensor absent"},
      {"matrix", {3, 2}, "tensor matrix has another type or shape"},
      {"matrix", {6}, "tensor matrix has another type or shape"},
      {"odd", {3}, "tensor odd has another type or shape"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto floats = file->floats(refusal.name, refusal.shape);
    ASSERT_FALSE(floats);
    EXPECT_EQ(floats.error(), refusal.error);
  }
}

TEST(SafetensorsFile, FloatsOffTheirAlignmentAreRefused) {
  ScratchFolder scratch;
  const auto path = scratch / "unaligned.safetensors";
  const json header = {{"w", {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {1, 5}}}}};
  // The padded header puts the data on an 8-byte boundary, so the one filler byte moves the float
  // to an address that is not a multiple of 4. Opening still succeeds, because the entry itself is
  // well formed.
  writeFile(path, paddedHeader(header), std::string(1, '\0') + floatBytes({2}));
  auto file = SafetensorsFile::open(path);
  ASSERT_TRUE(file) << file.error();
  auto floats = file->floats("w", {1});
  ASSERT_FALSE(floats);
  EXPECT_EQ(floats.error(), "tensor w is not aligned");
}

TEST(SafetensorsFile, DamagedFilesAreErrorsNamingTheFault) {
  ScratchFolder scratch;
  const auto path = scratch / "damaged.safetensors";
  const std::string p = path.string();
  // Wraps the value as the header's only tensor, t, which is the name the expected errors mention.
  auto entry = [](json value) { return json{{"t", value}}.dump(); };
  struct Case {
    const char* name;
    std::string bytes;  // the whole file
    std::string error;
  };
  // Eight bytes of data unless a case says otherwise.
  auto file = [](const std::string& header, const std::string& data = std::string(8, '\0')) {
    return fileBytes(header, data);
  };
  // Each row has one fault, so its message shows which check caught it. The cut file keeps 9
  // bytes: a length of 2 and a single header byte. In the row ending past the data, nine U8
  // elements match the span 0 to 9, and only the 8 bytes of data are too few.
  const Case cases[] = {
      {"empty", "", p + " is not a safetensors file"},
      {"shorter than the length", std::string(7, '\0'), p + " is not a safetensors file"},
      {"header longer than the file", file("{}", "").substr(0, 9), p + ": header runs past the end"},
      {"header not JSON", file("{\"t\":"), p + ": unreadable header"},
      {"header not an object", file("[1,2]"), p + ": unreadable header"},
      {"entry not an object", file(entry(3)), p + ": malformed entry t"},
      {"no dtype", file(entry({{"shape", {2}}, {"data_offsets", {0, 8}}})), p + ": malformed entry t"},
      {"no shape", file(entry({{"dtype", "U8"}, {"data_offsets", {0, 8}}})), p + ": malformed entry t"},
      {"no offsets", file(entry({{"dtype", "U8"}, {"shape", {8}}})), p + ": malformed entry t"},
      {"dtype a number", file(entry({{"dtype", 8}, {"shape", {8}}, {"data_offsets", {0, 8}}})),
       p + ": malformed entry t"},
      {"shape not a list", file(entry({{"dtype", "U8"}, {"shape", 8}, {"data_offsets", {0, 8}}})),
       p + ": malformed entry t"},
      {"negative side", file(entry({{"dtype", "U8"}, {"shape", {-8}}, {"data_offsets", {0, 8}}})),
       p + ": malformed entry t"},
      {"fractional side", file(entry({{"dtype", "U8"}, {"shape", {2.5}}, {"data_offsets", {0, 8}}})),
       p + ": malformed entry t"},
      {"three offsets", file(entry({{"dtype", "U8"}, {"shape", {8}}, {"data_offsets", {0, 4, 8}}})),
       p + ": malformed entry t"},
      {"negative offset", file(entry({{"dtype", "U8"}, {"shape", {8}}, {"data_offsets", {-1, 8}}})),
       p + ": malformed entry t"},
      {"offset as text", file(entry({{"dtype", "U8"}, {"shape", {8}}, {"data_offsets", {"0", 8}}})),
       p + ": malformed entry t"},
      {"end past the data", file(entry({{"dtype", "U8"}, {"shape", {9}}, {"data_offsets", {0, 9}}})),
       p + ": tensor t lies outside the file"},
      {"end before the start", file(entry({{"dtype", "U8"}, {"shape", {0}}, {"data_offsets", {5, 4}}})),
       p + ": tensor t lies outside the file"},
      {"metadata not an object", file(json{{"__metadata__", {"a", "b"}}}.dump()), p + ": malformed metadata"},
      {"metadata value a number", file(json{{"__metadata__", {{"tokens", 12}}}}.dump()),
       p + ": malformed metadata tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    writeBytes(path, c.bytes);
    auto opened = SafetensorsFile::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST(SafetensorsFile, AHeaderClaimingOverAHundredMebibytesIsRefusedUnread) {
  ScratchFolder scratch;
  const auto path = scratch / "huge.safetensors";
  // One byte over 100 MiB, 104857601, the smallest length that is over the limit.
  const std::uint64_t claimed = 100u * 1024u * 1024u + 1;
  {
    // Sparse: the claimed header takes no disk space.
    std::string length;
    for (int i = 0; i < 8; ++i) length.push_back(static_cast<char>(claimed >> (8 * i)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, length.data(), 8), 8);
    // The file is extended to the full claimed size, so the header does not run past the end and
    // the size limit is the only reason left to refuse it.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(8 + claimed)), 0);
    ::close(fd);
  }
  auto opened = SafetensorsFile::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), path.string() + ": header is too large");
}

TEST(SafetensorsFile, OpensThroughLinksAndNamesWhatCannotBeOpened) {
  ScratchFolder scratch;
  writeFile(scratch / "model.safetensors", paddedHeader(wellFormed), wellFormedData);
  fs::create_symlink(scratch / "model.safetensors", scratch / "link.safetensors");
  auto linked = SafetensorsFile::open(scratch / "link.safetensors");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_NE(linked->find("matrix"), nullptr);

  const auto missing = scratch / "missing.safetensors";
  auto opened = SafetensorsFile::open(missing);
  ASSERT_FALSE(opened);
  // The text after the path is the system's message for a missing file.
  EXPECT_EQ(opened.error(), "cannot open " + missing.string() + ": No such file or directory");
}

TEST(SafetensorsFile, MapsADescriptorTheCallerKeepsAndOutlivesIt) {
  ScratchFolder scratch;
  const auto path = scratch / "model.safetensors";
  writeFile(path, paddedHeader(wellFormed), wellFormedData);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto file = SafetensorsFile::map(fd, path);
  ASSERT_TRUE(file) << file.error();
  // The descriptor is still the caller's to close.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
  // The mapping stays readable without the descriptor or the file's name.
  fs::remove(path);
  // On POSIX systems a removed file's contents last as long as a mapping of it does, so these
  // floats are still there.
  auto vector = file->floats("vector", {2});
  ASSERT_TRUE(vector) << vector.error();
  EXPECT_EQ((*vector)[0], -1.5f);

  // A damaged file on a descriptor names the path it was given.
  const auto damaged = scratch / "short.safetensors";
  // Four bytes cannot hold the 8-byte length.
  writeBytes(damaged, "1234");
  const int shortFd = ::open(damaged.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(shortFd, 0);
  auto refused = SafetensorsFile::map(shortFd, damaged);
  ::close(shortFd);
  ASSERT_FALSE(refused);
  // The reader was handed only a descriptor, so the name in the message comes from the path
  // argument.
  EXPECT_EQ(refused.error(), damaged.string() + " is not a safetensors file");
}

TEST(SafetensorsFile, MovingHandsOverTheMapping) {
  ScratchFolder scratch;
  writeFile(scratch / "a.safetensors", paddedHeader(wellFormed), wellFormedData);
  const json other = {{"__metadata__", {{"format", "other"}}},
                      {"only", {{"dtype", "F32"}, {"shape", {1}}, {"data_offsets", {0, 4}}}}};
  writeFile(scratch / "b.safetensors", paddedHeader(other), floatBytes({7}));
  auto a = SafetensorsFile::open(scratch / "a.safetensors");
  auto b = SafetensorsFile::open(scratch / "b.safetensors");
  ASSERT_TRUE(a && b);

  SafetensorsFile moved(std::move(*a));
  // Reading the moved-from object is intended: it has to behave as an empty file and not point
  // into the mapping it gave away.
  EXPECT_EQ(a->find("matrix"), nullptr);
  EXPECT_EQ(a->dataByteCount(), 0u);
  auto matrix = moved.floats("matrix", {2, 3});
  ASSERT_TRUE(matrix);
  EXPECT_EQ((*matrix)[5], 6.0f);

  // Assigning over a mapped file lets go of its mapping and takes the other's.
  moved = std::move(*b);
  EXPECT_EQ(moved.find("matrix"), nullptr);
  EXPECT_EQ(moved.metadata().at("format"), "other");
  EXPECT_EQ(moved.dataByteCount(), 4u);
  auto only = moved.floats("only", {1});
  ASSERT_TRUE(only);
  // The first star unwraps the result, the second reads the float it points to.
  EXPECT_EQ(**only, 7.0f);
}

}  // namespace
}  // namespace orvane
