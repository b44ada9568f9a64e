/*
 * Pins the Base64 codec from both sides: known pairs go through encode and decode, every byte
 * value makes the round trip, and malformed text has to come back as nullopt instead of partly
 * decoded bytes.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Support/Base64.h"

namespace orvane {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  const std::vector<std::pair<std::string_view, std::string_view>> vectors = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64::encode(bytes(plain)), encoded) << plain;
    EXPECT_EQ(Base64::decode(encoded), bytes(plain)) << encoded;
  }
}

TEST(Base64Test, UsesPlusAndSlashAndEveryByteValueRoundTrips) {
  // In six-bit groups these three bytes are 62, 63, 62, 63, the two values that map to "+" and
  // "/".
  EXPECT_EQ(Base64::encode(std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}), "+/+/");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = Base64::encode(all);
  // 256 bytes become 344 characters, far beyond the 76 at which MIME encoders wrap, so line
  // wrapping would show here.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Base64::decode(text), all);
}

TEST(Base64Test, RejectsTextThatIsNotPaddedBase64) {
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zg==Zm9v", "=Zm9", "Zm=v", "Zm 9v"}) {
    EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvane
