/*
 * Checks how an API endpoint, made of a base URL, a key and a model, decodes from JSON, when it
 * counts as configured, and which URLs may carry its key. Text goes through EndpointURL::parse
 * first, and schemeAllowsKey and isLoopbackHost then judge the parsed result, not the text. The
 * tables run each row under SCOPED_TRACE, so a failure names its input. Key lookup is tested with
 * an injected EnvironmentLookup, so no test has to change the process environment.
 */
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

const std::string kFixture = std::string(ORVANE_CONFIG_FIXTURES) + "/api-endpoint.json";

TEST(APIEndpointConfig, JSONFixtureCases) {
  const auto fixture = test::loadJSONFixture(kFixture);
  // The expected results below are built by patching the fixture's defaults, so those are first
  // held against the code's own empty endpoint.
  test::expectSameKeys(APIEndpointConfig::empty().toJSON(), fixture.at("defaults"));
  for (const auto& c : fixture.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto decoded = APIEndpointConfig::fromJSON(c.at("input"));
    // "fails" may be absent and then means that decoding must succeed. The continue also keeps a
    // failing case away from c.at("decoded"), which throws when the key is missing.
    if (c.value("fails", false)) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    test::expectSameKeys(decoded->toJSON(), test::patched(fixture.at("defaults"), c.at("decoded")));
    EXPECT_EQ(APIEndpointConfig::fromJSON(decoded->toJSON()), decoded);
  }
}

TEST(APIEndpointConfig, EmptyIsNeitherConfiguredNorSafe) {
  const APIEndpointConfig& empty = APIEndpointConfig::empty();
  EXPECT_FALSE(empty.url().has_value());
  EXPECT_FALSE(empty.isConfigured());
  EXPECT_FALSE(empty.schemeIsSafe());
  EXPECT_EQ(empty, APIEndpointConfig{});
}

TEST(APIEndpointConfig, IsConfiguredNeedsAParsableURLAndAModel) {
  struct Row {
    APIEndpointConfig endpoint;
    bool configured;
    bool safe;
  };
  const Row rows[] = {
      {{"http://localhost:1234/v1", "", "whisper-1"}, true, true},
      {{"http://localhost:1234/v1", "sk-1", "whisper-1"}, true, true},
      {{"https://api.example.com/v1", "", ""}, false, true},
      {{"http://192.168.1.20:8000/v1", "", "llava"}, true, false},
      // Not trimmed, so a leading blank leaves nothing libcurl reads.
      {{" https://api.example.com/v1", "", "m"}, false, false},
      {{"localhost:1234", "", "m"}, false, false},
      {{"not a url", "", "m"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.endpoint.baseURL);
    EXPECT_EQ(row.endpoint.isConfigured(), row.configured);
    EXPECT_EQ(row.endpoint.schemeIsSafe(), row.safe);
  }
}

TEST(APIEndpointConfig, KeysGoOnlyOverHTTPSOrToThisMachine) {
  const std::pair<const char*, bool> rows[] = {
      {"https://api.example.com/v1", true},
      {"HTTPS://API.EXAMPLE.COM/v1", true},
      {"https://192.168.1.20", true},
      {"http://localhost:1234/v1", true},
      {"http://LocalHost:1234", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://[::1]:8080", true},
      {"http://[::1]/v1", true},
      // libcurl reads short and numeric forms of 127.0.0.1 as that address, and
      // connects there, so they count as it.
      {"http://127.1:8080", true},
      {"http://2130706433/", true},
      {"http://127.0.0.2", false},
      {"http://127.0.0.2:8080/v1", false},
      {"http://0.0.0.0:8080", false},
      {"http://192.168.1.20:8000/v1", false},
      {"http://api.example.com/v1", false},
      {"http://localhost./v1", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost.example.com/", false},
      // The host is what libcurl would connect to, not what the text seems to say.
      {"http://127.0.0.1\\@attacker.example/", false},
      {"http://localhost@attacker.example/", false},
      {"http://attacker.example#@localhost/", false},
  };
  for (const auto& [text, allowed] : rows) {
    SCOPED_TRACE(text);
    auto url = EndpointURL::parse(text);
    // Refused rows must parse too; otherwise a false could come from a failed parse instead of
    // from the rule under test.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(APIEndpointConfig::schemeAllowsKey(*url), allowed);
  }
}

TEST(APIEndpointConfig, OtherSchemesNeverCarryAKey) {
  // Whether libcurl parses these at all depends on the protocols it was built with.
  for (const char* text :
       {"ftp://localhost/", "ws://localhost:8080", "file:///tmp/key", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(text);
    auto url = EndpointURL::parse(text);
    if (url) {
      EXPECT_FALSE(APIEndpointConfig::schemeAllowsKey(*url));
    }
    // Stands outside the if because it must hold either way: a URL that does not parse is no more
    // allowed a key than one with the wrong scheme.
    EXPECT_FALSE((APIEndpointConfig{text, "", "m"}).schemeIsSafe());
  }
}

TEST(APIEndpointConfig, TextsThatAreNoAbsoluteURLHaveNoURL) {
  for (const char* text : {"", "localhost:1234", "api.example.com/v1", "/v1/chat", " http://localhost",
                           "http://", "http://a b/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(EndpointURL::parse(text).has_value());
    EXPECT_FALSE((APIEndpointConfig{text, "", "m"}).schemeIsSafe());
  }
  EXPECT_FALSE(EndpointURL::parse(std::string_view("http://localhost\0.attacker.example", 34)).has_value());
}

TEST(APIEndpointConfig, LoopbackHostIsReportedWithoutBrackets) {
  auto v6 = EndpointURL::parse("http://[::1]:8080/v1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->scheme, "http");
  EXPECT_TRUE(APIEndpointConfig::isLoopbackHost(*v6));
  auto named = EndpointURL::parse("HTTP://LOCALHOST:1234");
  ASSERT_TRUE(named);
  // The scheme comes back in lower case even though the text had HTTP, so callers can compare it
  // directly.
  EXPECT_EQ(named->scheme, "http");
  EXPECT_TRUE(APIEndpointConfig::isLoopbackHost(*named));
}

TEST(APIEndpointConfig, ResolvedKeyFallsBackToTheNamedVariable) {
  struct Row {
    const char* name;
    std::string storedKey;
    std::map<std::string, std::string> environment;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"stored key wins over the variable", "sk-stored", {{"OPENAI_API_KEY", "sk-env"}}, "sk-stored"},
      {"variable when nothing is stored", "", {{"OPENAI_API_KEY", "sk-env"}}, "sk-env"},
      {"unset variable", "", {}, std::nullopt},
      {"empty variable", "", {{"OPENAI_API_KEY", ""}}, std::nullopt},
      {"another variable is not read", "", {{"ORVANE_STT_API_KEY", "sk-stt"}}, std::nullopt},
      {"blanks count as a stored key", "  ", {{"OPENAI_API_KEY", "sk-env"}}, "  "},
      {"blanks count as a variable value", "", {{"OPENAI_API_KEY", " "}}, " "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> asked;
    // An unset name gives nullopt and a set but empty one gives "", so those two rows take
    // different paths to the same missing key. The lambda refers to this row and to asked, and
    // must not outlive the iteration.
    const EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
      asked.emplace_back(name);
      auto it = row.environment.find(std::string(name));
      if (it == row.environment.end()) return std::nullopt;
      return it->second;
    };
    const APIEndpointConfig endpoint{"https://api.example.com/v1", row.storedKey, "m"};
    EXPECT_EQ(endpoint.resolvedKey("OPENAI_API_KEY", environment), row.expected);
    // The environment is consulted only when no key is stored.
    EXPECT_EQ(asked.empty(), !row.storedKey.empty());
  }
}

TEST(APIEndpointConfig, ProcessEnvironmentLookupReadsWithoutWriting) {
  // Reads only: the process environment is left as it is.
  const char* path = std::getenv("PATH");
  // Building a std::string from a null pointer is undefined, so the test has to stop here if PATH
  // is unset.
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(processEnvironment("PATH"), std::string(path));
  EXPECT_EQ(processEnvironment("ORVANE_NO_SUCH_VARIABLE_FOR_TESTS"), std::nullopt);
}

}  // namespace
}  // namespace orvane
