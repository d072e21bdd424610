// The two conversion bodies that bring an older stored runtime layout to the current one
// (schema steps "protocol-locale-v3" and "login-policy-v7"), seen from the settings side: what
// they make of the older layouts and which current texts they refuse.

#include <sstream>

#include <gtest/gtest.h>

#include "settings/documents/runtime_document.hpp"
#include "storage/db/schema/runtime_document_upgrades.hpp"
#include "settings_sections_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using db::schema::upgrade_runtime_document_v3;
using db::schema::upgrade_runtime_document_v7;

constexpr std::string_view kV2 =
    R"({"serverFqdn":"nap.example","maxSessions":100,"maxPayload":4096,"loginTimeoutMillis":3000})";
constexpr std::string_view kV3English =
    R"({"serverFqdn":"nap.example","maxSessions":100,"maxPayload":4096,"loginTimeoutMillis":3000,"protocolLocale":"en"})";

TEST(LegacyRuntimeLayouts, OlderLayoutsBecomeTheCurrentOne) {
  EXPECT_EQ(upgrade_runtime_document_v3(kV2),
            R"({"serverFqdn":"nap.example","maxSessions":100,"maxPayload":4096,"loginTimeoutMillis":3000,"protocolLocale":"ja-JP"})");
  EXPECT_EQ(upgrade_runtime_document_v3(kV3English), std::string(kV3English));

  const auto current = upgrade_runtime_document_v7(kV3English);
  ASSERT_TRUE(current.has_value());
  const RuntimeDocument document = parse_runtime_document(*current).value();
  EXPECT_EQ(document.protocol_locale, ProtocolLocale::en);
  EXPECT_EQ(document.max_sessions, 100u);
  EXPECT_EQ(document.login_timeout_millis, 3000u);
  EXPECT_EQ(document.max_connections_per_ip, 3u);
  EXPECT_EQ(document.max_ignore_list_entries, 32u);
  EXPECT_EQ(document.search_owner_result_cap, 1000u);
  EXPECT_EQ(document.combined_query_rate_limit, 6u);
  EXPECT_EQ(document.stats_push_secs, 60u);
  EXPECT_EQ(document.console_username, "Admin");
  EXPECT_EQ(document.unregistered_level, 1);
  EXPECT_EQ(document.blocked_transfer_ports, (std::vector<std::uint16_t>{6699, 7743}));
  EXPECT_EQ(document.trap_ports, (std::vector<std::uint16_t>{8888, 8875, 7743}));
  EXPECT_EQ(document.consent.body, std::nullopt);

  // The converted text decodes, its consent texts coming from the locale.
  testing::Sections sections = testing::sections_of(testing::base_record());
  sections.runtime.json = *current;
  std::ostringstream diagnostics;
  const auto loaded = sections.decode(diagnostics);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->settings.consent.accept_phrase,
            default_consent_for_locale(ProtocolLocale::en).accept_phrase);
}

TEST(LegacyRuntimeLayouts, CurrentTextsAreCheckedAndRewritten) {
  const std::string base = testing::sections_of(testing::base_record()).runtime.json;
  const std::string obsolete = testing::with_runtime_key(base, "shareErrorInform", true);
  const auto rewritten = upgrade_runtime_document_v7(obsolete);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->find("shareErrorInform"), std::string::npos);
  EXPECT_EQ(upgrade_runtime_document_v7(testing::with_runtime_key(base, "unregisteredLevel", 2)),
            std::nullopt);
  EXPECT_EQ(upgrade_runtime_document_v3(base), std::nullopt);
  for (const char* not_json : {"", "{", "x"}) {
    EXPECT_EQ(upgrade_runtime_document_v3(not_json), std::nullopt);
    EXPECT_EQ(upgrade_runtime_document_v7(not_json), std::nullopt);
  }

  // A required common password must be a hash the settings accept: other PHC strings refuse.
  const auto with_hash = [&base](const std::string& hash) {
    return testing::with_runtime_key(
        base, "commonPassword", boost::json::object{{"mode", "required"}, {"password_hash", hash}});
  };
  EXPECT_TRUE(upgrade_runtime_document_v7(with_hash(testing::kAcceptedHash)).has_value());
  EXPECT_EQ(upgrade_runtime_document_v7(with_hash("$argon2i$v=19$m=1024,t=1,p=1$c2FsdHNhbHQ$aGFzaA")),
            std::nullopt);
}

}  // namespace
}  // namespace korvane::open_nap_settings
