#include "state/channels/store/channel_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;

class ChannelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
  }

  // Inserts a row with the given name, sort order and lists.
  void insert(std::string_view name, int order, std::string_view operators = "[]",
              std::string_view voices = "[]") {
    exec(c_, "INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order, "
             "operators_json, voices_json) VALUES ('" + std::string(name) + "', 't', 0, 1, " +
                 std::to_string(order) + ", '" + std::string(operators) + "', '" + std::string(voices) + "')");
  }
  void ban(std::string_view channel, std::string_view text, int order) {
    exec(c_, "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES ('" + std::string(channel) +
                 "', '" + std::string(text) + "', " + std::to_string(order) + ")");
  }
  std::optional<ChannelStoreErrorKind> load_error() {
    auto loaded = load_registered_channels(*database_);
    return loaded ? std::nullopt : std::optional(loaded.error().kind());
  }
  RegisteredChannel channel(std::string_view name) { return *new_registered_channel(name, "t", false, 1, 100); }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  db::Connection c_;
};

TEST_F(ChannelStoreTest, AFreshDatabaseHoldsNoChannelsAndTheDefaultPolicy) {
  const auto state = load_channel_state(*database_);
  ASSERT_TRUE(state.has_value());
  ASSERT_NE(state->channels, nullptr);
  EXPECT_EQ(*state->channels, (RegisteredChannelList{1, {}}));
  EXPECT_EQ(state->policy, ChannelRuntimePolicy{});
  EXPECT_EQ(load_channel_bans(*database_), StoredChannelBans{});
}

TEST_F(ChannelStoreTest, DamagedRowsFailTheLoad) {
  struct Case {
    const char* what;
    std::vector<std::string> statements;
  };
  const std::vector<Case> cases = {
      {"sort order gap", {"INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) "
                          "VALUES ('a', '', 0, 1, 0), ('b', '', 0, 1, 2)"}},
      {"voices not JSON", {"INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order, "
                           "voices_json) VALUES ('a', '', 0, 1, 0, 'nope')"}},
      {"voice repeated", {"INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order, "
                          "voices_json) VALUES ('a', '', 0, 1, 0, '[\"Bob\",\"BOB\"]')"}},
      {"names differ in case", {"INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) "
                                "VALUES ('Lobby', '', 0, 1, 0), ('lobby', '', 0, 1, 1)"}},
  };
  exec(c_, "PRAGMA ignore_check_constraints = ON");
  for (const auto& c : cases) {
    exec(c_, "DELETE FROM registered_channels");
    for (const auto& statement : c.statements) exec(c_, statement);
    EXPECT_EQ(load_error(), ChannelStoreErrorKind::InvalidStoredChannel) << c.what;
  }
}

TEST_F(ChannelStoreTest, DamagedOperatorListsAreRepairedWithALine) {
  exec(c_, "PRAGMA ignore_check_constraints = ON");
  insert("#a", 0, "not json");
  insert("#b", 1, "[\"Op\",\"op\"]");
  testing::internal::CaptureStderr();
  const auto loaded = load_registered_channels(*database_);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->channels[0].operators.empty());
  EXPECT_EQ(loaded->channels[1].operators, std::vector<std::string>{"Op"});
  EXPECT_EQ(lines,
            "KORVANE_CHANNEL_OPERATORS_DEGRADED channel=#a reason=invalid-json\n"
            "KORVANE_CHANNEL_OPERATORS_DEGRADED channel=#b reason=invalid-entry\n");
}

// Names stored under the extended user-name rule still load (and survive a list write) when the
// rule in force is the ASCII one.
TEST_F(ChannelStoreTest, StoredNamesDoNotDependOnTheUserNameRule) {
  const std::string taro = "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86";
  insert("#jp", 0, "[\"" + taro + "\"]", "[\"" + taro + "\"]");
  auto loaded = load_registered_channels(*database_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->channels[0].voices, std::vector<std::string>{taro});
  EXPECT_EQ(loaded->channels[0].operators, std::vector<std::string>{taro});
  const auto replaced = replace_registered_channels(*database_, loaded->revision, loaded->channels);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->channels[0].voices, std::vector<std::string>{taro});
}

TEST_F(ChannelStoreTest, DamagedBanRowsFailTheBanLoad) {
  insert("#a", 0);
  exec(c_, "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES ('#a', 'x', 0), ('#a', 'y', 2)");
  EXPECT_EQ(load_channel_bans(*database_).error().kind(), ChannelStoreErrorKind::InvalidStoredChannel);
  exec(c_, "DELETE FROM channel_bans");
  ban("#a", "", 0);
  EXPECT_EQ(load_channel_bans(*database_).error().kind(), ChannelStoreErrorKind::InvalidStoredChannel);
  exec(c_, "DELETE FROM channel_bans");
  ban("#a", "x!*", 0);
  ban("#a", "y", 1);
  EXPECT_EQ(load_channel_bans(*database_), (StoredChannelBans{{"#a", {"x!*", "y"}}}));
}

TEST_F(ChannelStoreTest, ReplacementRefusesBadListsBeforeWriting) {
  std::vector<RegisteredChannel> many;
  for (int i = 0; i < 1024; ++i) many.push_back(channel("#c" + std::to_string(i)));
  EXPECT_EQ(replace_registered_channels(*database_, 1, many).error().kind(), ChannelStoreErrorKind::TooManyChannels);
  const std::vector<RegisteredChannel> twins = {channel("Lobby"), channel("lobby")};
  EXPECT_EQ(replace_registered_channels(*database_, 1, twins).error().kind(), ChannelStoreErrorKind::DuplicateChannel);
  EXPECT_EQ(replace_registered_channels(*database_, UINT64_MAX, {}).error().kind(),
            ChannelStoreErrorKind::RevisionOverflow);
  exec(c_, "UPDATE registered_channel_state SET revision = 6");
  const std::vector<RegisteredChannel> one = {channel("#a")};
  EXPECT_EQ(replace_registered_channels(*database_, 5, one).error().kind(), ChannelStoreErrorKind::RevisionConflict);
  EXPECT_EQ(load_registered_channels(*database_), (RegisteredChannelList{6, {}}));
}

TEST_F(ChannelStoreTest, ReplacementKeepsStoredListsFlagsAndBans) {
  insert("#Keep", 0, "[\"Op\"]", "[\"Vo\"]");
  insert("#gone", 1);
  exec(c_, "UPDATE registered_channels SET is_moderated = 1 WHERE name = '#Keep'");
  ban("#Keep", "bad", 0);
  ban("#gone", "x", 0);

  RegisteredChannel respelled = channel("#KEEP");  // empty lists, not moderated
  RegisteredChannel fresh = channel("#new");
  fresh.operators = {"Boss"};
  fresh.is_moderated = true;
  const auto replaced = replace_registered_channels(*database_, 1, std::vector{fresh, respelled});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->revision, 2u);
  ASSERT_EQ(replaced->channels.size(), 2u);
  EXPECT_EQ(replaced->channels[0].name, "#new");
  EXPECT_TRUE(replaced->channels[0].is_moderated);
  EXPECT_EQ(replaced->channels[1].name, "#KEEP");
  EXPECT_EQ(replaced->channels[1].operators, std::vector<std::string>{"Op"});
  EXPECT_EQ(replaced->channels[1].voices, std::vector<std::string>{"Vo"});
  EXPECT_TRUE(replaced->channels[1].is_moderated);
  EXPECT_EQ(load_channel_bans(*database_), (StoredChannelBans{{"#keep", {"bad"}}}));
}

}  // namespace
}  // namespace korvane::channel
