#include "settings/control/settings_apply.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

struct Recorder final : RuntimeConfigurationSender, MultiLoginPolicy, OpenNapTlsRuntime,
                        Local2GlobalSettings, ChannelLogSwitch, ChannelLogRetention, MetricRetention,
                        SessionLimits, FullSettingsConsumer {
  bool offer(RuntimeConfiguration configuration) override {
    offered.push_back(std::move(configuration));
    return true;
  }
  void set_multi_login_enabled(bool enabled) override { multi_login = enabled; }
  void set_enabled(bool enabled) override { tls = enabled; }
  void store(std::uint64_t value) override { packed = value; }
  void set_channel_log_enabled(bool enabled) override { channel_log = enabled; }
  void set_retention_days(std::uint32_t days) override { retention = days; }
  void set_metric_retention_days(std::uint32_t days) override { metric_retention = days; }
  void set_max_sessions(std::uint64_t value) override { max_sessions = value; }
  void set_login_timeout_millis(std::uint64_t value) override { timeout_millis = value; }
  void accept(OpenNapSettings settings) override { full = std::move(settings); }

  std::vector<RuntimeConfiguration> offered;
  std::optional<bool> multi_login;
  std::optional<bool> tls;
  std::optional<std::uint64_t> packed;
  std::optional<bool> channel_log;
  std::optional<std::uint32_t> retention;
  std::optional<std::uint32_t> metric_retention;
  std::optional<std::uint64_t> max_sessions;
  std::optional<std::uint64_t> timeout_millis;
  std::optional<OpenNapSettings> full;
};

OpenNapSettings changed_record() {
  OpenNapSettings s;
  s.server_fqdn = "nap.example";
  s.max_sessions = 500;
  s.login_timeout = {2, 500000000};
  s.show_operators = true;
  s.console_username = "Operator";
  s.console_speed = 7;
  s.invite_alias = "inv";
  s.private_message_byte_limit = 100;
  s.transfer_request_count = 5;
  s.share_server_total_cap = 9;
  s.prepend_channel_hash = false;
  s.keyword_file_autojoin_prefix = "kw";
  s.multi_login_enabled = true;
  s.open_nap_tls_enabled = false;
  s.local2global_moderator_only = true;
  s.local2global_external_address = json::Ipv4Address{{203, 0, 113, 9}};
  s.channel_log_enabled = false;
  s.channel_log_retention_days = 30;
  s.retention_days = 45;
  s.enable_msgserv = false;
  s.password_minimum_length_enabled = false;
  s.password_minimum_length = 8;
  s.announcement_body = "news";
  s.announcement_revision = 4;
  s.role_display_names[1] = "Member";
  s.login_message_sender = "Bot";
  s.chat_flood_mute_minutes = 3;
  s.max_connections_per_ip = 2;
  s.browse_max_results = 40;
  return s;
}

ClientProtocolSettings configuration(std::uint64_t revision) {
  return new_client_protocol_settings(revision, false, std::nullopt, 1, ProtocolLocale::ja_jp).value();
}

template <class T>
T read(rt::Mutex<T>& cell) {
  return cell.with([](T& value) { return value; }).value();
}

TEST(ApplyOpenNapSettings, WritesEveryCellAndInstalledSlot) {
  auto recorder = std::make_shared<Recorder>();
  const OpenNapSettingsControl control(db::MainDatabase("unused.sqlite"), recorder);
  StartupSlots& slots = control.slots();
  slots.multi_login_policy.install(recorder);
  slots.open_nap_tls_runtime.install(recorder);
  slots.local2global.install(recorder);
  slots.channel_log.install(recorder);
  slots.channel_log_retention.install(recorder);
  slots.metric_retention.install(recorder);
  slots.session_limits.install(recorder);
  slots.full_settings.install(recorder);

  const OpenNapSettings s = changed_record();
  ASSERT_TRUE(apply_open_nap_settings(control, s, configuration(12)).has_value());

  ASSERT_EQ(recorder->offered.size(), 1u);
  EXPECT_EQ(recorder->offered[0].settings.revision, 12u);
  EXPECT_EQ(recorder->offered[0].server_name, "nap.example");
  const LiveSettingsCells& cells = control.cells();
  EXPECT_TRUE(cells.show_operators->load());
  EXPECT_EQ(read(cells.console_username->name), "Operator");
  EXPECT_EQ(cells.console_username->changes.load(), 1u);
  EXPECT_EQ(cells.console_speed->speed.load(), 7u);
  EXPECT_EQ(read(*cells.invite_alias), "inv");
  EXPECT_EQ(cells.private_message_byte_limit->load(), 100u);
  EXPECT_EQ(read(*cells.transfer_request_limit).count, 5u);
  EXPECT_EQ(read(*cells.share_limits).server_total_cap, 9u);
  EXPECT_FALSE(cells.prepend_channel_hash->load());
  EXPECT_EQ(read(*cells.keyword_file_autojoin), (KeywordAutojoin{true, "kw"}));
  EXPECT_EQ(recorder->multi_login, true);
  EXPECT_EQ(recorder->tls, false);
  EXPECT_EQ(recorder->packed, (std::uint64_t{1} << 32) | 0xCB007109u);
  EXPECT_EQ(recorder->channel_log, false);
  EXPECT_EQ(recorder->retention, 30u);
  EXPECT_EQ(recorder->metric_retention, 45u);
  EXPECT_FALSE(cells.msgserv_enabled->load());
  EXPECT_EQ(cells.password_minimum_length->load(), 0u);
  EXPECT_EQ(recorder->max_sessions, 500u);
  EXPECT_EQ(recorder->timeout_millis, 2500u);
  EXPECT_EQ(recorder->full, s);
  EXPECT_EQ(read(*cells.announcement).revision, 4u);
  EXPECT_EQ(read(*cells.announcement).body, "news");
  EXPECT_EQ(read(*cells.level_names)[1], "Member");
  EXPECT_EQ(read(*cells.login_message_sender), "Bot");
  EXPECT_EQ(read(*cells.chat_flood).mute_minutes, 3u);
  EXPECT_EQ(read(*cells.login_rate).max_connections_per_ip, 2u);
  EXPECT_EQ(read(*cells.search_limits).browse_max_results, 40u);
  EXPECT_EQ(control.applied_revision(), 12u);
}

TEST(ApplyOpenNapSettings, EmptySlotsAreSkippedAndAPoisonedCellDoesNotStopTheRest) {
  auto recorder = std::make_shared<Recorder>();
  const OpenNapSettingsControl control(db::MainDatabase("unused.sqlite"), recorder);
  try {
    (void)control.cells().login_message_sender->with(
        [](std::string&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(apply_open_nap_settings(control, changed_record(), configuration(3)).has_value());
  EXPECT_TRUE(control.cells().login_message_sender->is_poisoned());
  EXPECT_EQ(read(*control.cells().chat_flood).mute_minutes, 3u);
  EXPECT_EQ(recorder->multi_login, std::nullopt);
  EXPECT_EQ(control.applied_revision(), 3u);

  // An older save applied late moves neither the counter back.
  ASSERT_TRUE(apply_open_nap_settings(control, changed_record(), configuration(2)).has_value());
  EXPECT_EQ(control.applied_revision(), 3u);
}

TEST(ApplyOpenNapSettings, ARefusedServerNameWritesNothing) {
  auto recorder = std::make_shared<Recorder>();
  const OpenNapSettingsControl control(db::MainDatabase("unused.sqlite"), recorder);
  for (const char* name : {"", "nap\texample"}) {
    OpenNapSettings s = changed_record();
    s.server_fqdn = name;
    EXPECT_EQ(apply_open_nap_settings(control, s, configuration(5)),
              std::unexpected(invalid_settings()));
  }
  EXPECT_TRUE(recorder->offered.empty());
  EXPECT_FALSE(control.cells().show_operators->load());
  EXPECT_EQ(control.applied_revision(), 0u);
}

TEST(ApplyOpenNapSettings, PackingAndMilliseconds) {
  EXPECT_EQ(pack_local2global(false, std::nullopt), 0u);
  EXPECT_EQ(pack_local2global(true, std::nullopt), std::uint64_t{1} << 32);
  EXPECT_EQ(pack_local2global(false, json::Ipv4Address{{1, 2, 3, 4}}), 0x01020304u);
  EXPECT_EQ(saturating_login_timeout_millis({UINT64_MAX, 0}), UINT64_MAX);
  EXPECT_EQ(saturating_login_timeout_millis({0, 999999}), 0u);
}

TEST(BuildRuntimeSettings, CopiesTheSessionValuesAndTheShareTexts) {
  OpenNapSettings s = changed_record();
  s.unregistered_level = 1;
  s.allow_unregistered = true;
  s.trap_ports = {8888};
  s.motd = "welcome";
  s.consent.enabled = true;
  s.min_share_ban_bytes = 2 * 1048576;
  const ClientProtocolSettings built = build_runtime_settings(s, 9).value();
  EXPECT_EQ(built.revision, 9u);
  EXPECT_TRUE(built.allow_unregistered);
  EXPECT_EQ(built.trap_ports, s.trap_ports);
  EXPECT_EQ(built.motd, "welcome");
  EXPECT_EQ(built.login_message_sender, "Bot");
  EXPECT_EQ(built.consent, s.consent);
  EXPECT_EQ(built.share_limits.min_share_size, "2");
  EXPECT_EQ(built.share_limits.max_share, "0");

  s.unregistered_level = 2;
  EXPECT_EQ(build_runtime_settings(s, 9).error(), invalid_settings());
}

}  // namespace
}  // namespace korvane::open_nap_settings
