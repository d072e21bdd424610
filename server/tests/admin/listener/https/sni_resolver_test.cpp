// The per-handshake choice among installed hosts: the server name in any letter case, the
// primary host without one, the first live entry after that, none once every entry has ended,
// and the debug text without key material.

#include "admin/listener/https/sni_resolver.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvane::admin_https {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// Distinct keys to tell the entries apart; their content plays no part in the choice.
std::shared_ptr<const CertifiedKey> some_key() { return CertifiedKey::adopt(X509_new(), EVP_PKEY_new()); }

TEST(SniResolver, ChoosesByServerNameThenPrimaryThenFirstLive) {
  struct Host {
    std::string name;
    std::int64_t not_after;
  };
  struct Case {
    std::string what;
    std::vector<Host> hosts;
    std::string default_host;
    std::optional<std::string> server_name;
    std::optional<std::size_t> chosen;  // index into hosts
  };
  const std::int64_t live = kNow + 1;
  const std::int64_t ended = kNow;  // ends exactly now: no longer live
  const std::vector<Case> cases = {
      {"server name", {{"a.example", live}, {"b.example", live}}, "a.example", "b.example", 1},
      {"server name in another letter case", {{"a.example", live}, {"b.example", live}}, "a.example",
       "B.Example", 1},
      {"no server name: the primary", {{"a.example", live}, {"b.example", live}}, "b.example", std::nullopt, 1},
      {"unknown server name: the primary", {{"a.example", live}, {"b.example", live}}, "b.example",
       "c.example", 1},
      {"a longer name is another name", {{"a.example", live}, {"b.example", live}}, "a.example",
       "b.example.", 0},
      {"the named host has ended", {{"a.example", live}, {"b.example", ended}}, "a.example", "b.example", 0},
      {"the primary has ended: the first live", {{"a.example", ended}, {"b.example", live}, {"c.example", live}},
       "a.example", std::nullopt, 1},
      {"the primary is matched byte for byte", {{"a.example", live}, {"b.example", live}}, "B.example",
       std::nullopt, 0},
      {"the primary names no entry", {{"a.example", live}, {"b.example", live}}, "", std::nullopt, 0},
      {"a repeated host: the first", {{"a.example", live}, {"a.example", live}}, "", "a.example", 0},
      {"every entry has ended", {{"a.example", ended}, {"b.example", ended}}, "a.example", "a.example",
       std::nullopt},
      {"no entries", {}, "a.example", "a.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SniResolverEntry> entries;
    for (const Host& host : c.hosts) entries.push_back(SniResolverEntry{host.name, "ff", some_key(), host.not_after});
    std::vector<const CertifiedKey*> keys;
    for (const SniResolverEntry& entry : entries) keys.push_back(entry.key.get());
    const SniResolver resolver(std::move(entries), c.default_host);
    const CertifiedKey* chosen = resolver.resolve_certificate_at(c.server_name, kNow);
    if (c.chosen) {
      EXPECT_EQ(chosen, keys[*c.chosen]);
    } else {
      EXPECT_EQ(chosen, nullptr);
    }
  }
}

TEST(SniResolver, ReadsTheSystemClock) {
  const SniResolver resolver({SniResolverEntry{"old.example", "aa", some_key(), 1},
                              SniResolverEntry{"far.example", "bb", some_key(), INT64_MAX}},
                             "old.example");
  EXPECT_EQ(resolver.resolve_certificate(std::nullopt), resolver.hosts()[1].key.get());
}

TEST(SniResolver, DebugTextNamesTheHostsAndThePrimaryOnly) {
  const SniResolver resolver({SniResolverEntry{"a.example", "0123abcd", some_key(), kNow},
                              SniResolverEntry{"b\"x", "4567ef01", some_key(), kNow}},
                             "a.example");
  const std::string text = debug_text(resolver);
  EXPECT_EQ(text, R"(SniResolver { hosts: ["a.example", "b\"x"], default: "a.example" })");
  EXPECT_EQ(text.find("0123abcd"), std::string::npos);
}

}  // namespace
}  // namespace korvane::admin_https
