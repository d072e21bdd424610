// A level change run as the console user: it acts at the Console level under the console user's
// current nickname (operators watching LEVEL see that name), and changes nothing while the
// service holds no console user or the console user has no nickname.

#include "commands/operator_standing/console_level_change.hpp"

#include "rt/runtime/runtime.hpp"
#include "standing_test_support.hpp"

namespace korvane::operator_standing {
namespace console_level_change_test {

class ConsoleLevelChangeTest : public testing::StandingFixture {
 protected:
  ConsoleLevelChange run(StandingContext context, std::string target, std::int64_t level) {
    return rt::block_on(runtime_, run_console_level_change(std::move(context), std::move(target), level));
  }
  std::uint8_t live_level(const session_registry::SessionHandle& handle) {
    return registry->snapshot_session(handle).value().value().identity.level;
  }
};

TEST_F(ConsoleLevelChangeTest, RaisesAnOnlineUserAsTheConsoleUser) {
  user("watcher", 1, 2);
  const auto bob = user("bob", 2, 1);
  open_nap_settings::set_console_username_cell(*console, "Boss");
  EXPECT_EQ(run(standing(), "bob", 2), ConsoleLevelChange::Applied);
  EXPECT_EQ(live_level(bob), 2);
  EXPECT_EQ(taken(1), std::vector<std::string>{"Boss set bob's user level to Moderator (2)."});
  // A level the operation does not take is its refusal, and nothing changes.
  EXPECT_EQ(run(standing(), "bob", -1), ConsoleLevelChange::Refused);
  EXPECT_EQ(live_level(bob), 2);
}

TEST_F(ConsoleLevelChangeTest, WithoutAConsoleUserNothingChanges) {
  const auto bob = user("bob", 1, 1);
  auto without = standing();
  without.notices.console_nick = nullptr;
  EXPECT_EQ(run(without, "bob", 3), ConsoleLevelChange::NoConsoleUser);
  open_nap_settings::set_console_username_cell(*console, "");
  EXPECT_EQ(run(standing(), "bob", 3), ConsoleLevelChange::NoConsoleUser);
  EXPECT_EQ(live_level(bob), 1);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(log->events.empty());
}

}  // namespace console_level_change_test
}  // namespace korvane::operator_standing
