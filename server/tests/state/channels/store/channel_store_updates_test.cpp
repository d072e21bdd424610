// Single-channel writes of the channel store: registration, settings updates and deletion,
// topics, operator and voice lists and ban lists, each under the revision rule.
#include "state/channels/store/channel_store_updates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::channel {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;
using Names = std::vector<std::string>;
constexpr auto kAscii = accounts::UserNameMode::Ascii;

class ChannelStoreUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    c_ = db_.connect();
  }
  RegisteredChannel channel(std::string_view name) { return *new_registered_channel(name, "t", false, 1, 100); }
  // Registers the channels in order, each under the revision the previous write left.
  void register_all(std::initializer_list<std::string_view> names) {
    for (auto name : names) {
      ASSERT_TRUE(store_registered_channel(*database_, revision(), channel(name), {}, true).has_value());
    }
  }
  std::uint64_t revision() { return load_registered_channels(*database_)->revision; }
  RegisteredChannelList stored() { return *load_registered_channels(*database_); }
  Names stored_names() {
    Names names;
    for (const auto& entry : stored().channels) names.push_back(entry.name);
    return names;
  }

  TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  db::Connection c_;
};

TEST_F(ChannelStoreUpdatesTest, RegistrationAppendsUntilTheTableIsFull) {
  exec(c_, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1021) "
           "INSERT INTO registered_channels (name, topic, is_private, min_level, sort_order) "
           "SELECT '#c' || i, 't', 0, 1, i FROM n");
  auto added = store_registered_channel(*database_, 1, channel("#last"), {}, true);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->revision, 2u);
  ASSERT_EQ(added->channels.size(), 1023u);
  EXPECT_EQ(added->channels.back().name, "#last");
  const auto full = store_registered_channel(*database_, 2, channel("#more"), {}, true);
  EXPECT_EQ(full.error().kind(), ChannelStoreErrorKind::TooManyChannels);
  EXPECT_EQ(revision(), 2u);
}

TEST_F(ChannelStoreUpdatesTest, AnUpdateChangesOnlyTheSettingsAndBansOfTheStoredSpelling) {
  RegisteredChannel lobby = channel("Lobby");
  lobby.motd = "old motd";
  lobby.voices = {"Vo"};
  ASSERT_TRUE(store_registered_channel(*database_, 1, lobby, Names{"x"}, true).has_value());

  RegisteredChannel changed = *new_registered_channel("LOBBY", "new topic", true, 3, 7);
  changed.is_moderated = true;
  changed.operators = {"Op"};
  changed.motd = "new motd";
  const auto updated = store_registered_channel(*database_, 2, changed, Names{"a", "b"}, true);
  ASSERT_TRUE(updated.has_value());
  ASSERT_EQ(updated->channels.size(), 1u);
  const RegisteredChannel& row = updated->channels[0];
  EXPECT_EQ(row.name, "Lobby");
  EXPECT_EQ(row.topic, "t");
  EXPECT_EQ(row.motd, "old motd");
  EXPECT_EQ(row.voices, Names{"Vo"});
  EXPECT_TRUE(row.operators.empty());
  EXPECT_TRUE(row.is_private);
  EXPECT_TRUE(row.is_moderated);
  EXPECT_EQ(row.min_level, 3);
  EXPECT_EQ(row.member_limit, 7);
  EXPECT_EQ(load_channel_bans(*database_), (StoredChannelBans{{"lobby", {"a", "b"}}}));
}

TEST_F(ChannelStoreUpdatesTest, DeletionClosesTheGapAndAlwaysRaisesTheRevision) {
  register_all({"#a", "#b", "#c"});
  exec(c_, "INSERT INTO channel_bans (channel_name, ban, sort_order) VALUES ('#a', 'x', 0)");
  const auto deleted = store_registered_channel(*database_, 4, channel("#A"), {}, false);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(stored_names(), (Names{"#b", "#c"}));
  EXPECT_EQ(load_channel_bans(*database_), StoredChannelBans{});
  const auto nothing = store_registered_channel(*database_, 5, channel("#none"), {}, false);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->revision, 6u);
  // The rows are renumbered without a gap: a new channel goes to position 2.
  register_all({"#d"});
  EXPECT_EQ(stored_names(), (Names{"#b", "#c", "#d"}));
}

TEST_F(ChannelStoreUpdatesTest, FailedWritesLeaveTheStoreAsItWas) {
  register_all({"#a"});
  const RegisteredChannelList before = stored();
  struct Case {
    const char* what;
    std::expected<RegisteredChannelList, ChannelStoreError> result;
    ChannelStoreErrorKind kind;
  };
  const Case cases[] = {
      {"bans equal but for case", store_registered_channel(*database_, 2, channel("#a"), Names{"a", "A"}, true),
       ChannelStoreErrorKind::Storage},
      {"empty ban", store_registered_channel(*database_, 2, channel("#a"), Names{""}, true),
       ChannelStoreErrorKind::InvalidChannel},
      {"stale revision", store_registered_channel(*database_, 1, channel("#b"), {}, true),
       ChannelStoreErrorKind::RevisionConflict},
      {"overflowing revision", store_registered_channel(*database_, UINT64_MAX, channel("#b"), {}, true),
       ChannelStoreErrorKind::RevisionOverflow},
      {"voices of a channel not stored", set_registered_channel_voices(*database_, kAscii, 2, "#zz", Names{"v"}),
       ChannelStoreErrorKind::InvalidStoredChannel},
      {"voices repeated under the fold", set_registered_channel_voices(*database_, kAscii, 2, "#a", Names{"v", "V"}),
       ChannelStoreErrorKind::InvalidChannel},
      {"operators under another spelling", set_registered_channel_operators(*database_, kAscii, 2, "#A", Names{"o"}),
       ChannelStoreErrorKind::InvalidStoredChannel},
      {"operator failing the name rule", set_registered_channel_operators(*database_, kAscii, 2, "#a", Names{"a b"}),
       ChannelStoreErrorKind::InvalidChannel},
      {"one pair of a voice update not stored",
       set_registered_voice_lists(*database_, kAscii, 2,
                                  std::vector<ChannelVoiceList>{{"#a", {"v"}}, {"#zz", {"w"}}}),
       ChannelStoreErrorKind::InvalidStoredChannel},
      {"topic without a CP932 form", set_registered_channel_topic(*database_, 2, "#a", "\xF0\x9F\x98\x80"),
       ChannelStoreErrorKind::InvalidChannel},
      {"empty topic", set_registered_channel_topic(*database_, 2, "#a", ""), ChannelStoreErrorKind::InvalidChannel},
      {"topic of a channel not stored", set_registered_channel_topic(*database_, 2, "#zz", "x"),
       ChannelStoreErrorKind::InvalidStoredChannel},
      {"topic under a stale revision", set_registered_channel_topic(*database_, 1, "#a", "x"),
       ChannelStoreErrorKind::RevisionConflict},
      {"topic on a stale known list", set_registered_channel_topic(*database_, RegisteredChannelList{1, {}}, "#a", "x"),
       ChannelStoreErrorKind::RevisionConflict},
      {"topic of a channel the known list has not", set_registered_channel_topic(*database_, before, "#zz", "x"),
       ChannelStoreErrorKind::InvalidStoredChannel},
      {"topic on a known list without a CP932 form",
       set_registered_channel_topic(*database_, before, "#a", "\xF0\x9F\x98\x80"), ChannelStoreErrorKind::InvalidChannel},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.what;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(load_channel_bans(*database_), StoredChannelBans{});
}

TEST_F(ChannelStoreUpdatesTest, TopicsAndListsAreWrittenToTheStoredRow) {
  register_all({"#Chat", "#other"});
  auto topic = set_registered_channel_topic(*database_, 3, "#chat", "ようこそ");
  ASSERT_TRUE(topic.has_value());
  auto ops = set_registered_channel_operators(*database_, kAscii, 4, "#Chat", Names{"Op"});
  ASSERT_TRUE(ops.has_value());
  auto voices = set_registered_voice_lists(*database_, kAscii, 5,
                                           std::vector<ChannelVoiceList>{{"#CHAT", {"Vo"}}, {"#other", {"W"}}});
  ASSERT_TRUE(voices.has_value());
  const RegisteredChannelList list = stored();
  EXPECT_EQ(list.revision, 6u);
  EXPECT_EQ(list.channels[0].topic, "ようこそ");
  EXPECT_EQ(list.channels[0].operators, Names{"Op"});
  EXPECT_EQ(list.channels[0].voices, Names{"Vo"});
  EXPECT_EQ(list.channels[1].voices, Names{"W"});
  // No pairs: the stored list, whatever revision is named.
  EXPECT_EQ(set_registered_voice_lists(*database_, kAscii, 1, {}), list);
  // On the list as stored: the answer, built without reading the rows, is what a read gives.
  const auto known = set_registered_channel_topic(*database_, list, "#OTHER", "hello");
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->revision, 7u);
  EXPECT_EQ(known->channels[1].topic, "hello");
  EXPECT_EQ(*known, stored());
}

TEST_F(ChannelStoreUpdatesTest, BanListsAreReplacedWithoutMovingTheRevision) {
  register_all({"#a"});
  ASSERT_TRUE(replace_registered_channel_bans(*database_, "#a", Names{"x", "y"}).has_value());
  EXPECT_EQ(load_channel_bans(*database_), (StoredChannelBans{{"#a", {"x", "y"}}}));
  ASSERT_TRUE(replace_registered_channel_bans(*database_, "#a", {}).has_value());
  EXPECT_EQ(load_channel_bans(*database_), StoredChannelBans{});
  EXPECT_EQ(replace_registered_channel_bans(*database_, "#A", Names{"x"}).error().kind(),
            ChannelStoreErrorKind::InvalidStoredChannel);
  EXPECT_EQ(revision(), 2u);
}

}  // namespace
}  // namespace korvane::channel
