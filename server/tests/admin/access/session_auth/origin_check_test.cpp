// The Origin check against the listener and the bypass's Host rule.

#include "admin/access/session_auth/origin_check.hpp"

#include <gtest/gtest.h>

namespace korvane::admin_session_auth {
namespace {

admin_http::AdminSocketAddress bind(const char* ip, std::uint16_t port) {
  return admin_http::AdminSocketAddress{*bans::parse_ip_address(ip), port};
}

TEST(OriginCheck, MatchesOnlyTheListener) {
  struct Case {
    const char* origin;  // null: no header
    const char* host;    // null: no header
    const char* bind_ip;
    std::uint16_t bind_port;
    bool secure;
    bool matches;
  };
  const Case cases[] = {
      {"http://127.0.0.1:38080", nullptr, "127.0.0.1", 38080, false, true},
      {"http://localhost:38080", nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1", nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1", nullptr, "127.0.0.1", 80, false, true},
      {"http://127.0.0.1:80", nullptr, "127.0.0.1", 80, false, true},
      {"http://127.0.0.2:38080", nullptr, "127.0.0.1", 38080, false, false},
      {"http://[::1]:38080", nullptr, "::1", 38080, false, true},
      {"http://[::1]:38080", nullptr, "127.0.0.1", 38080, false, false},
      {"http://192.168.1.5:38080", "192.168.1.5:38080", "0.0.0.0", 38080, false, true},
      {"http://192.168.1.5:38080", "192.168.1.5", "0.0.0.0", 38080, false, false},
      {"http://192.168.1.5:38080", nullptr, "0.0.0.0", 38080, false, false},
      {"http://Console.Example:38080", "console.example:38080", "0.0.0.0", 38080, false, true},
      {"http://evil.example:38080", "console.example:38080", "0.0.0.0", 38080, false, false},
      {"https://127.0.0.1:38080", nullptr, "127.0.0.1", 38080, true, true},
      {"http://127.0.0.1:38080", nullptr, "127.0.0.1", 38080, true, false},
      {"https://127.0.0.1:38080", nullptr, "127.0.0.1", 38080, false, false},
      {"https://127.0.0.1", nullptr, "127.0.0.1", 443, true, true},
      {"null", nullptr, "127.0.0.1", 38080, false, false},
      {nullptr, nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1:38080/", nullptr, "127.0.0.1", 38080, false, false},
      {"http://user@127.0.0.1:38080", nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1:", nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1:99999", nullptr, "127.0.0.1", 38080, false, false},
      {"http://127.0.0.1:38080\x01", nullptr, "127.0.0.1", 38080, false, false},
  };
  for (const auto& c : cases) {
    admin_http::HeaderFields headers;
    if (c.origin) headers.add("Origin", c.origin);
    if (c.host) headers.add("Host", c.host);
    const std::vector<std::string> names;
    const auto https_names = c.secure ? std::optional<std::span<const std::string>>(names) : std::nullopt;
    EXPECT_EQ(origin_matches_listener(headers, bind(c.bind_ip, c.bind_port), c.secure, https_names), c.matches)
        << (c.origin ? c.origin : "(none)") << " host " << (c.host ? c.host : "(none)") << " bind " << c.bind_ip;
  }
}

TEST(OriginCheck, HttpsHostNamesMatchWhateverThePort) {
  admin_http::HeaderFields headers;
  headers.add("Origin", "https://Admin.Example.org");
  const std::vector<std::string> names{"admin.example.org"};
  EXPECT_TRUE(origin_matches_listener(headers, bind("0.0.0.0", 38080), true, std::span<const std::string>(names)));
  EXPECT_FALSE(origin_matches_listener(headers, bind("0.0.0.0", 38080), false, std::nullopt));
}

TEST(OriginCheck, BypassHostIsALiteralOrLocalhost) {
  struct Case {
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:38080", true}, {"[::1]:38080", true}, {"LOCALHOST", true},  {"localhost:38080", true},
      {"192.168.1.20", true},    {"[::1", true},        {"::1", true},        {"evil.example", false},
      {"evil.example:38080", false}, {"localhost.evil.example", false}, {"127.0.0.1:x", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_is_literal_or_localhost(std::string_view(c.host)), c.accepted) << c.host;
  EXPECT_TRUE(host_is_literal_or_localhost(std::nullopt));
}

}  // namespace
}  // namespace korvane::admin_session_auth
