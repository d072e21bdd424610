#include "commands/user_lookup/reserved_nicknames.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::user_lookup {
namespace {

namespace settings = open_nap_settings;

class FakeGuild : public GuildNameHolder {
 public:
  bool reserves_name(std::string_view name) const override { return name == "GuildRule"; }
  bool presence_has_name(std::string_view folded_name) const override { return folded_name == "roamer"; }
  bool knows_name(std::string_view) const override { return false; }
};

class ReservedNicknamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    auto list = std::make_shared<policy_lists::UserIdBlacklist>(policy_lists::empty_user_id_blacklist(*opened));
    ASSERT_TRUE(policy_lists::replace_user_id_blacklist(*list, {"spam"}).has_value());
    blacklist_ = list;
    settings::set_console_username_cell(*console_, "Keeper");
  }

  ReservedNameSources sources(bool with_blacklist, bool with_guild) const {
    return {console_, level_names_, with_blacklist ? blacklist_ : nullptr,
            with_guild ? std::make_shared<const FakeGuild>() : nullptr, nullptr, with_blacklist};
  }

  db::testing::TempDatabase temp_;
  std::shared_ptr<settings::ConsoleUsernameCell> console_ = std::make_shared<settings::ConsoleUsernameCell>();
  std::shared_ptr<rt::Mutex<settings::RoleDisplayNames>> level_names_ =
      std::make_shared<rt::Mutex<settings::RoleDisplayNames>>(
          settings::RoleDisplayNames{"Guest", "Member", "Helper", "Boss", "Chief", "Desk"});
  std::shared_ptr<const policy_lists::UserIdBlacklist> blacklist_;
};

TEST_F(ReservedNicknamesTest, ReservedNamesByRule) {
  struct Case {
    std::string_view name;
    bool blacklist_in_force;
    bool reserved;
  };
  const Case cases[] = {
      {"Console", false, true},   {"CONSOLE", false, true},   {"console", false, true},
      {"keeper", false, true},    {"KEEPER", false, true},    // the configured console nickname
      {"Mod", false, true},       {"Moder", false, false},    {"ChanServ", false, true},
      {"helper", false, true},    {"BOSS", false, true},      // configured level names
      {"Elite", false, true},     {"Moderator", false, true}, // built-in names stay fixed words
      {"xSpamx", false, false},   {"xSpamx", true, true},     {"alice", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_reserved_nickname(sources(c.blacklist_in_force, false), c.name), c.reserved) << c.name;
  }
}

TEST_F(ReservedNicknamesTest, TheGuildAddsItsRulesAndItsPresentUsers) {
  struct Case {
    std::string_view name;
    bool with_guild;
    bool unavailable;
    bool reserved_or_guild_held;
  };
  const Case cases[] = {
      {"GuildRule", false, false, false}, {"Roamer", false, false, false},
      {"GuildRule", true, true, true},    {"Roamer", true, true, false},
      {"admin", true, true, true},        {"alice", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_nickname_unavailable(sources(false, c.with_guild), c.name), c.unavailable) << c.name;
    EXPECT_EQ(is_nickname_reserved_or_guild_held(sources(false, c.with_guild), c.name), c.reserved_or_guild_held)
        << c.name;
  }
}

// The switch is read from the record in force at each check: a save that turns it on or off
// reaches the check without a new set of sources; the start-up switch stands only without one.
TEST_F(ReservedNicknamesTest, TheBlacklistSwitchFollowsTheRecordInForce) {
  auto start = std::make_shared<settings::OpenNapSettings>();
  start->user_id_blacklist_enabled = false;
  const auto record = std::make_shared<settings::FullSettingsRecord>(start);
  ReservedNameSources live = sources(true, false);
  live.blacklist_enabled = true;  // the start-up switch, overridden by the record
  live.settings = record;
  struct Step {
    bool saved_switch;
    bool reserved;
  };
  for (const Step step : {Step{false, false}, Step{true, true}, Step{false, false}}) {
    auto saved = settings::clone_open_nap_settings(*start);
    saved.user_id_blacklist_enabled = step.saved_switch;
    record->accept(std::move(saved));
    EXPECT_EQ(blacklist_in_force(live), step.saved_switch);
    EXPECT_EQ(is_reserved_nickname(live, "xSpamx"), step.reserved) << step.saved_switch;
    EXPECT_FALSE(is_reserved_nickname(live, "alice"));
  }
}

// The snapshot a run of checks reads once answers every name as the check itself does, for ASCII
// and other names, names that fold to ASCII from outside it (the Kelvin sign folds to k) and
// names a byte longer or shorter than a reserved one, or as long as one but beginning otherwise,
// long ones; the blacklist is still asked per check.
TEST_F(ReservedNicknamesTest, TheSnapshotAnswersAsTheCheckItself) {
  settings::set_console_username_cell(*console_, "\xE2\x84\xAA" "eeper");  // KELVIN SIGN, then "eeper"
  const std::string long_level(70, 'D');
  ASSERT_TRUE(level_names_->with([&](settings::RoleDisplayNames& names) {
    names[3] = "B\xC3\x96SS";
    names[5] = long_level;
  }));
  const std::string long_small(70, 'd');
  const std::string longer(71, 'd');
  const std::string_view names[] = {long_small, longer, long_level,
      "keeper", "KEEPER", "\xE2\x84\xAA" "EEPER", "keepers", "keepe", "b\xC3\xB6ss", "B\xC3\x96SS", "BOSS",
      "Guest", "guests", "OperServ", "operserv", "operser", "\xC4\xB0" "root", "root", "xSpamx", "alice",
      "\xE6\x97\xA5\xE6\x9C\xAC", "", "\xFF" "mod", "mod", "MODERATOR", "Noderator", "moderatoR", "user12345",
      "USER", "Xoot", "rooT", "Leechy", "Nod"};
  for (const bool blacklist : {false, true}) {
    const ReservedNameSources in_force = sources(blacklist, false);
    const ReservedNameSnapshot snapshot(in_force);
    for (const auto name : names) {
      EXPECT_EQ(snapshot.holds(name), is_reserved_nickname(in_force, name)) << name << " blacklist " << blacklist;
    }
  }
  const ReservedNameSources bare{nullptr, nullptr, nullptr, nullptr, nullptr, false};
  const ReservedNameSnapshot fixed_words_only(bare);
  for (const auto name : names) EXPECT_EQ(fixed_words_only.holds(name), is_reserved_nickname(bare, name)) << name;
  const ReservedNameSources console_only = sources(false, false);
  const ReservedNameSnapshot with_console(console_only);
  EXPECT_TRUE(with_console.holds("kEEPER"));
  EXPECT_TRUE(with_console.holds("b\xC3\xB6ss"));
  EXPECT_FALSE(with_console.holds("xSpamx"));
}

TEST(LevelDisplayName, ReadsTheLiveNames) {
  rt::Mutex<settings::RoleDisplayNames> names{settings::kBuiltInLevelNames};
  EXPECT_EQ(level_display_name(names, 2), "Moderator");
  settings::set_level_names_cell(names, {"a", "b", "Mods", "d", "e", "f"});
  EXPECT_EQ(level_display_name(names, 2), "Mods");
}

TEST(SplitGuildSuffixedNick, FindsThePeerByNameOrAbbreviation) {
  const GuildPeerName peers[] = {{"north.example", std::string("NE")}, {"peer", std::nullopt}};
  struct Case {
    std::string_view display;
    const GuildPeerName* peer;
    std::size_t open_paren;
  };
  const Case cases[] = {
      {"nick(peer)", &peers[1], 4}, {"nick(PEER)", &peers[1], 4}, {"a(b)(ne)", &peers[0], 4},
      {"a(ne)c", nullptr, 0},       {"x()", nullptr, 0},          {"x(other)", nullptr, 0},
      {"nopeer)", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto split = split_guild_suffixed_nick(peers, c.display);
    if (c.peer == nullptr) {
      EXPECT_FALSE(split.has_value()) << c.display;
      continue;
    }
    ASSERT_TRUE(split.has_value()) << c.display;
    EXPECT_EQ(split->peer, c.peer) << c.display;
    EXPECT_EQ(split->open_paren, c.open_paren) << c.display;
  }
}

}  // namespace
}  // namespace korvane::user_lookup
