// The redirect (821) and cycle (822) of another user: who may, which targets, and what each
// session of the target receives.

#include "commands/moderation/redirect_user.hpp"

#include "message_types.hpp"
#include "moderation_test_support.hpp"

namespace korvane::moderation {
namespace redirect_user_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

class RedirectUser : public ModerationFixture {
 protected:
  OperatorCommandResult redirect(const SessionHandle& by, std::string name, std::uint8_t level, std::uint16_t type,
                                 std::optional<std::string> target, std::string destination = "") {
    return run(forward_client_redirect(moderation(), RedirectCommand{.actor = actor(by, std::move(name), level),
                                                                     .message_type = type,
                                                                     .target = std::move(target),
                                                                     .destination = std::move(destination)}));
  }
};

TEST_F(RedirectUser, WhoMayRedirectWhomAndWhatTheTargetsSessionsGet) {
  const SessionHandle admin = user("admin", 1, 3);
  const SessionHandle elite = user("elite", 2, 4);
  const SessionHandle console = user("console", 3, 5);
  user("leech", 4, 0);
  user("peer", 5, 4);
  // Only a registered user is logged in twice.
  user("bob", 6, 1, session_registry::testing::account(9));
  user("bob", 7, 1, session_registry::testing::account(9));
  add_remote("faraway", 1);
  struct Case {
    const char* name;
    SessionHandle by;
    std::uint8_t level;
    std::uint16_t type;
    std::optional<std::string> target;
    std::string reply;                // empty: none
    std::vector<std::uint8_t> reached;  // sessions handed the destination
  };
  const std::string kDenied = "permission denied";
  const Case cases[] = {
      {"an Admin, even on a Leech", admin, 3, protocol::kRedirectUserType, "leech", kDenied, {}},
      {"an Elite on an Elite", elite, 4, protocol::kRedirectUserType, "peer", kDenied, {}},
      {"too few arguments", elite, 4, protocol::kRedirectUserType, std::nullopt, "wrong number of arguments", {}},
      {"nobody of that name", elite, 4, protocol::kCycleUserType, "nobody", "user nobody is not online", {}},
      {"the Console level on an Elite", console, 5, protocol::kRedirectUserType, "PEER", "", {5}},
      {"an Elite's cycle of both of bob's terminals", elite, 4, protocol::kCycleUserType, "bob", "", {6, 7}},
      {"a user on a linked server", elite, 4, protocol::kRedirectUserType, "faraway", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint8_t n = 1; n <= 7; ++n) (void)taken(n);
    const auto result = redirect(c.by, "actor", c.level, c.type, c.target, "other.example 8888 meta.example");
    EXPECT_EQ(texts(result.replies), c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply});
    EXPECT_EQ(result.outcome, c.reply.empty() ? ModerationOutcome::Applied : ModerationOutcome::Refused);
    for (std::uint8_t n = 4; n <= 7; ++n) {
      const bool reached = std::ranges::find(c.reached, n) != c.reached.end();
      EXPECT_EQ(taken(n), reached ? std::vector<std::string>{"other.example 8888 meta.example"}
                                  : std::vector<std::string>{})
          << "session " << int(n);
    }
  }
}

}  // namespace redirect_user_test
}  // namespace korvane::moderation
