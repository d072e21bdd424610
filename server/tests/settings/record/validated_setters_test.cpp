#include "settings/record/validated_setters.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "settings/record/settings_construction.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::open_nap_settings {
namespace {

using Setter = std::function<SettingsResult(OpenNapSettings)>;

OpenNapSettings base() {
  auto settings = default_open_nap_settings("nap.example");
  EXPECT_TRUE(settings.has_value());
  return settings.value_or(OpenNapSettings{});
}

ConsentSettings consent(bool enabled, std::string phrase, std::string body,
                        std::uint16_t retention_days = 7) {
  ConsentSettings c;
  c.enabled = enabled;
  c.accept_phrase = std::move(phrase);
  c.body = std::move(body);
  c.retention_days = retention_days;
  return c;
}

ForceEnterSettings force_enter(std::vector<ForceEnterRule> rules) {
  ForceEnterSettings f;
  f.rules = std::move(rules);
  return f;
}

RoleDisplayNames labels(std::string_view level1, std::string_view level4) {
  RoleDisplayNames names = kBuiltInLevelNames;
  names[1] = level1;
  names[4] = level4;
  return names;
}

std::optional<protocol::SecretBytes> password(std::string text) {
  return protocol::SecretBytes(protocol::Bytes::from_string(std::move(text)));
}

struct Case {
  std::string_view what;
  Setter setter;
};

// Every refusal of every setter: each is InvalidSettings.
TEST(ValidatedSetters, Refusals) {
  using L = ForceEnterLevel;
  const std::string word33(33, 'j');
  const std::string name254(254, 'n');
  const Case cases[] = {
      {"listener: max sessions 0",
       [](OpenNapSettings s) { return with_listener_endpoints(std::move(s), {}, {}, 0, {60, 0}); }},
      {"listener: max sessions 65536",
       [](OpenNapSettings s) { return with_listener_endpoints(std::move(s), {}, {}, 65536, {60, 0}); }},
      {"listener: zero timeout",
       [](OpenNapSettings s) { return with_listener_endpoints(std::move(s), {}, {}, 10, {0, 0}); }},
      {"server name: blank", [](OpenNapSettings s) { return with_server_name(std::move(s), "  "); }},
      {"server name: quote", [](OpenNapSettings s) { return with_server_name(std::move(s), "a\"b"); }},
      {"server name: tab inside", [](OpenNapSettings s) { return with_server_name(std::move(s), "a\tb"); }},
      {"server name: not CP932",
       [](OpenNapSettings s) { return with_server_name(std::move(s), "a\xc4\x80"); }},
      {"server name: header too long", [](OpenNapSettings s) {
         s.max_payload = 50;
         return with_server_name(std::move(s), std::string(43, 'n'));
       }},
      {"console user: space", [](OpenNapSettings s) { return with_console_username(std::move(s), "a b"); }},
      {"console user: empty", [](OpenNapSettings s) { return with_console_username(std::move(s), ""); }},
      {"console user: two-byte in ASCII mode",
       [](OpenNapSettings s) { return with_console_username(std::move(s), "\xe3\x81\x82"); }},
      {"login: level 2",
       [](OpenNapSettings s) { return with_login_policy(std::move(s), true, 2, false, std::nullopt); }},
      {"login: enable without any hash",
       [](OpenNapSettings s) { return with_login_policy(std::move(s), true, 1, true, std::nullopt); }},
      {"login: enable with an empty new password",
       [](OpenNapSettings s) { return with_login_policy(std::move(s), true, 1, true, password("")); }},
      {"login: 1025-byte password", [](OpenNapSettings s) {
         return with_login_policy(std::move(s), true, 1, true, password(std::string(1025, 'p')));
       }},
      {"login: password with a tab",
       [](OpenNapSettings s) { return with_login_policy(std::move(s), true, 1, true, password("a\tb")); }},
      {"login: password with DEL",
       [](OpenNapSettings s) { return with_login_policy(std::move(s), true, 1, true, password("a\x7f")); }},
      {"login notice: bad sender",
       [](OpenNapSettings s) { return with_login_notice_settings(std::move(s), true, "a b", "hi"); }},
      {"announcement: interval 0", [](OpenNapSettings s) {
         return with_announcement_settings(std::move(s), true, 0, 1, "Announcement", "");
       }},
      {"announcement: deliveries 0", [](OpenNapSettings s) {
         return with_announcement_settings(std::move(s), true, 1, 0, "Announcement", "");
       }},
      {"announcement: bad sender",
       [](OpenNapSettings s) { return with_announcement_settings(std::move(s), false, 6, 1, "", ""); }},
      {"display name: 254 characters",
       [&](OpenNapSettings s) { return with_display_name(std::move(s), name254); }},
      {"display name: 254 characters of two bytes each",
       [](OpenNapSettings s) {
         std::string name;
         for (int i = 0; i < 254; ++i) name += "\xce\xb1";  // U+03B1, two bytes, in CP932
         return with_display_name(std::move(s), name);
       }},
      {"display name: quote", [](OpenNapSettings s) { return with_display_name(std::move(s), "a\"b"); }},
      {"display name: control", [](OpenNapSettings s) { return with_display_name(std::move(s), "a\x01"); }},
      {"invite alias: command word", [](OpenNapSettings s) { return with_invite_alias(std::move(s), "INVITE"); }},
      {"invite alias: point", [](OpenNapSettings s) { return with_invite_alias(std::move(s), "Point"); }},
      {"invite alias: Kelvin sign folds to kw",
       [](OpenNapSettings s) { return with_invite_alias(std::move(s), "\xe2\x84\xaaw"); }},
      {"invite alias: leading >", [](OpenNapSettings s) { return with_invite_alias(std::move(s), ">go"); }},
      {"invite alias: leading ~", [](OpenNapSettings s) { return with_invite_alias(std::move(s), "~go"); }},
      {"invite alias: two words", [](OpenNapSettings s) { return with_invite_alias(std::move(s), "a b"); }},
      {"invite alias: ideographic space",
       [](OpenNapSettings s) { return with_invite_alias(std::move(s), "a\xe3\x80\x80" "b"); }},
      {"invite alias: 33 characters",
       [&](OpenNapSettings s) { return with_invite_alias(std::move(s), word33); }},
      {"update check: plain scheme",
       [](OpenNapSettings s) { return with_update_check_settings(std::move(s), true, "http://u.example"); }},
      {"update check: capital scheme",
       [](OpenNapSettings s) { return with_update_check_settings(std::move(s), true, "HTTPS://u.example"); }},
      {"consent: retention 0 while disabled",
       [](OpenNapSettings s) { return with_consent_settings(std::move(s), consent(false, "", "", 0)); }},
      {"consent: enabled without phrase",
       [](OpenNapSettings s) { return with_consent_settings(std::move(s), consent(true, "  ", "body")); }},
      {"consent: enabled with blank body",
       [](OpenNapSettings s) { return with_consent_settings(std::move(s), consent(true, "ok", " \n")); }},
      {"consent: 65-character phrase", [](OpenNapSettings s) {
         return with_consent_settings(std::move(s), consent(false, std::string(65, 'p'), ""));
       }},
      {"consent: phrase with a control", [](OpenNapSettings s) {
         return with_consent_settings(std::move(s), consent(false, "a\xc2\x85z", ""));
       }},
      {"consent: mistype attempts 0", [](OpenNapSettings s) {
         ConsentSettings c = consent(false, "", "");
         c.mistype_ban_attempts = 0;
         return with_consent_settings(std::move(s), c);
       }},
      {"consent: mistype hours 0", [](OpenNapSettings s) {
         ConsentSettings c = consent(false, "", "");
         c.mistype_ban_hours = 0;
         return with_consent_settings(std::move(s), c);
       }},
      {"force enter: same channel twice", [](OpenNapSettings s) {
         return with_force_enter_settings(std::move(s), force_enter({{"a", {L::user}}, {"a", {L::leech}}}));
       }},
      {"force enter: level twice", [](OpenNapSettings s) {
         return with_force_enter_settings(std::move(s), force_enter({{"a", {L::user, L::elite, L::user}}}));
       }},
      {"force enter: no levels",
       [](OpenNapSettings s) { return with_force_enter_settings(std::move(s), force_enter({{"a", {}}})); }},
      {"force enter: no channel name", [](OpenNapSettings s) {
         return with_force_enter_settings(std::move(s), force_enter({{"", {L::user}}}));
       }},
      {"client block: empty pattern", [](OpenNapSettings s) {
         return with_client_block_rules(std::move(s), {{true, "x", ClientBlockMatchMode::exact, "", ""},
                                                       {false, "", ClientBlockMatchMode::prefix, "", ""}});
       }},
      {"level names: same name folded",
       [](OpenNapSettings s) { return with_level_names(std::move(s), labels("Boss", "boss")); }},
      {"level names: Kelvin sign and k",
       [](OpenNapSettings s) { return with_level_names(std::move(s), labels("\xe2\x84\xaa", "k")); }},
      {"level names: empty", [](OpenNapSettings s) { return with_level_names(std::move(s), labels("", "E")); }},
      {"level names: U+0085",
       [](OpenNapSettings s) { return with_level_names(std::move(s), labels("a\xc2\x85", "E")); }},
  };
  for (const Case& tc : cases) {
    const auto result = tc.setter(base());
    ASSERT_FALSE(result.has_value()) << tc.what;
    EXPECT_EQ(result.error().kind(), OpenNapSettingsErrorKind::InvalidSettings) << tc.what;
  }
}

TEST(ValidatedSetters, StoredValues) {
  const struct {
    std::string_view what;
    Setter setter;
    std::function<void(const OpenNapSettings&)> check;
  } cases[] = {
      {"listener keeps max payload",
       [](OpenNapSettings s) { return with_listener_endpoints(std::move(s), {}, {}, 65535, {0, 1}); },
       [](const OpenNapSettings& s) {
         EXPECT_EQ(s.max_sessions, 65535u);
         EXPECT_EQ(s.login_timeout, (LoginTimeout{0, 1}));
         EXPECT_TRUE(s.endpoints.empty());
         EXPECT_EQ(s.max_payload, 65535u);
       }},
      {"server name trimmed", [](OpenNapSettings s) { return with_server_name(std::move(s), " a.b\t"); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.server_fqdn, "a.b"); }},
      {"display name joins words",
       [](OpenNapSettings s) { return with_display_name(std::move(s), " My Nap\xe3\x80\x80Server "); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.display_name, "My_Nap\xe3\x80\x80Server"); }},
      {"display name of 253 two-byte characters",
       [](OpenNapSettings s) {
         std::string name;
         for (int i = 0; i < 253; ++i) name += "\xce\xb1";  // U+03B1, two bytes, in CP932
         return with_display_name(std::move(s), name);
       },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.display_name.size(), 506u); }},
      {"display name blank", [](OpenNapSettings s) { return with_display_name(std::move(s), "   "); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.display_name, ""); }},
      {"invite alias trimmed, case kept",
       [](OpenNapSettings s) { return with_invite_alias(std::move(s), " Join "); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.invite_alias, "Join"); }},
      {"invite alias 32 characters",
       [](OpenNapSettings s) { return with_invite_alias(std::move(s), std::string(32, 'j')); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.invite_alias.size(), 32u); }},
      {"invite alias empty", [](OpenNapSettings s) { return with_invite_alias(std::move(s), ""); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.invite_alias, ""); }},
      {"update check blank gives the default",
       [](OpenNapSettings s) { return with_update_check_settings(std::move(s), false, "   "); },
       [](const OpenNapSettings& s) {
         EXPECT_FALSE(s.update_check_enabled);
         EXPECT_EQ(s.update_check_endpoint, kDefaultUpdateCheckEndpoint);
       }},
      {"update check bare scheme",
       [](OpenNapSettings s) { return with_update_check_settings(std::move(s), true, " https:// "); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.update_check_endpoint, "https://"); }},
      {"consent disabled with empty texts",
       [](OpenNapSettings s) { return with_consent_settings(std::move(s), consent(false, " ", "")); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.consent.accept_phrase, ""); }},
      {"consent phrase trimmed, body kept",
       [](OpenNapSettings s) {
         return with_consent_settings(std::move(s), consent(true, " yes ", " body "));
       },
       [](const OpenNapSettings& s) {
         EXPECT_EQ(s.consent.accept_phrase, "yes");
         EXPECT_EQ(s.consent.body, " body ");
       }},
      {"motd unchanged", [](OpenNapSettings s) { return with_motd(std::move(s), " ;x\r\n$user$"); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.motd, " ;x\r\n$user$"); }},
      {"level names stored unfolded",
       [](OpenNapSettings s) { return with_level_names(std::move(s), labels("Member", "VIP")); },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.role_display_names, labels("Member", "VIP")); }},
      {"empty force-enter rules",
       [](OpenNapSettings s) { return with_force_enter_settings(std::move(s), force_enter({})); },
       [](const OpenNapSettings& s) { EXPECT_TRUE(s.force_enter.rules.empty()); }},
      {"two-byte console name in extended mode",
       [](OpenNapSettings s) {
         s.allow_two_byte_username = true;
         return with_console_username(std::move(s), "\xe3\x81\x82");
       },
       [](const OpenNapSettings& s) { EXPECT_EQ(s.console_username, "\xe3\x81\x82"); }},
  };
  for (const auto& tc : cases) {
    const auto result = tc.setter(base());
    ASSERT_TRUE(result.has_value()) << tc.what;
    tc.check(*result);
  }
}

TEST(WithLoginPolicy, RetainsTheHashAcrossDisableAndEnable) {
  auto enabled = with_login_policy(base(), false, 1, true, password("secret"));
  ASSERT_TRUE(enabled.has_value());
  ASSERT_TRUE(enabled->common_password.has_value());
  const std::string hash = *enabled->common_password;
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(enabled->retained_common_password_hash, hash);
  EXPECT_EQ(security::verify_password_hash(hash, "secret"), true);

  auto disabled = with_login_policy(std::move(*enabled), true, 0, false, std::nullopt);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE(disabled->common_password.has_value());
  EXPECT_EQ(disabled->retained_common_password_hash, hash);
  EXPECT_TRUE(disabled->allow_unregistered);
  EXPECT_EQ(disabled->unregistered_level, 0u);

  auto again = with_login_policy(std::move(*disabled), false, 1, true, password(""));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->common_password, hash);
}

TEST(InviteAlias, CommandWordsAreRefusedInAnyCase) {
  EXPECT_EQ(kReservedCommandWords.size(), 50u);
  for (const std::string_view word : kReservedCommandWords) {
    std::string upper(word);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_FALSE(with_invite_alias(base(), upper).has_value()) << word;
  }
}

}  // namespace
}  // namespace korvane::open_nap_settings
