// The unregister: who may unregister whom (online rank, stored rank, users the linked servers
// protect, the own name), that a refusal changes nothing and always answers as a 404, and what
// an applied one does: the account retired, the live user kept online as an unregistered User,
// one 8124 relay and one notice to the operators who watch LEVEL.

#include "commands/moderation/unregister_user.hpp"

#include "moderation_test_support.hpp"
#include "settings/control/live_cells.hpp"

namespace korvane::moderation {
namespace unregister_user_test {

using session_registry::SessionHandle;
using testing::OperatorTargetFixture;
using Texts = std::vector<std::string>;

class UnregisterUser : public OperatorTargetFixture {
 protected:
  OperatorCommandResult unregister(ModerationActor by, std::optional<std::string> payload) {
    return run(execute_unregister_command(linked_context(), command(std::move(by), std::move(payload))));
  }

  // "<level> registered|unregistered" of the session's live identity; "<gone>" without one.
  std::string standing_of(const SessionHandle& handle) {
    auto snapshot = registry->snapshot_session(handle);
    if (!snapshot || !*snapshot) return "<gone>";
    return std::to_string((*snapshot)->identity.level) +
           ((*snapshot)->identity.user_id ? " registered" : " unregistered");
  }
};

TEST_F(UnregisterUser, EveryCheckComesBeforeAnyChange) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const std::uint64_t level_hidden = session_registry::category::kLevel;
  const auto mod = user("umod", 1, 2, add_account("umod", 2), level_hidden);
  const auto admin = user("uadmin", 2, 3, std::nullopt, level_hidden);
  const auto elite = user("uelite", 3, 4, std::nullopt, level_hidden);
  const auto plain = user("uplain", 4, 1, std::nullopt, level_hidden);
  const auto quiet = user("uquiet", 5, 2, std::nullopt, level_hidden | session_registry::category::kError);
  const auto online_mod = user("onmod", 6, 2, add_account("onmod", 2), level_hidden);
  const auto disguised = user("udisguised", 7, 1, std::nullopt, level_hidden);  // stored as an Admin
  add_account("udisguised", 3);
  const auto leech = user("uleech", 8, 0, std::nullopt, level_hidden);  // no account
  const auto member = user("umember", 9, 1, add_account("umember", 1), level_hidden);
  add_account("uattached", 3);
  add_account("uoffline", 1);
  add_remote("ufar", 1);
  hooked->attached = {{"uattached", "peer.example", "PeerConsole"}};
  const protocol::NoticeTarget channel = protocol::ChannelNoticeTarget{"ops"};
  struct Case {
    const char* name;
    ModerationActor actor;
    std::optional<std::string> payload;
    std::string reply;  // empty: none
    ModerationOutcome outcome;
  };
  const std::string denied = "[hub.example] unregister failed: permission denied";
  const Case cases[] = {
      {"a User", actor(plain, "uplain", 1), "uoffline", denied, ModerationOutcome::Refused},
      {"by a channel command, still a 404", actor(plain, "uplain", 1, channel), "uoffline", denied,
       ModerationOutcome::Refused},
      {"no argument", actor(mod, "umod", 2), std::nullopt, "Invalid arguments", ModerationOutcome::Refused},
      {"an online Moderator by a Moderator", actor(mod, "umod", 2), "ONMOD", denied, ModerationOutcome::Refused},
      {"refused while hiding ERROR", actor(quiet, "uquiet", 2), "onmod", "", ModerationOutcome::Refused},
      {"an online User stored as an Admin, by an Admin", actor(admin, "uadmin", 3), "udisguised",
       "permission denied", ModerationOutcome::Refused},
      {"an attached Admin by an Elite", actor(elite, "uelite", 4), "uattached",
       "Permission denied. Admin uattached is attached to server peer.example. Only PeerConsole can change his "
       "level or nuke him.",
       ModerationOutcome::Refused},
      {"the own name", actor(mod, "umod", 2), "UMod", "permission denied", ModerationOutcome::Refused},
      {"neither online nor registered", actor(mod, "umod", 2), "nobodyhere", "", ModerationOutcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = unregister(c.actor, c.payload);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), c.reply.empty() ? Texts{} : Texts{c.reply});
    for (std::uint16_t type : types(result.replies)) EXPECT_EQ(type, 404);
  }
  EXPECT_TRUE(hooked->sent.empty());
  for (const char* name : {"umod", "onmod", "udisguised", "umember", "uattached", "uoffline"}) {
    EXPECT_TRUE(stored(name).has_value()) << name;
  }
  EXPECT_EQ(standing_of(online_mod), "2 registered");
  EXPECT_EQ(standing_of(mod), "2 registered");

  struct Applied {
    const char* name;
    ModerationActor actor;
    std::string payload;
    std::optional<SessionHandle> session;  // the online target
    std::string after;                     // its standing afterwards
    const char* account;                   // the account retired; none: it had none
  };
  const Applied applied[] = {
      {"an online Moderator by an Admin", actor(admin, "uadmin", 3), "onmod", online_mod, "1 unregistered", "onmod"},
      {"an online registered User", actor(mod, "umod", 2), "umember spamming", member, "1 unregistered", "umember"},
      {"an online Leech without an account is raised to User", actor(mod, "umod", 2), "uleech", leech,
       "1 unregistered", nullptr},
      {"an offline registered User, by the console", console_actor(), "uoffline", std::nullopt, "", "uoffline"},
      {"a linked server's User", actor(mod, "umod", 2), "ufar", std::nullopt, "", nullptr},
  };
  for (const Applied& c : applied) {
    SCOPED_TRACE(c.name);
    hooked->sent.clear();
    const auto result = unregister(c.actor, c.payload);
    EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
    EXPECT_TRUE(result.replies.empty());
    EXPECT_EQ(hooked->sent, Texts{"8124|" + c.actor.name + "|" + c.payload});
    if (c.session) {
      EXPECT_EQ(standing_of(*c.session), c.after);
    }
    if (c.account) {
      EXPECT_FALSE(stored(c.account).has_value());
    }
  }
  EXPECT_EQ(directory->find_remote_user("ufar").value()->level, 1U);
  EXPECT_EQ(standing_of(disguised), "1 unregistered");
  EXPECT_TRUE(stored("udisguised").has_value());
}

TEST_F(UnregisterUser, TheLevelWatchersAreToldAndTheTargetStaysOnline) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const auto mod = user("wmod", 1, 2, add_account("wmod", 2));
  const auto watcher = user("wwatch", 2, 3, std::nullopt, session_registry::category::kKill);
  const auto target = user("wtarget", 3, 1, add_account("wtarget", 1));
  const auto result = unregister(actor(mod, "wmod", 2), "wtarget \"no longer needed\"");
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  const Texts told{"wmod unregistered wtarget's account: no longer needed"};
  EXPECT_EQ(seen(1), told);
  EXPECT_EQ(seen(2), told);
  EXPECT_EQ(seen(3), Texts{}) << "the target is not told and not closed";
  EXPECT_EQ(standing_of(target), "1 unregistered");
  EXPECT_EQ(synced, Texts{"wtarget"});
  (void)watcher;
}

TEST_F(UnregisterUser, AnActorDemotedWhileTheAttachedAccountsAreAwaitedChangesNothing) {
  const auto admin = user("dadmin", 1, 3);
  const auto target = user("dtarget", 2, 1, add_account("dtarget", 1));
  hooked->while_listing = [&] {
    ASSERT_TRUE(registry->change_session_level(session_registry::CommandActor{std::nullopt, 5}, admin, 3, 1,
                                               accounts::AccountId{}));
  };
  const auto result = unregister(actor(admin, "dadmin", 3), "dtarget");
  EXPECT_EQ(result.outcome, ModerationOutcome::Failed);
  EXPECT_TRUE(hooked->sent.empty());
  EXPECT_TRUE(stored("dtarget").has_value());
  EXPECT_EQ(standing_of(target), "1 registered");
}

}  // namespace unregister_user_test
}  // namespace korvane::moderation
