/*
 * Checks how the per-user folders are derived from environment variables, without touching the
 * real environment. Each test builds a map of variables, lookupIn turns it into the lookup
 * function that base_folders takes, and the resulting paths are compared with literal ones. Only
 * the fallback for a missing home reads real account data.
 */
#include "OrvaneKit/Support/BaseFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace orvane {
namespace {

using Variables = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid after a temporary such as
// the one in lookupIn({}) is gone. A missing name gives nullopt, while a variable set to "" gives
// an empty string; the cases below need both.
base_folders::Environment lookupIn(const Variables& variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(BaseFolders, EachFolderComesFromItsVariableOrBelowHome) {
  struct Case {
    const char* what;
    Variables variables;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> scratch;
    std::optional<std::filesystem::path> cache;
  };
  // The four paths after the variables are config, data, scratch and cache. Scratch takes the
  // runtime folder first and then whatever the cache resolves to: with HOME=/h and
  // XDG_CACHE_HOME=/k but no runtime folder, it is /k and not /h/.cache.
  const Case cases[] = {
      {"only a home", {{"HOME", "/h"}}, "/h/.config", "/h/.local/share", "/h/.cache", "/h/.cache"},
      {"every variable set",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/k"},
        {"XDG_RUNTIME_DIR", "/run/user/7"}},
       "/c", "/d", "/run/user/7", "/k"},
      {"no runtime folder: the cache", {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/k"}}, "/h/.config", "/h/.local/share", "/k",
       "/k"},
      {"relative values are ignored",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", "./d"}, {"XDG_CACHE_HOME", "k"},
        {"XDG_RUNTIME_DIR", "run"}},
       "/h/.config", "/h/.local/share", "/h/.cache", "/h/.cache"},
      {"empty values are ignored",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_RUNTIME_DIR", ""}},
       "/h/.config", "/h/.local/share", "/h/.cache", "/h/.cache"},
  };
  for (const auto& c : cases) {
    const auto environment = lookupIn(c.variables);
    EXPECT_EQ(base_folders::configHome(environment), c.config) << c.what;
    EXPECT_EQ(base_folders::dataHome(environment), c.data) << c.what;
    EXPECT_EQ(base_folders::runtimeOrCacheHome(environment), c.scratch) << c.what;
    EXPECT_EQ(base_folders::cacheHome(environment), c.cache) << c.what;
  }
}

TEST(BaseFolders, WithoutAUsableHomeTheAccountsHomeStandsIn) {
  // The test runs as a user with an absolute home in the user database.
  const auto account = base_folders::home(lookupIn({}));
  // Fatal, because the lines below dereference the account's home.
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->is_absolute());
  // A relative or empty HOME counts as unset, so both lead to the same account folder as having no
  // HOME at all.
  EXPECT_EQ(base_folders::home(lookupIn({{"HOME", "relative/home"}})), account);
  EXPECT_EQ(base_folders::home(lookupIn({{"HOME", ""}})), account);
  EXPECT_EQ(base_folders::dataHome(lookupIn({})), *account / ".local" / "share");
  EXPECT_EQ(base_folders::home(lookupIn({{"HOME", "/elsewhere"}})), std::filesystem::path("/elsewhere"));
}

}  // namespace
}  // namespace orvane
