#include <gtest/gtest.h>

#include "OrvaneKit/Support/HTTP/LineSplitter.h"

namespace orvane {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    splitter.feed(chunk, [&](std::string&& line) {
      lines.push_back(std::move(line));
      return true;
    });
  }
  if (auto last = splitter.finish()) lines.push_back(std::move(*last));
  return lines;
}

TEST(LineSplitterTest, SplitsAtLFCRAndCRLF) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"LF", {"a\nb\n"}, {"a", "b"}},
      {"CR", {"a\rb\r"}, {"a", "b"}},
      {"CRLF", {"a\r\nb\r\n"}, {"a", "b"}},
      {"CRLF split across chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"CR then CR is an empty line", {"a\r\rb"}, {"a", "", "b"}},
      {"LF CR is two terminators", {"a\n\rb"}, {"a", "", "b"}},
      {"unterminated tail", {"a\nta", "il"}, {"a", "tail"}},
      {"line across chunks", {"da", "ta: x", "\n"}, {"data: x"}},
      {"empty lines kept", {"\n\n"}, {"", ""}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(LineSplitterTest, StopsWhenTheConsumerDoes) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const bool carriedOn = splitter.feed("one\ntwo\nthree\n", [&](std::string&& line) {
    lines.push_back(std::move(line));
    return lines.size() < 2;
  });
  EXPECT_FALSE(carriedOn);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace orvane
