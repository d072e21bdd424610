#include "settings/control/open_nap_settings_control.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

template <class T>
void poison(rt::Mutex<T>& cell) {
  try {
    (void)cell.with([](T&) { throw std::runtime_error("failed while holding the lock"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(cell.is_poisoned());
}

struct RecordingSwitch final : ChannelLogSwitch {
  void set_channel_log_enabled(bool enabled) override { this->enabled = enabled; }
  bool enabled = false;
};

struct RecordingSender final : RuntimeConfigurationSender {
  bool offer(RuntimeConfiguration configuration) override {
    offered.push_back(std::move(configuration));
    return true;
  }
  std::vector<RuntimeConfiguration> offered;
};

OpenNapSettingsControl make_control() {
  return OpenNapSettingsControl(db::MainDatabase("unused.sqlite"), nullptr);
}

TEST(OpenNapSettingsControl, CopiesShareCellsSlotsAndTheAppliedRevision) {
  const OpenNapSettingsControl control = make_control();
  const OpenNapSettingsControl copy = control;  // NOLINT(performance-unnecessary-copy-initialization)
  copy.cells().show_operators->store(true);
  replace_shared_text(*copy.cells().login_message_sender, "Bot");
  copy.slots().channel_log.install(std::make_shared<RecordingSwitch>());
  copy.raise_applied_revision(7);

  EXPECT_TRUE(control.cells().show_operators->load());
  EXPECT_EQ(control.cells().login_message_sender->with([](std::string& s) { return s; }), "Bot");
  EXPECT_NE(control.slots().channel_log.read(), nullptr);
  EXPECT_EQ(control.applied_revision(), 7u);

  control.raise_applied_revision(5);  // never moves back
  EXPECT_EQ(copy.applied_revision(), 7u);
}

TEST(StartupSlot, InstallReleasesTheReplacedObjectAndAPoisonedSlotKeepsItsContent) {
  StartupSlot<ChannelLogSwitch> slot;
  EXPECT_EQ(slot.read(), nullptr);
  EXPECT_FALSE(slot.with_installed([](ChannelLogSwitch&) {}));

  auto first = std::make_shared<RecordingSwitch>();
  std::weak_ptr<RecordingSwitch> first_seen = first;
  slot.install(std::move(first));
  EXPECT_TRUE(slot.with_installed([](ChannelLogSwitch& s) { s.set_channel_log_enabled(true); }));
  EXPECT_TRUE(first_seen.lock()->enabled);

  auto second = std::make_shared<RecordingSwitch>();
  std::weak_ptr<RecordingSwitch> second_seen = second;
  slot.install(std::move(second));
  EXPECT_TRUE(first_seen.expired());

  try {
    (void)slot.with_installed([](ChannelLogSwitch&) { throw std::runtime_error("service failed"); });
  } catch (const std::runtime_error&) {
  }
  auto third = std::make_shared<RecordingSwitch>();
  std::weak_ptr<RecordingSwitch> third_seen = third;
  slot.install(std::move(third));
  EXPECT_TRUE(third_seen.expired());
  EXPECT_FALSE(second_seen.expired());
  EXPECT_EQ(slot.read(), nullptr);
}

TEST(PublishRuntimeConfiguration, RefusesAServerNameWithAControlCharacter) {
  RecordingSender sender;
  EXPECT_EQ(publish_runtime_configuration(sender, {}, "nap\x7f"), std::unexpected(invalid_settings()));
  EXPECT_EQ(publish_runtime_configuration(sender, {}, "nap\xc2\x85"), std::unexpected(invalid_settings()));
  EXPECT_TRUE(sender.offered.empty());
  EXPECT_EQ(publish_runtime_configuration(sender, {}, "nap.example"), true);
  ASSERT_EQ(sender.offered.size(), 1u);
  EXPECT_EQ(sender.offered[0].server_name, "nap.example");
}

TEST(LiveCells, APoisonedCellStaysUnlessItIsOneOfTheThreeWrittenAnyway) {
  LiveSettingsCells cells;
  poison(*cells.login_message_sender);
  poison(*cells.chat_flood);
  poison(*cells.invite_alias);
  poison(*cells.transfer_request_limit);
  poison(*cells.share_limits);

  replace_shared_text(*cells.login_message_sender, "Bot");
  set_chat_flood_cell(*cells.chat_flood, ChatFloodLimits{false, 1, 2, 3, 4});
  set_invite_alias_cell(*cells.invite_alias, "inv");
  set_transfer_request_limit_cell(*cells.transfer_request_limit, TransferRequestLimit{.count = 9});
  OpenNapSettings settings;
  settings.share_per_user_cap = 12;
  set_share_limits_cell(*cells.share_limits, settings);

  EXPECT_TRUE(cells.login_message_sender->is_poisoned());
  EXPECT_TRUE(cells.chat_flood->is_poisoned());
  EXPECT_EQ(cells.invite_alias->with([](std::string& s) { return s; }), "inv");
  EXPECT_EQ(cells.transfer_request_limit->with([](TransferRequestLimit& l) { return l.count; }), 9u);
  EXPECT_EQ(cells.share_limits->with([](ShareLimits& l) { return l.per_user_cap; }).value(),
            std::optional<std::uint64_t>(12));
}

TEST(LiveCells, ConsoleNameAndSpeedCountOnlyRealChanges) {
  LiveSettingsCells cells;
  set_console_username_cell(*cells.console_username, "Admin");
  set_console_speed_cell(*cells.console_speed, 0);
  EXPECT_EQ(cells.console_username->changes.load(), 0u);
  EXPECT_EQ(cells.console_speed->changes.load(), 0u);
  set_console_username_cell(*cells.console_username, "Operator");
  set_console_speed_cell(*cells.console_speed, 10);
  set_console_speed_cell(*cells.console_speed, 10);
  EXPECT_EQ(cells.console_username->changes.load(), 1u);
  EXPECT_EQ(cells.console_speed->changes.load(), 1u);

  poison(cells.console_username->name);
  set_console_username_cell(*cells.console_username, "Other");
  EXPECT_EQ(cells.console_username->changes.load(), 1u);
}

TEST(SearchLimits, AbsentBrowseMaximumIsUnlimitedAndAPoisonedCellGivesTheBuiltInValues) {
  OpenNapSettings settings;
  settings.combined_query_rate_limit.reset();
  settings.search_default_results = 50;
  SearchLimitCell cell;
  set_search_limits_cell(cell, search_limits_of(settings));
  const SearchLimitSettings written = snapshot_limit_settings(cell);
  EXPECT_EQ(written.browse_max_results, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(written.browse_unlimited);
  EXPECT_EQ(written.combined_query_rate_limit, 0u);
  EXPECT_EQ(written.search_default_results_copy, 50u);

  settings.browse_max_results = 30;
  EXPECT_FALSE(search_limits_of(settings).browse_unlimited);

  poison(cell);
  const SearchLimitSettings fallback = snapshot_limit_settings(cell);
  EXPECT_EQ(fallback.browse_max_results, 1000u);
  EXPECT_TRUE(fallback.browse_unlimited);
  EXPECT_EQ(fallback.owner_result_cap, std::optional<std::uint32_t>(1000));
  EXPECT_EQ(fallback.combined_query_rate_limit, 6u);
}

TEST(NewClientProtocolSettings, StartsFromTheDefaultsAndRefusesALevelAboveUser) {
  const auto made = new_client_protocol_settings(4, true, "hash", 1, ProtocolLocale::en);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->login_message_sender, "LoginIMBot");
  EXPECT_EQ(made->consent, default_consent_settings());
  EXPECT_EQ(made->revision, 4u);
  EXPECT_FALSE(made->login_notice_enabled);
  EXPECT_EQ(new_client_protocol_settings(4, true, std::nullopt, 2, ProtocolLocale::en),
            std::unexpected(invalid_settings()));
}

}  // namespace
}  // namespace korvane::open_nap_settings
