/*
 * Table tests for the URL rules behind requests and redirects, all on plain strings without a
 * network. They fix when a redirect keeps the Authorization header, how an operation path is
 * joined to a configured base, and how a Location value is resolved against the current URL.
 * Joining and resolving give nullopt for the unusable inputs tried here.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Support/HTTP/HTTPURL.h"

namespace orvane {
namespace {

TEST(RedirectAuthorizationTest, KeepsTheHeaderOnlyWithinTheFirstRequestsOrigin) {
  struct Case {
    const char* first;
    const char* next;
    bool keeps;
  };
  // Scheme, host and port all have to match, while path and query may differ. Spelling counts too:
  // a written-out :443 or an upper-case host is treated as another origin although it names the
  // same server, and the cost is only a dropped header.
  const std::vector<Case> cases = {
      {"https://api.example.com/v1/chat", "https://api.example.com/v2/other?x=1", true},
      {"https://api.example.com/v1", "https://cdn.example.com/v1", false},
      {"https://api.example.com/v1", "http://api.example.com/v1", false},
      {"https://api.example.com:8443/v1", "https://api.example.com:9443/v1", false},
      {"https://api.example.com/v1", "https://api.example.com:443/v1", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"https://api.example.com/v1", "https://API.example.com/v1", false},
      {"http://[::1]:8080/a", "http://[::1]:8080/b", true},
      {"http://[::1]:8080/a", "http://127.0.0.1:8080/b", false},
      {"not a url", "https://x/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redirectKeepsAuthorization(c.first, c.next), c.keeps) << c.first << " -> " << c.next;
  }
}

TEST(HTTPURLTest, AppendsOperationPathsUnderTheBase) {
  struct Case {
    const char* base;
    const char* expected;
  };
  // A base with or without a trailing slash gives the same result, with no doubled slash. A query
  // on the base stays behind the added path: "/openai/v1?api-version=2" becomes
  // "/openai/v1/chat/completions?api-version=2".
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1/chat/completions"},
      {"http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1/chat/completions"},
      {"http://127.0.0.1:1234", "http://127.0.0.1:1234/chat/completions"},
      {"https://host/openai/v1?api-version=2", "https://host/openai/v1/chat/completions?api-version=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(HTTPURL::appendingPath(c.base, "chat/completions"), c.expected) << c.base;
  EXPECT_EQ(HTTPURL::appendingPath("no scheme here", "chat/completions"), std::nullopt);
}

// The component used to go into the path as written: a blank, "?" or "#"
// changed what the URL named. (The parser writes escapes in lower case.)
TEST(HTTPURLTest, AppendedComponentsCannotChangeWhatTheURLNames) {
  struct Case {
    const char* component;
    const char* expected;
  };
  // "/" in the component still separates segments, but other delimiters are escaped. Dots are
  // escaped only where they make up a whole segment: ".." becomes "%2e%2e", while "v1.2" stays as
  // it is. A "%" is always taken literally and becomes "%25", so a component must not be passed in
  // already escaped. Non-ASCII text is escaped byte by byte, which gives two escapes for the last
  // letter of "café".
  const Case cases[] = {
      {"chat/completions", "https://a.example/v1/chat/completions?x=1"},
      {"a b", "https://a.example/v1/a%20b?x=1"},
      {"models?evil=1", "https://a.example/v1/models%3fevil%3d1?x=1"},
      {"models#frag", "https://a.example/v1/models%23frag?x=1"},
      {"../admin", "https://a.example/v1/%2e%2e/admin?x=1"},
      {"./x/.", "https://a.example/v1/%2e/x/%2e?x=1"},
      {"v1.2/x~y_z-w", "https://a.example/v1/v1.2/x~y_z-w?x=1"},
      {"100%", "https://a.example/v1/100%25?x=1"},
      {"caf\xc3\xa9", "https://a.example/v1/caf%c3%a9?x=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTPURL::appendingPath("https://a.example/v1?x=1", c.component), c.expected) << c.component;
  }
}

TEST(HTTPURLTest, ResolvesRedirectTargets) {
  // A leading slash replaces the whole path. Without one, only the last segment goes, so "next"
  // against "/v1/chat" gives "/v1/next".
  EXPECT_EQ(HTTPURL::resolve("https://a.example/v1/chat", "/moved"), "https://a.example/moved");
  EXPECT_EQ(HTTPURL::resolve("https://a.example/v1/chat", "next"), "https://a.example/v1/next");
  // A full URL replaces everything, and its fragment is dropped, since fragments are not part of
  // an HTTP request.
  EXPECT_EQ(HTTPURL::resolve("https://a.example/v1/chat", "http://b.example:81/x#frag"), "http://b.example:81/x");
  // An empty target is refused and does not resolve to the base itself, which would repeat the
  // same request.
  EXPECT_EQ(HTTPURL::resolve("https://a.example/v1/chat", ""), std::nullopt);
}

}  // namespace
}  // namespace orvane
