#include "settings/store/settings_save.hpp"

#include <gtest/gtest.h>

#include "settings_store_fixture.hpp"
#include "storage/db/statement.hpp"

namespace korvane::open_nap_settings {
namespace {

using Kind = OpenNapSettingsErrorKind;

template <class T>
std::optional<Kind> error_of(const std::expected<T, OpenNapSettingsError>& result) {
  return result ? std::nullopt : std::optional(result.error().kind());
}

struct Sender final : RuntimeConfigurationSender {
  bool offer(RuntimeConfiguration configuration) override {
    offered.push_back(std::move(configuration));
    return true;
  }
  std::vector<RuntimeConfiguration> offered;
};

class SettingsSaveTest : public testing::SettingsStoreTest {
 protected:
  void SetUp() override {
    SettingsStoreTest::SetUp();
    loaded_ = bootstrap();
    sender_ = std::make_shared<Sender>();
    control_.emplace(database(), sender_);
  }

  std::string runtime_row() { return section_row("open_nap_runtime"); }

  LoadedOpenNapSettings loaded_;
  std::shared_ptr<Sender> sender_;
  std::optional<OpenNapSettingsControl> control_;
};

TEST_F(SettingsSaveTest, SavingWithTheLoadedRevisionAndThenAgainWithTheOldOne) {
  OpenNapSettings changed = clone_open_nap_settings(loaded_.settings);
  changed.motd = "welcome";
  const auto saved = save_and_apply_server_settings(*control_, 1, changed, "admin");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(saved->revision, 2);
  EXPECT_EQ(saved->server_id, loaded_.server_id);
  EXPECT_EQ(load_open_nap_settings(database())->settings.motd, "welcome");
  EXPECT_TRUE(runtime_row().starts_with("2 admin "));
  EXPECT_TRUE(section_row("open_nap_listeners").starts_with("2 admin "));
  ASSERT_EQ(sender_->offered.size(), 1u);
  EXPECT_EQ(sender_->offered[0].settings.revision, 2u);
  EXPECT_EQ(control_->applied_revision(), 2u);

  changed.motd = "again";
  const std::string before = runtime_row();
  EXPECT_EQ(error_of(save_and_apply_server_settings(*control_, 1, changed, "admin")),
            Kind::RevisionConflict);
  EXPECT_EQ(error_of(save_open_nap_settings(database(), 1, changed, "admin")), Kind::RevisionConflict);
  EXPECT_EQ(runtime_row(), before);
  EXPECT_EQ(sender_->offered.size(), 1u);
}

TEST_F(SettingsSaveTest, AnInsideWriteRunsAfterTheRevisionCheckAndFailsTheWholeSave) {
  OpenNapSettings changed = clone_open_nap_settings(loaded_.settings);
  changed.motd = "inside";
  int ran = 0;
  const InsideSaveWrite insert = [&ran](db::Connection& c) -> std::expected<void, OpenNapSettingsError> {
    ++ran;
    if (!db::execute_statement(c, "INSERT INTO user_id_deny_entries (sort_order, fragment_text) VALUES (0, 'x')")) {
      return std::unexpected(OpenNapSettingsError(Kind::Persistence));
    }
    return {};
  };
  // A stale revision never reaches the write.
  EXPECT_EQ(error_of(save_and_apply_with_inside_write(*control_, 7, changed, "admin", insert)), Kind::RevisionConflict);
  EXPECT_EQ(ran, 0);
  // A failing write rolls the sections back and applies nothing.
  const std::string before = runtime_row();
  const InsideSaveWrite failing = [&](db::Connection& c) -> std::expected<void, OpenNapSettingsError> {
    if (auto done = insert(c); !done) return done;
    return std::unexpected(OpenNapSettingsError(Kind::Persistence));
  };
  EXPECT_EQ(error_of(save_and_apply_with_inside_write(*control_, 1, changed, "admin", failing)), Kind::Persistence);
  EXPECT_EQ(runtime_row(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_id_deny_entries"), 0);
  EXPECT_TRUE(sender_->offered.empty());
  // Otherwise both commit together.
  ASSERT_TRUE(save_and_apply_with_inside_write(*control_, 1, changed, "admin", insert).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_id_deny_entries"), 1);
  EXPECT_EQ(load_open_nap_settings(database())->settings.motd, "inside");
  EXPECT_EQ(control_->applied_revision(), 2u);
}

TEST_F(SettingsSaveTest, TheAnnouncementRevisionFollowsTheBody) {
  exec("INSERT INTO announcement_delivery VALUES (X'01', 1, 0)");
  OpenNapSettings same_body = clone_open_nap_settings(loaded_.settings);
  same_body.announcement_revision = 40;
  auto saved = save_open_nap_settings(database(), 1, same_body, "admin");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings.announcement_revision, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM announcement_delivery"), 1);

  OpenNapSettings new_body = clone_open_nap_settings(saved->settings);
  new_body.announcement_body = "news";
  saved = save_open_nap_settings(database(), 2, new_body, "admin");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings.announcement_revision, 2u);
  EXPECT_EQ(load_open_nap_settings(database())->settings.announcement_revision, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM announcement_delivery"), 0);
}

TEST_F(SettingsSaveTest, AToggleWrittenInTheTransactionIsRolledBackWhenALaterCheckFails) {
  add_user("alice");
  OpenNapSettings changed = clone_open_nap_settings(loaded_.settings);
  changed.multi_login_enabled = true;
  changed.listen_ipv6 = false;
  changed.console_username = "alice";
  EXPECT_EQ(error_of(save_and_apply_server_settings(*control_, 1, changed, "admin")),
            Kind::InvalidSettings);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section IN ('multi_login', 'network_ipv6')"), 0);
  EXPECT_TRUE(sender_->offered.empty());

  changed.console_username = loaded_.settings.console_username;
  changed.role_display_names[1] = "Alice";
  EXPECT_EQ(error_of(save_open_nap_settings(database(), 1, changed, "admin")), Kind::InvalidSettings);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE section = 'multi_login'"), 0);

  changed.role_display_names = kBuiltInLevelNames;
  ASSERT_TRUE(save_open_nap_settings(database(), 1, changed, "admin").has_value());
  EXPECT_EQ(section_row("multi_login"), R"(1 admin {"enabled":true})");
  EXPECT_EQ(section_row("network_ipv6"), R"(1 admin {"listenIpv6":false})");
  const auto reloaded = load_open_nap_settings(database());
  EXPECT_TRUE(reloaded->settings.multi_login_enabled);
  EXPECT_FALSE(reloaded->settings.listen_ipv6);
}

TEST_F(SettingsSaveTest, ChecksBeforeAnyDatabaseWork) {
  // A database that cannot be opened shows that these refusals come first.
  const db::MainDatabase nowhere("/nonexistent/korvane/main.sqlite");
  const OpenNapSettingsControl unreachable(nowhere, nullptr);
  OpenNapSettings record = clone_open_nap_settings(loaded_.settings);
  EXPECT_EQ(error_of(save_and_apply_server_settings(unreachable, 1, record, "ad\nmin")),
            Kind::InvalidUpdater);
  EXPECT_EQ(error_of(save_open_nap_settings(nowhere, 1, record, "ad\nmin")), Kind::InvalidUpdater);
  EXPECT_EQ(error_of(save_and_apply_server_settings(unreachable, UINT64_MAX, record, "admin")),
            Kind::RevisionOverflow);
  EXPECT_EQ(error_of(save_open_nap_settings(nowhere, 1, record, "admin")), Kind::Persistence);
  record.server_fqdn = "nap\x01";
  EXPECT_EQ(error_of(save_and_apply_server_settings(unreachable, 1, record, "admin")),
            Kind::InvalidSettings);
  record.server_fqdn = "nap.example";
  record.unregistered_level = 2;
  EXPECT_EQ(error_of(save_and_apply_server_settings(unreachable, 1, record, "admin")),
            Kind::InvalidSettings);
}

TEST_F(SettingsSaveTest, TheEffectivePasswordMinimumLength) {
  OpenNapSettings changed = clone_open_nap_settings(loaded_.settings);
  changed.password_minimum_length_enabled = false;
  changed.password_minimum_length = 8;
  const auto saved = save_and_apply_server_settings(*control_, 1, changed, "admin");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(control_->cells().password_minimum_length->load(), 0u);
  EXPECT_EQ(saved->settings.password_minimum_length, 8u);
}

TEST_F(SettingsSaveTest, TheOperatorNoticeIsSavedInTheSameTransaction) {
  OpenNapSettings changed = clone_open_nap_settings(loaded_.settings);
  changed.motd = "m";
  ASSERT_TRUE(save_and_apply_with_operator_notice(*control_, 1, changed, "admin", false).has_value());
  EXPECT_EQ(section_row("operator_notices"), R"(1 admin {"wallopServerBans":false})");

  exec("UPDATE app_settings SET json_value = '[1]' WHERE section = 'operator_notices'");
  changed.motd = "n";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of(save_and_apply_with_operator_notice(*control_, 2, changed, "admin", true)),
            Kind::InvalidStoredSettings);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED save error=operator notice settings "
            "document is invalid\n");
  EXPECT_EQ(load_open_nap_settings(database())->settings.motd, "m");
  EXPECT_EQ(control_->applied_revision(), 2u);
}

class ChannelPolicySaveTest : public SettingsSaveTest {
 protected:
  std::optional<Kind> save(std::uint64_t policy_revision, const ChannelPolicyValues& values,
                           const OpenNapSettings& settings) {
    return error_of(save_open_nap_settings_and_channel_policy(database(), 1, settings, "admin",
                                                              policy_revision, values));
  }
};

TEST_F(ChannelPolicySaveTest, PolicyLimitsRevisionsAndForcedEntryChannels) {
  OpenNapSettings settings = clone_open_nap_settings(loaded_.settings);
  ChannelPolicyValues values;
  values.anonymous_user_cap = 1;
  EXPECT_EQ(save(1, values, settings), Kind::InvalidSettings);
  values = ChannelPolicyValues{};
  values.max_channels_per_user = 16;
  EXPECT_EQ(save(1, values, settings), Kind::InvalidSettings);
  values = ChannelPolicyValues{};
  EXPECT_EQ(save(2, values, settings), Kind::RevisionConflict);
  EXPECT_EQ(save(UINT64_MAX, values, settings), Kind::RevisionOverflow);

  settings.force_enter.rules = {{"#lobby", {ForceEnterLevel::leech}}};
  EXPECT_EQ(save(1, values, settings), Kind::InvalidSettings);
  exec("INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) VALUES "
       "('#lobby', '', 0, 0, 0)");
  values.allow_dynamic_create = true;
  values.anonymous_user_cap = 20;
  const auto saved = save_open_nap_settings_and_channel_policy(database(), 1, settings,
                                                               "facenap-import", 1, values);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->settings.revision, 2);
  EXPECT_EQ(saved->policy, (channel::ChannelRuntimePolicy{2, true, 10, 100, 8192, true, 20}));
  EXPECT_EQ(text("SELECT revision || ' ' || allow_dynamic_create || ' ' || anonymous_user_cap "
                 "FROM channel_runtime_policy"),
            "2 1 20");
  EXPECT_TRUE(runtime_row().starts_with("2 facenap-import "));
}

}  // namespace
}  // namespace korvane::open_nap_settings
