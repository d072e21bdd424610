#include "links/persistence/server_link_settings.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/redirect_revision.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::testing::TempDatabase;

class RecordingPublisher : public ServerLinkSettingsPublisher {
 public:
  void publish(const ServerLinkSettings& settings) override { published.push_back(settings); }
  std::vector<ServerLinkSettings> published;
};

class ServerLinkSettingsTest : public ::testing::Test {
 protected:
  ServerLinkSettingsTest() : database_(db::schema::open_main_database(temp_.path()).value()) {}

  void exec(std::string_view sql) {
    db::Connection connection = temp_.connect();
    db::testing::exec(connection, sql);
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  RecordingPublisher publisher_;
};

TEST(ParseMetaPorts, SkipsWhatIsNoNewPort) {
  EXPECT_EQ(parse_meta_ports("8875,8876  +9000 0   9000 x \t 70000"), std::vector<std::uint16_t>{9000});
  EXPECT_EQ(parse_meta_ports(""), std::vector<std::uint16_t>{});
  EXPECT_EQ(format_meta_ports({8875, 8876}), "8875 8876");
  EXPECT_EQ(format_meta_ports({}), "");
}

TEST_F(ServerLinkSettingsTest, AFreshDatabaseHasTheDefaults) {
  EXPECT_EQ(load_server_link_settings(database_).value(), ServerLinkSettings{});
}

TEST_F(ServerLinkSettingsTest, DamagedRowsAreInvalidStored) {
  struct Case {
    std::string_view sql;
    bool loads;
  };
  const std::vector<Case> cases{
      {"UPDATE server_link_settings SET max_direct_links = 4294967295", true},
      {"UPDATE server_link_settings SET max_direct_links = 4294967296", false},
  };
  for (const Case& c : cases) {
    exec(c.sql);
    auto loaded = load_server_link_settings(database_);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.sql;
    if (!loaded) {
      EXPECT_EQ(loaded.error().kind(), LinkedServerErrorKind::InvalidStored);
    }
  }
}

TEST_F(ServerLinkSettingsTest, LinkSettingsUpdateKeepsWhatItDoesNotName) {
  exec("UPDATE server_link_settings SET sync_blocks = 1, max_direct_links = 5, "
       "redirect_enabled = 1, meta_ports = '9000'");
  auto kept = apply_link_settings_update(database_, {true, false, true, false, std::nullopt, std::nullopt},
                                         &publisher_)
                  .value();
  EXPECT_TRUE(kept.sync_blocks);
  EXPECT_EQ(kept.max_direct_links, 5u);
  EXPECT_TRUE(kept.redirect_enabled);
  EXPECT_EQ(kept.meta_ports, std::vector<std::uint16_t>{9000});
  EXPECT_TRUE(kept.hub_mode);
  auto unlimited =
      apply_link_settings_update(database_, {true, false, true, false, false, 0}, &publisher_).value();
  EXPECT_FALSE(unlimited.max_direct_links.has_value());
  EXPECT_EQ(load_server_link_settings(database_).value(), unlimited);
  ASSERT_EQ(publisher_.published.size(), 2u);
  EXPECT_EQ(publisher_.published.back(), unlimited);
}

TEST_F(ServerLinkSettingsTest, RedirectUpdateChecksTheRevision) {
  const ServerLinkSettings before = load_server_link_settings(database_).value();
  auto stale = apply_redirect_settings_update(database_, 1, {true, {9000}}, &publisher_).value();
  EXPECT_TRUE(std::holds_alternative<RedirectRevisionConflict>(stale));
  EXPECT_EQ(load_server_link_settings(database_).value(), before);

  const std::uint64_t revision = compute_redirect_revision(before.meta_ports, before.redirect_enabled);
  auto zero = apply_redirect_settings_update(database_, revision, {true, {8875, 0}}, &publisher_);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), LinkedServerErrorKind::InvalidInput);

  auto stored =
      apply_redirect_settings_update(database_, revision, {true, {8875, 8875, 9000}}, &publisher_).value();
  ASSERT_TRUE(std::holds_alternative<ServerLinkSettings>(stored));
  EXPECT_EQ(std::get<ServerLinkSettings>(stored).meta_ports, (std::vector<std::uint16_t>{8875, 9000}));
  EXPECT_EQ(publisher_.published.size(), 1u);  // only the stored change is published
}

TEST_F(ServerLinkSettingsTest, LegacyVariables) {
  EXPECT_EQ(apply_hub_sync_variable(database_, "hub_syncban", false, nullptr),
            LegacyVariableOutcome::Applied);
  EXPECT_EQ(apply_hub_sync_variable(database_, "hub_other", true, nullptr),
            LegacyVariableOutcome::NotApplicable);
  ServerLinkSettings expected;
  expected.sync_bans = false;
  EXPECT_EQ(load_server_link_settings(database_).value(), expected);

  struct Case {
    MaxServersValue value;
    LegacyVariableOutcome outcome;
    std::optional<std::uint32_t> limit;
  };
  const std::vector<Case> cases{
      {MaxServersOn{}, LegacyVariableOutcome::Applied, 1},
      {std::optional<std::uint32_t>(5), LegacyVariableOutcome::Applied, 5},
      {MaxServersOn{}, LegacyVariableOutcome::Applied, 5},
      {std::optional<std::uint32_t>(), LegacyVariableOutcome::NotApplicable, 5},
      {MaxServersOff{}, LegacyVariableOutcome::Applied, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_max_servers_variable(database_, c.value, nullptr), c.outcome);
    EXPECT_EQ(load_server_link_settings(database_).value().max_direct_links, c.limit);
  }
}

// Concurrent changes of different fields must all survive: each read-modify-write holds the
// write lock from its read to its commit.
TEST_F(ServerLinkSettingsTest, ConcurrentChangesDoNotLoseEachOther) {
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(apply_hub_sync_variable(database_, "hub_syncblock", true, nullptr),
                LegacyVariableOutcome::Applied);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(apply_max_servers_variable(database_, std::optional<std::uint32_t>(7), nullptr),
                LegacyVariableOutcome::Applied);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(apply_hub_sync_variable(database_, "hub_syncreg", false, nullptr),
                LegacyVariableOutcome::Applied);
    }
  });
  for (std::thread& thread : threads) thread.join();
  const ServerLinkSettings settings = load_server_link_settings(database_).value();
  EXPECT_TRUE(settings.sync_blocks);
  EXPECT_FALSE(settings.sync_registered);
  EXPECT_EQ(settings.max_direct_links, 7u);
}

}  // namespace
}  // namespace korvane::server_link_persistence
