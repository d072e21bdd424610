#include "settings/record/settings_construction.hpp"

#include <gtest/gtest.h>

#include "protocol/text/catalog.hpp"

namespace korvane::open_nap_settings {
namespace {

using protocol_text::Key;

std::expected<OpenNapSettings, OpenNapSettingsError> build(std::uint64_t max_sessions,
                                                           std::uint64_t max_payload,
                                                           LoginTimeout timeout, std::string fqdn,
                                                           std::uint64_t unregistered_level,
                                                           ProtocolLocale locale = ProtocolLocale::en) {
  return new_open_nap_settings({}, {}, max_sessions, max_payload, timeout, std::move(fqdn), locale,
                               true, std::nullopt, unregistered_level);
}

TEST(NewOpenNapSettings, ChecksTheArgumentsInOrder) {
  const LoginTimeout minute{60, 0};
  const struct {
    std::string_view what;
    std::uint64_t max_sessions;
    std::uint64_t max_payload;
    LoginTimeout timeout;
    std::string fqdn;
    std::uint64_t level;
    bool accepted;
  } cases[] = {
      {"smallest limits", 1, 43, {0, 1}, "n", 0, true},
      {"largest limits", 65535, 65535, minute, "nap.example", 1, true},
      {"max sessions 0", 0, 65535, minute, "n", 0, false},
      {"max sessions 65536", 65536, 65535, minute, "n", 0, false},
      {"max payload 0", 10, 0, minute, "n", 0, false},
      {"max payload 65536", 10, 65536, minute, "n", 0, false},
      {"zero timeout", 10, 65535, {0, 0}, "n", 0, false},
      {"empty name", 10, 65535, minute, "", 0, false},
      {"name with CR", 10, 65535, minute, "a\rb", 0, false},
      {"name with NUL", 10, 65535, minute, std::string("a\0b", 3), 0, false},
      {"version line needs 43 bytes", 10, 42, minute, "n", 0, false},
      {"server line fits exactly", 10, 100, minute, std::string(92, 'n'), 0, true},
      {"server line one byte over", 10, 100, minute, std::string(93, 'n'), 0, false},
      {"name beyond CP932 in raw UTF-8", 10, 65535, minute, "\xc4\x80", 0, true},
      {"unregistered level 2", 10, 65535, minute, "n", 2, false},
  };
  for (const auto& tc : cases) {
    auto built = build(tc.max_sessions, tc.max_payload, tc.timeout, tc.fqdn, tc.level);
    EXPECT_EQ(built.has_value(), tc.accepted) << tc.what;
    if (!built) {
      EXPECT_EQ(built.error().kind(), OpenNapSettingsErrorKind::InvalidSettings) << tc.what;
    }
  }
}

TEST(NewOpenNapSettings, StoresArgumentsAndLocaleDefaults) {
  ListenerEndpoint endpoint;
  endpoint.port = 7777;
  auto built = new_open_nap_settings({endpoint}, {}, 50, 8000, {1, 500}, "nap.example",
                                     ProtocolLocale::en, true, "$argon2id$hash", 0);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->endpoints, std::vector<ListenerEndpoint>{endpoint});
  EXPECT_EQ(built->max_sessions, 50u);
  EXPECT_EQ(built->max_payload, 8000u);
  EXPECT_EQ(built->login_timeout, (LoginTimeout{1, 500}));
  EXPECT_EQ(built->common_password, "$argon2id$hash");
  EXPECT_EQ(built->retained_common_password_hash, "$argon2id$hash");
  EXPECT_TRUE(built->allow_unregistered);
  EXPECT_EQ(built->unregistered_level, 0u);
  // The English invite alias text holds no word; the Japanese one does.
  EXPECT_EQ(built->invite_alias, "");
  EXPECT_EQ(built->consent.accept_phrase, "I agree");
  EXPECT_EQ(built->consent.body,
            protocol_text::lookup_protocol_text(Key::CONSENT_DEFAULT_BODY,
                                                protocol_text::ProtocolLocale::En));
  auto japanese = build(10, 65535, {60, 0}, "n", 1, ProtocolLocale::ja_jp);
  ASSERT_TRUE(japanese.has_value());
  EXPECT_EQ(japanese->invite_alias, "\xe6\x8b\x9b\xe5\xbe\x85");
  EXPECT_EQ(japanese->consent, default_consent_settings());
}

TEST(DefaultOpenNapSettings, BootstrapRecord) {
  auto settings = default_open_nap_settings("nap.example");
  ASSERT_TRUE(settings.has_value());
  const OpenNapSettings& s = *settings;
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_EQ(s.endpoints[0].address, bans::parse_ip_address("0.0.0.0"));
  EXPECT_EQ(s.endpoints[0].port, 8888);
  EXPECT_TRUE(s.secondary_endpoints.empty());
  EXPECT_EQ(s.max_sessions, 1000u);
  EXPECT_EQ(s.max_payload, 65535u);
  EXPECT_EQ(s.login_timeout, (LoginTimeout{60, 0}));
  EXPECT_EQ(s.server_fqdn, "nap.example");
  EXPECT_EQ(s.protocol_locale, ProtocolLocale::ja_jp);
  EXPECT_FALSE(s.allow_unregistered);
  EXPECT_EQ(s.unregistered_level, 1u);
  EXPECT_FALSE(s.common_password.has_value());
  EXPECT_FALSE(s.retained_common_password_hash.has_value());
  ASSERT_EQ(s.console_username.size(), 16u);
  EXPECT_TRUE(s.console_username.starts_with("Console-"));
  EXPECT_EQ(s.console_username.find_first_not_of("0123456789abcdef", 8), std::string::npos);

  // Constant defaults, a sample from every group.
  EXPECT_EQ(s.max_connections_per_ip, 3);
  EXPECT_TRUE(s.reconnect_cooldown_enabled);
  EXPECT_EQ(s.password_minimum_length, 5);
  EXPECT_EQ(s.login_message_sender, "LoginIMBot");
  EXPECT_EQ(s.consent, default_consent_settings());
  EXPECT_EQ(s.invite_alias, "\xe6\x8b\x9b\xe5\xbe\x85");
  EXPECT_EQ(s.role_display_names, kBuiltInLevelNames);
  EXPECT_EQ(s.private_message_byte_limit, 8192);
  EXPECT_EQ(s.search_owner_result_cap, 1000u);
  EXPECT_EQ(s.combined_query_rate_limit, 6u);
  EXPECT_FALSE(s.browse_max_results.has_value());
  EXPECT_EQ(s.min_share_grace_secs, 180u);
  EXPECT_EQ(s.transfer_request_block_unit, TransferRequestBlockUnit::hours);
  EXPECT_TRUE(s.blocked_transfer_ports.empty());
  EXPECT_TRUE(s.trap_ports.empty());
  EXPECT_EQ(s.force_enter, ForceEnterSettings{});
  EXPECT_EQ(s.force_enter.share_settle_secs, 10u);
  EXPECT_EQ(s.announcement_sender, "Announcement");
  EXPECT_EQ(s.announcement_revision, 1u);
  EXPECT_EQ(s.default_ban_timeout_secs, 2678400u);
  EXPECT_EQ(s.extended_report_port, 1228);
  EXPECT_EQ(s.update_check_endpoint, kDefaultUpdateCheckEndpoint);
  EXPECT_TRUE(s.update_check_endpoint.starts_with("https://"));
  EXPECT_TRUE(s.update_check_endpoint.ends_with("/api/v1/check"));
  EXPECT_EQ(s.tcp_keepalive, (TcpKeepaliveSettings{60, 10}));
  EXPECT_EQ(s.server_liveness_probe_reply_timeout_ms, 5000u);
  EXPECT_EQ(s.ncp_compression_min_bytes, 512u);
  EXPECT_EQ(s.client_payload_limits, (ClientPayloadLimitSettings{8192, 65535}));
  EXPECT_TRUE(s.listen_ipv6);
  EXPECT_FALSE(s.multi_login_enabled);
  EXPECT_TRUE(s.open_nap_tls_enabled);
}

TEST(DefaultOpenNapSettings, TwoRecordsDifferOnlyInTheConsoleName) {
  auto first = default_open_nap_settings("nap.example");
  auto second = default_open_nap_settings("nap.example");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->console_username, second->console_username);
  second->console_username = first->console_username;
  EXPECT_EQ(*first, *second);
  EXPECT_FALSE(default_open_nap_settings("").has_value());
}

TEST(CloneOpenNapSettings, SharesNothing) {
  auto source = default_open_nap_settings("nap.example");
  ASSERT_TRUE(source.has_value());
  source->client_block_rules.push_back({true, "bad", ClientBlockMatchMode::prefix, "no", ""});
  OpenNapSettings copy = clone_open_nap_settings(*source);
  EXPECT_EQ(copy, *source);
  copy.motd += "changed";
  copy.client_block_rules[0].pattern = "other";
  copy.role_display_names[3] = "Operator";
  EXPECT_EQ(source->motd, "");
  EXPECT_EQ(source->client_block_rules[0].pattern, "bad");
  EXPECT_EQ(source->role_display_names[3], "Admin");
}

}  // namespace
}  // namespace korvane::open_nap_settings
