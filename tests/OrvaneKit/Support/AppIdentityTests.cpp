/*
 * Checks how the program's name decides which edition it is and which third-party notices it
 * lists. The display name comes from the bundle values or a fallback, markers inside it select the
 * edition, and the edition selects the groups of notices.
 */
#include "OrvaneKit/Support/AppIdentity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Support/BuildInfo.h"

namespace orvane {
namespace {

using AppIdentity::Edition;

TEST(AppIdentityTest, BuildValuesWithFallbacks) {
  // A bundle without values falls back to a fixed name and to the version dev, each on its own.
  EXPECT_EQ(AppIdentity::displayName(AppIdentity::BundleInfo{}), "Orvane");
  EXPECT_EQ(AppIdentity::version(AppIdentity::BundleInfo{}), "dev");
  AppIdentity::BundleInfo bundle{"Orvane STT", "1.2.3"};
  EXPECT_EQ(AppIdentity::displayName(bundle), "Orvane STT");
  EXPECT_EQ(AppIdentity::version(bundle), "1.2.3");

  // This build's values are the ones CMake generated.
  EXPECT_EQ(AppIdentity::displayName(), std::string(buildinfo::displayName));
  EXPECT_EQ(AppIdentity::version(), std::string(buildinfo::version));
}

TEST(AppIdentityTest, EditionMarkers) {
  struct Row {
    const char* name;
    Edition edition;
  };
  // Markers are matched with their exact case and anywhere in the name, even without spaces. When
  // several occur, WM wins over STT and STT over OCR, wherever they stand: Orvane OCR WM is
  // windowManagement. A name with no known marker, such as Orvane VLM, is the full edition.
  const std::vector<Row> rows{
      {"Orvane", Edition::full},
      {"", Edition::full},
      {"Orvane WM", Edition::windowManagement},
      {"Orvane STT", Edition::speech},
      {"Orvane OCR", Edition::textRecognition},
      {"Orvane VLM", Edition::full},
      {"Orvane Agent", Edition::full},
      {"OrvaneWMSTT", Edition::windowManagement},
      {"Orvane STT OCR", Edition::speech},
      {"Orvane OCR WM", Edition::windowManagement},
      {"Orvane wm", Edition::full},
      {"Orvane stt", Edition::full},
      {"Orvane Ocr", Edition::full},
  };
  for (const Row& row : rows) EXPECT_EQ(AppIdentity::edition(row.name), row.edition) << row.name;
}

TEST(AppIdentityTest, NoticesFollowTheEdition) {
  using namespace ThirdPartyLicenseCatalog;
  // Joins the groups in the order given, so the comparisons below check the order of the notices
  // as well as their presence.
  auto concat = [](std::initializer_list<std::span<const ThirdPartyLicense>> lists) {
    std::vector<ThirdPartyLicense> out;
    for (auto list : lists) out.insert(out.end(), list.begin(), list.end());
    return out;
  };
  // WM decides the edition here, so the asr notices are left out although the name also contains
  // STT.
  EXPECT_EQ(AppIdentity::bundledLicenses("Orvane WM STT"), concat({foundation()}));
  EXPECT_EQ(AppIdentity::bundledLicenses("Orvane STT"), concat({foundation(), asr()}));
  EXPECT_EQ(AppIdentity::bundledLicenses("Orvane OCR"), concat({foundation(), asr()}));
  EXPECT_EQ(AppIdentity::bundledLicenses("Orvane"), concat({foundation(), asr(), onDeviceInference()}));
  EXPECT_EQ(AppIdentity::bundledLicenses(), AppIdentity::bundledLicenses(AppIdentity::displayName()));
}

TEST(AppIdentityTest, NoticesAreComplete) {
  std::set<std::string> names;
  // The full edition is used because it joins all three groups, which also brings to light a name
  // listed in two of them.
  for (const ThirdPartyLicense& notice : AppIdentity::bundledLicenses("Orvane")) {
    EXPECT_FALSE(notice.name.empty());
    EXPECT_FALSE(notice.license.empty()) << notice.name;
    EXPECT_TRUE(notice.url.starts_with("https://")) << notice.name;
    // The second member of the result of insert is false when the name was already in the set.
    EXPECT_TRUE(names.insert(notice.name).second) << "listed twice: " << notice.name;
  }
  // The libraries every part of the program is built on.
  for (const char* core : {"spdlog", "{fmt}", "libcurl"}) EXPECT_TRUE(names.contains(core)) << core;
}

}  // namespace
}  // namespace orvane
