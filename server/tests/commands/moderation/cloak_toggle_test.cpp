// The administrator's cloak toggle by account id: the stored bit flips for an offline user, an
// online user's sessions are switched too, and the refusals change nothing.

#include "commands/moderation/cloak_toggle.hpp"

#include "moderation_test_support.hpp"
#include "settings/control/live_cells.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::moderation {
namespace cloak_toggle_test {

using testing::OperatorTargetFixture;

class CloakToggle : public OperatorTargetFixture {
 protected:
  std::expected<bool, CloakToggleError> toggle(accounts::AccountId id) {
    return run(toggle_user_cloak(moderation(), id));
  }
  bool stored_cloak(const std::string& name) {
    auto account = stored(name);
    return account && (account->state_bits & accounts::kCloakBit) != 0;
  }
};

TEST_F(CloakToggle, TheStoredBitFlipsAndAnOnlineUsersSessionsFollow) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const auto offline = add_account("toffmod", 2);
  EXPECT_EQ(toggle(offline), true);
  EXPECT_TRUE(stored_cloak("toffmod"));
  EXPECT_EQ(toggle(offline), false);
  EXPECT_FALSE(stored_cloak("toffmod"));

  const auto online_id = add_account("tonmod", 2);
  const auto session = user("tonmod", 1, 2, online_id);
  EXPECT_EQ(toggle(online_id), true);
  EXPECT_TRUE(stored_cloak("tonmod"));
  auto snapshot = registry->snapshot_session(session);
  ASSERT_TRUE(snapshot && *snapshot);
  EXPECT_TRUE((*snapshot)->identity.cloaked);
  // The user is told, and as a Moderator watching CLOAK, sees the operators' notice too.
  EXPECT_EQ(seen(1), (std::vector<std::string>{"tonmod has cloaked", "You are now cloaked."}));
}

TEST_F(CloakToggle, RefusalsChangeNothing) {
  const auto plain = add_account("tplain", 1);
  EXPECT_EQ(toggle(plain), std::unexpected(CloakToggleError::NotEligible));
  EXPECT_FALSE(stored_cloak("tplain"));
  accounts::AccountId unknown{};
  unknown[0] = 0xEE;
  EXPECT_EQ(toggle(unknown), std::unexpected(CloakToggleError::NotFound));
}

}  // namespace cloak_toggle_test
}  // namespace korvane::moderation
