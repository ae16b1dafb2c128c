// The real-time connection picks its proxy from the same variables, in the
// same order, as libcurl does for every other connection.

#include "platform/http/proxy_route.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace corvenza::http {
namespace {

constexpr const char* kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// Sets exactly the variables of one case; the others are cleared.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& set) {
    for (const char* name : kVariables) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

struct Case {
  const char* what;
  std::map<std::string, std::string> environment;
  const char* scheme;
  const char* host;
  const char* configured;
  /// "host:port", "" for a direct connection, or "error: <words>".
  const char* route;
  const char* authorization = "";
};

TEST(ProxyRouteTest, PicksTheProxyLikeLibcurl) {
  const Case cases[] = {
      {"nothing set", {}, "wss", "api.example", "", ""},
      {"https_proxy for wss",
       {{"https_proxy", "http://proxy:3128"}},
       "wss",
       "api.example",
       "",
       "proxy:3128"},
      {"upper case too", {{"HTTPS_PROXY", "proxy:8080"}}, "wss", "api.example", "", "proxy:8080"},
      {"lower case first",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
       "wss",
       "api.example",
       "",
       "low:1"},
      {"no port: 1080", {{"https_proxy", "http://proxy"}}, "wss", "api.example", "", "proxy:1080"},
      {"http_proxy for ws",
       {{"http_proxy", "http://plain:3128"}},
       "ws",
       "api.example",
       "",
       "plain:3128"},
      {"never HTTP_PROXY", {{"HTTP_PROXY", "http://cgi:1"}}, "ws", "api.example", "", ""},
      {"not http_proxy for wss", {{"http_proxy", "http://plain:1"}}, "wss", "api.example", "", ""},
      {"all_proxy last",
       {{"ALL_PROXY", "http://all:9"}, {"https_proxy", "http://first:1"}},
       "wss",
       "api.example",
       "",
       "first:1"},
      {"all_proxy alone", {{"ALL_PROXY", "http://all:9"}}, "wss", "api.example", "", "all:9"},
      {"the setting wins",
       {{"https_proxy", "http://env:1"}},
       "wss",
       "api.example",
       "http://set:2",
       "set:2"},
      {"no_proxy names the host",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "other, api.example"}},
       "wss",
       "API.example",
       "",
       ""},
      {"no_proxy names the domain",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".example"}},
       "wss",
       "api.example",
       "",
       ""},
      {"a suffix is not a domain",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "ample"}},
       "wss",
       "api.example",
       "",
       "p:1"},
      {"no_proxy * and the setting", {{"no_proxy", "*"}}, "wss", "api.example", "http://set:2", ""},
      {"an address",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1"}},
       "wss",
       "127.0.0.1",
       "",
       ""},
      {"credentials",
       {{"https_proxy", "http://al%40ice:s%3Acret@p:1"}},
       "wss",
       "api.example",
       "",
       "p:1",
       "Basic YWxAaWNlOnM6Y3JldA=="},
      {"an IPv6 proxy",
       {{"https_proxy", "http://[::1]:3128"}},
       "wss",
       "api.example",
       "",
       "::1:3128"},
      {"socks is refused",
       {{"https_proxy", "socks5://p:1"}},
       "wss",
       "api.example",
       "",
       "error: only http:// proxies"},
      {"an https proxy is refused",
       {{"https_proxy", "https://u:secret@p:1"}},
       "wss",
       "api.example",
       "",
       "error: The proxy https://p:1 cannot be used"},
      {"garbage",
       {{"https_proxy", "http://exa mple:x"}},
       "wss",
       "api.example",
       "",
       "error: is not a URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyEnvironment environment(c.environment);
    const auto route = proxyFor(c.scheme, c.host, c.configured);
    const std::string expected = c.route;
    if (expected.starts_with("error: ")) {
      ASSERT_FALSE(route);
      const auto words = route.error().localizedDescription();
      EXPECT_NE(words.find(expected.substr(7)), std::string::npos) << words;
      EXPECT_EQ(words.find("secret"), std::string::npos) << words;
      continue;
    }
    ASSERT_TRUE(route) << route.error().localizedDescription();
    if (expected.empty()) {
      EXPECT_FALSE(route.value().has_value());
      continue;
    }
    ASSERT_TRUE(route.value().has_value());
    EXPECT_EQ(route.value()->host + ":" + route.value()->port, expected);
    EXPECT_EQ(route.value()->authorization, c.authorization);
    EXPECT_EQ(route.value()->shown.find('@'), std::string::npos);
  }
}

TEST(ProxyRouteTest, CredentialsNeverReachTheShownForm) {
  EXPECT_EQ(withoutCredentials("http://user:secret@proxy:3128/"), "http://proxy:3128/");
  EXPECT_EQ(withoutCredentials("user:secret@proxy:3128"), "proxy:3128");
  EXPECT_EQ(withoutCredentials("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
  EXPECT_EQ(withoutCredentials("http://proxy:3128"), "http://proxy:3128");
}

}  // namespace
}  // namespace corvenza::http
