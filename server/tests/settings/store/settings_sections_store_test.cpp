#include "settings/store/settings_sections_store.hpp"

#include <gtest/gtest.h>

#include "settings/store/feature_toggle_sections.hpp"
#include "settings_store_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using Kind = OpenNapSettingsErrorKind;
using testing::SettingsStoreTest;

template <class T>
std::optional<Kind> section_error_of(const std::expected<T, OpenNapSettingsError>& result) {
  return result ? std::nullopt : std::optional(result.error().kind());
}

TEST_F(SettingsStoreTest, AnEmptyStoreIsBootstrappedOnce) {
  EXPECT_EQ(section_error_of(load_open_nap_settings(database())), Kind::SettingsNotInitialized);
  EXPECT_EQ(read_open_nap_settings(database()).value(), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section LIKE 'open_nap%' OR section = 'server_identity'"), 0);

  const LoadedOpenNapSettings first = bootstrap();
  EXPECT_EQ(first.revision, 1);
  EXPECT_TRUE(first.settings.console_username.starts_with("Console-"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE revision = 1 AND updated_by = "
                  "'system-bootstrap' AND section IN ('open_nap_listeners', 'open_nap_runtime', "
                  "'server_identity')"),
            3);
  EXPECT_EQ(first.server_id[6] >> 4, 4);  // a version-4 UUID
  EXPECT_EQ(text("SELECT json_value FROM app_settings WHERE section = 'open_nap_listeners'"),
            R"({"endpoints":[{"address":"0.0.0.0","port":8888}]})");

  const std::int64_t rows = count("SELECT COUNT(*) FROM app_settings");
  const LoadedOpenNapSettings second = bootstrap();
  EXPECT_EQ(second.server_id, first.server_id);
  EXPECT_EQ(second.settings, first.settings);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings"), rows);
  EXPECT_EQ(load_open_nap_settings(database())->settings, first.settings);
  EXPECT_EQ(read_open_nap_settings(database()).value()->server_id, first.server_id);
}

TEST_F(SettingsStoreTest, FirstStartRowsCarryAUtcMillisecondTimeAndACompactIdentity) {
  const LoadedOpenNapSettings first = bootstrap();
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section IN ('open_nap_listeners', 'open_nap_runtime', "
                  "'server_identity') AND updated_at GLOB "
                  "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z'"),
            3);
  const std::string identity = text("SELECT json_value FROM app_settings WHERE section = 'server_identity'");
  ASSERT_EQ(identity.size(), std::string_view(R"({"serverId":""})").size() + 36) << identity;
  EXPECT_TRUE(identity.starts_with(R"({"serverId":")")) << identity;
  const std::string uuid = identity.substr(13, 36);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
  EXPECT_EQ(uuid[14], '4');
}

TEST_F(SettingsStoreTest, AFailedFirstStartInsertLeavesNoSectionBehind) {
  exec("CREATE TRIGGER refuse_runtime BEFORE INSERT ON app_settings WHEN NEW.section = 'open_nap_runtime' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(load_or_bootstrap_open_nap_settings(database(), "nap.example").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section IN ('open_nap_listeners', 'open_nap_runtime', "
                  "'server_identity')"),
            0);
}

TEST_F(SettingsStoreTest, SomeSectionsWithoutTheOthers) {
  exec("INSERT INTO app_settings VALUES ('open_nap_listeners', 1, '{\"endpoints\":[]}', 't', 'x')");
  EXPECT_EQ(section_error_of(load_or_bootstrap_open_nap_settings(database(), "nap.example")),
            Kind::InvalidStoredSettings);
  EXPECT_EQ(section_error_of(read_open_nap_settings(database())), Kind::InvalidStoredSettings);
  EXPECT_EQ(section_error_of(load_open_nap_settings(database())), Kind::SettingsNotInitialized);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section = 'open_nap_runtime'"), 0);
}

TEST_F(SettingsStoreTest, SectionRevisionsMustAgree) {
  bootstrap();
  exec("UPDATE app_settings SET revision = 5 WHERE section = 'open_nap_listeners'");
  exec("UPDATE app_settings SET revision = 4 WHERE section = 'open_nap_runtime'");
  EXPECT_EQ(section_error_of(load_open_nap_settings(database())), Kind::InvalidStoredSettings);
  exec("UPDATE app_settings SET revision = 5 WHERE section = 'open_nap_runtime'");
  EXPECT_EQ(load_open_nap_settings(database())->revision, 5);
  exec("UPDATE app_settings SET revision = 2 WHERE section = 'server_identity'");
  EXPECT_EQ(section_error_of(load_open_nap_settings(database())), Kind::InvalidStoredSettings);
  EXPECT_EQ(section_error_of(read_open_nap_settings(database())), Kind::InvalidStoredSettings);
}

TEST_F(SettingsStoreTest, ARevisionCheckedUpdate) {
  bootstrap();
  EXPECT_EQ(update_app_settings_section(c_, "open_nap_listeners", 2, 3, "{}", "x"), 0);
  EXPECT_EQ(update_app_settings_section(c_, "open_nap_listeners", 1, 2, "{}", "x"), 1);
  EXPECT_EQ(section_row("open_nap_listeners"), "2 x {}");
  EXPECT_EQ(section_error_of(update_app_settings_section(c_, "open_nap_listeners", 2,
                                                 std::uint64_t{1} << 63, "{}", "x")),
            Kind::RevisionOverflow);
}

TEST_F(SettingsStoreTest, LoadsReadTheToggleSections) {
  bootstrap();
  exec("INSERT INTO app_settings VALUES ('multi_login', 1, '[1]', 't', 'x')");
  exec("INSERT INTO app_settings VALUES ('network_ipv6', 1, '{\"listenIpv6\":false}', 't', 'x')");
  ::testing::internal::CaptureStderr();
  const auto loaded = load_open_nap_settings(database());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_MULTI_LOGIN_SETTINGS_DEGRADED error_id=invalid-document\n");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->settings.multi_login_enabled);
  EXPECT_FALSE(loaded->settings.listen_ipv6);
  EXPECT_TRUE(loaded->settings.open_nap_tls_enabled);

  ASSERT_TRUE(store_multi_login_enabled(c_, true, "admin").has_value());
  EXPECT_EQ(section_row("multi_login"), R"(2 admin {"enabled":true})");
  EXPECT_TRUE(load_open_nap_settings(database())->settings.multi_login_enabled);
}

TEST_F(SettingsStoreTest, TheSwitchSectionsReadAsTheirStoredRecords) {
  bootstrap();
  const struct {
    std::string text;
    bool multi_login;
    bool listen_ipv6;
    bool degraded;
  } cases[] = {
      {"{}", false, true, false},
      {R"({"enabled":true,"listenIpv6":false,"note":{"x":[1]}})", true, false, false},
      {R"({"enabled":true,"enabled":true,"listenIpv6":false,"listenIpv6":false})", false, true, true},
      {R"({"enabled":"yes","listenIpv6":0})", false, true, true},
      // The stored form is an object; the array form of a record is not read here.
      {"[true]", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    exec("DELETE FROM app_settings WHERE section IN ('multi_login', 'network_ipv6')");
    exec("INSERT INTO app_settings VALUES ('multi_login', 1, ?1, 't', 'x')", {c.text});
    exec("INSERT INTO app_settings VALUES ('network_ipv6', 1, ?1, 't', 'x')", {c.text});
    ::testing::internal::CaptureStderr();
    const auto loaded = load_open_nap_settings(database());
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->settings.multi_login_enabled, c.multi_login);
    EXPECT_EQ(loaded->settings.listen_ipv6, c.listen_ipv6);
    EXPECT_EQ(lines, c.degraded ? "KORVANE_NETWORK_IPV6_SETTINGS_DEGRADED error_id=invalid-document\n"
                                  "KORVANE_MULTI_LOGIN_SETTINGS_DEGRADED error_id=invalid-document\n"
                                : "");
  }
}

TEST_F(SettingsStoreTest, OnlyTheFullLoadsKeepTheRoleLabels) {
  bootstrap();
  exec("UPDATE app_settings SET json_value = json_set(json_value, '$.announcementSenderKey', 'x', "
       "'$.roleReservedKeys', json('[]')) WHERE section = 'open_nap_runtime'");
  const std::string before = section_row("open_nap_runtime");
  ASSERT_TRUE(read_open_nap_settings(database()).has_value());
  EXPECT_EQ(section_row("open_nap_runtime"), before);
  ASSERT_TRUE(load_open_nap_settings(database()).has_value());
  const std::string after = section_row("open_nap_runtime");
  EXPECT_EQ(after.find("announcementSenderKey"), std::string::npos);
  EXPECT_NE(after.find(R"("roleReservedKeys":["leech","user","moderator","admin","elite","console"])"),
            std::string::npos);
  EXPECT_TRUE(after.starts_with("1 system-bootstrap "));
}

// The read for replies writes nothing, and decodes again exactly when a stored text, a revision
// or a switch differs from what the held record was decoded from.
TEST_F(SettingsStoreTest, TheReplyReadReusesItsRecordUntilWhatItCameFromChanges) {
  DecodedRecordCache cache;
  EXPECT_EQ(section_error_of(read_open_nap_settings_for_reply(database(), cache)), Kind::SettingsNotInitialized);
  bootstrap();
  const std::uint64_t writers = database().connections_lent(db::Access::Write);
  const auto first = read_open_nap_settings_for_reply(database(), cache);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE((*first)->settings.allow_unregistered);
  const auto same = read_open_nap_settings_for_reply(database(), cache);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->get(), first->get());
  EXPECT_EQ(database().connections_lent(db::Access::Write), writers);

  const struct {
    const char* change;
    std::string sql;
    std::int64_t revision;
    bool allow_unregistered;
    bool multi_login;
  } changes[] = {
      {"a text changed in place", "UPDATE app_settings SET json_value = json_set(json_value, '$.allowUnregistered', "
                                  "json('true')) WHERE section = 'open_nap_runtime'",
       1, true, false},
      {"both revisions moved", "UPDATE app_settings SET revision = 2 WHERE section IN ('open_nap_listeners', "
                               "'open_nap_runtime')",
       2, true, false},
      {"a switch", "INSERT INTO app_settings VALUES ('multi_login', 1, '{\"enabled\":true}', 't', 'x')", 2, true,
       true},
  };
  auto previous = *first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    exec(c.sql);
    const auto read = read_open_nap_settings_for_reply(database(), cache);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_NE(read->get(), previous.get());
    EXPECT_EQ((*read)->revision, c.revision);
    EXPECT_EQ((*read)->settings.allow_unregistered, c.allow_unregistered);
    EXPECT_EQ((*read)->settings.multi_login_enabled, c.multi_login);
    previous = *read;
  }
  EXPECT_EQ(database().connections_lent(db::Access::Write), writers);
}

TEST_F(SettingsStoreTest, NameChecksAgainstUsersAndChannels) {
  add_user("alice");
  EXPECT_EQ(section_error_of(ensure_console_username_free(c_, "ALICE")), Kind::InvalidSettings);
  EXPECT_TRUE(ensure_console_username_free(c_, "bob").has_value());

  exec("INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) VALUES "
       "('#a', '', 0, 0, 0)");
  std::vector<ForceEnterRule> rules = {{"#a", {ForceEnterLevel::user}}};
  EXPECT_TRUE(ensure_force_enter_channels_registered(c_, rules).has_value());
  rules.push_back({"#b", {ForceEnterLevel::user}});
  EXPECT_EQ(section_error_of(ensure_force_enter_channels_registered(c_, rules)), Kind::InvalidSettings);
  EXPECT_EQ(read_channel_policy_revision(c_), 1);
}

}  // namespace
}  // namespace korvane::open_nap_settings
