#include "commands/moderation/alter_user_setting.hpp"

#include "moderation_test_support.hpp"

namespace korvane::moderation {
namespace alter_user_setting_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

TEST(ClassifyMutationValue, ReadsSixteenBitNumbersAndTheRangeOfTheKind) {
  struct Case {
    UserSettingKind kind;
    const char* value;
    std::uint32_t word;
  };
  const Case cases[] = {
      {UserSettingKind::Speed, "10", (10u << 8) | 1},   {UserSettingKind::Speed, "11", kInvalidMutationValue},
      {UserSettingKind::Speed, "0xA", (10u << 8) | 1},  {UserSettingKind::Speed, "$a", (10u << 8) | 1},
      {UserSettingKind::Speed, "+3", (3u << 8) | 1},    {UserSettingKind::Speed, "", kInvalidMutationValue},
      {UserSettingKind::Speed, "-", kInvalidMutationValue},
      {UserSettingKind::DataPort, "65535", 65535u << 16}, {UserSettingKind::DataPort, "65536", kInvalidMutationValue},
      {UserSettingKind::DataPort, "-1", kInvalidMutationValue}, {UserSettingKind::DataPort, "-0", 0},
      {UserSettingKind::DataPort, "X1F", 0x1Fu << 16},  {UserSettingKind::DataPort, "66x", kInvalidMutationValue},
      {UserSettingKind::DataPort, "0xg", kInvalidMutationValue},
      {UserSettingKind::DataPort, "0x1F90", 0x1F90u << 16}, {UserSettingKind::DataPort, "-0x0", 0},
      {UserSettingKind::DataPort, "+$1f90", 0x1F90u << 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_mutation_value(UserSettingArguments{.nickname = "bob", .value = c.value, .kind = c.kind}),
              c.word)
        << c.value;
  }
}

class AlterUserSetting : public ModerationFixture {
 protected:
  AlterUserSettingResult alter(const SessionHandle& by, std::string name, std::uint8_t level, UserSettingKind kind,
                               std::string target, std::string value, std::string comment = "") {
    return run(alter_user_speed_or_port(
        moderation(), actor(by, std::move(name), level),
        UserSettingArguments{
            .nickname = std::move(target), .value = std::move(value), .comment = std::move(comment), .kind = kind}));
  }
};

TEST_F(AlterUserSetting, RefusalsNameWhatWasWrong) {
  const SessionHandle operators[] = {user("oper1", 1, 1), user("oper2", 2, 2), user("oper3", 3, 3)};
  user("bob", 4, 1);
  user("peer", 5, 3);
  struct Case {
    const char* name;
    std::uint8_t level;
    UserSettingKind kind;
    std::string target;
    std::string value;
    std::string reply;
  };
  const Case cases[] = {
      {"a User's speed change", 1, UserSettingKind::Speed, "bob", "5", "permission denied"},
      {"a Moderator's port change", 2, UserSettingKind::DataPort, "bob", "6699", "alter_port(): permission denied"},
      {"an empty value", 2, UserSettingKind::Speed, "bob", "", "Invalid arguments"},
      {"speed 11", 2, UserSettingKind::Speed, "bob", "11", "Invalid speed"},
      {"an offline user", 2, UserSettingKind::Speed, "nobody", "5", "user nobody is not online"},
      {"a speed target of the actor's rank", 3, UserSettingKind::Speed, "peer", "5", "permission denied"},
      {"a port target of the actor's rank", 3, UserSettingKind::DataPort, "peer", "6699",
       "alter port failed: permission denied"},
      {"port 65536", 3, UserSettingKind::DataPort, "bob", "65536", "65536 is an invalid port"},
      {"port -1", 3, UserSettingKind::DataPort, "bob", "-1", "-1 is an invalid port"},
      // The target is looked up before the port is judged.
      {"an invalid port for an offline user", 3, UserSettingKind::DataPort, "nobody", "-1",
       "user nobody is not online"},
      {"an invalid port for a target of the actor's rank", 3, UserSettingKind::DataPort, "peer", "-1",
       "alter port failed: permission denied"},
      {"the speed bob has", 2, UserSettingKind::Speed, "bob", "3", "bob's speed is already 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto done = alter(operators[c.level - 1], "oper" + std::to_string(c.level), c.level, c.kind, c.target,
                            c.value);
    EXPECT_NE(done.result.outcome, ModerationOutcome::Applied);
    EXPECT_EQ(texts(done.result.replies), std::vector<std::string>{c.reply});
    EXPECT_FALSE(done.forward_nickname);
  }
  EXPECT_EQ(registry->snapshot_session(operators[0]).value()->identity.link_speed, 3);
}

TEST_F(AlterUserSetting, ASpeedReachesEverySessionOfTheUserAndTheWatchers) {
  const auto moderator = user("mod", 1, 2);
  // Only a registered user is logged in twice.
  const auto first = user("bob", 2, 1, session_registry::testing::account(9));
  const auto second = user("bob", 3, 1, session_registry::testing::account(9));
  user("watch", 4, 3);
  const auto done = alter(moderator, "mod", 2, UserSettingKind::Speed, "BOB", "0xA");
  EXPECT_EQ(done.result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(done.result.replies.empty());
  EXPECT_EQ(done.forward_nickname, std::optional<std::string>("BOB"));
  EXPECT_EQ(done.value_word, (10u << 8) | 1);
  EXPECT_EQ(registry->snapshot_session(first).value()->identity.link_speed, 10);
  EXPECT_EQ(registry->snapshot_session(second).value()->identity.link_speed, 10);
  EXPECT_EQ(taken(4), std::vector<std::string>{"mod changed BOB's speed to 10."});
}

TEST_F(AlterUserSetting, APortIsToldToEachSessionOfTheUser) {
  const auto admin = user("admin", 1, 3);
  // Only a registered user is logged in twice.
  const auto first = user("bob", 2, 1, session_registry::testing::account(9));
  const auto second = user("bob", 3, 1, session_registry::testing::account(9));
  const auto done = alter(admin, "admin", 3, UserSettingKind::DataPort, "bob", "-0", "firewalled");
  EXPECT_EQ(done.result.outcome, ModerationOutcome::Applied);
  EXPECT_EQ(registry->snapshot_session(first).value()->identity.data_port, 0);
  EXPECT_EQ(registry->snapshot_session(second).value()->identity.data_port, 0);
  EXPECT_EQ(taken(2), std::vector<std::string>{"-0"});
  EXPECT_EQ(taken(3), std::vector<std::string>{"-0"});
  EXPECT_EQ(taken(1), std::vector<std::string>{"admin changed bob's data port to 0: firewalled"});
}

}  // namespace alter_user_setting_test
}  // namespace korvane::moderation
