#include "commands/moderation/kill_and_nuke.hpp"

#include <functional>

#include "moderation_test_support.hpp"
#include "settings/control/live_cells.hpp"

namespace korvane::moderation {
namespace kill_and_nuke_test {

using session_registry::EgressMessage;
using session_registry::SessionHandle;
using testing::HookedLinks;
using testing::OperatorTargetFixture;

class KillAndNuke : public OperatorTargetFixture {
 protected:
  ModerationContext kill_context() {
    auto context = linked_context();
    context.record_address = [this](const std::array<std::uint8_t, 4>& octets) { recorded.push_back(octets[3]); };
    return context;
  }

  OperatorCommandResult kill(ModerationActor by, std::optional<std::string> payload) {
    return run(execute_kill_command(kill_context(), command(std::move(by), std::move(payload))));
  }
  OperatorCommandResult nuke(ModerationActor by, std::optional<std::string> payload) {
    return run(execute_nuke_command(kill_context(), command(std::move(by), std::move(payload))));
  }

  std::vector<std::uint8_t> recorded;  // the last octet of each address entered in the window
};

using Killed = std::vector<std::string>;
const Killed kKilled{"You were killed.", "<closed>"};

TEST_F(KillAndNuke, KillRanksTheActorAgainstTheTarget) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  hooked->attached = {{"ElityLinked", "peer.example", "PeerConsole"}};
  // Every actor hides the KILL notices, so only replies reach the actor's queue.
  const std::uint64_t kill_hidden = session_registry::category::kKill;
  const SessionHandle actors[] = {user("act1", 1, 1, std::nullopt, kill_hidden),
                                  user("act2", 2, 2, std::nullopt, kill_hidden),
                                  user("act3", 3, 3, std::nullopt, kill_hidden),
                                  user("act4", 4, 4, std::nullopt, kill_hidden),
                                  user("quiet2", 5, 2, std::nullopt, kill_hidden | session_registry::category::kError)};
  user("leechy", 10, 0, std::nullopt, kill_hidden);
  user("plainy", 11, 1, std::nullopt, kill_hidden);
  user("moddy", 12, 2, std::nullopt, kill_hidden);
  user("admy", 13, 3, std::nullopt, kill_hidden);
  user("elitylinked", 14, 4, std::nullopt, kill_hidden);
  user("elity", 15, 4, std::nullopt, kill_hidden);
  add_remote("farout", 1);
  const auto by = [&](int index) {
    if (index == 5) return console_actor();
    static const char* names[] = {"act1", "act2", "act3", "act4", "quiet2"};
    return actor(actors[index], names[index], index == 4 ? 2 : index + 1);
  };
  struct Case {
    const char* name;
    int actor;  // 0-3 the User to the Elite, 4 a Moderator hiding ERROR, 5 the console
    std::optional<std::string> payload;
    std::string reply;  // empty: none
    ModerationOutcome outcome;
    std::uint8_t target;  // the session that is killed; 0: none here
    bool relayed;
  };
  const Case cases[] = {
      {"a User", 0, "plainy", "permission denied", ModerationOutcome::Refused, 0, false},
      {"no argument", 1, std::nullopt, "wrong number of arguments", ModerationOutcome::Refused, 0, false},
      {"nobody online", 1, "Nobody", "user Nobody is not online", ModerationOutcome::Refused, 0, false},
      {"a Moderator by a Moderator", 1, "moddy", "permission denied", ModerationOutcome::Refused, 0, false},
      {"refused while hiding ERROR", 4, "moddy", "", ModerationOutcome::Refused, 0, false},
      {"an Elite by an Admin", 2, "elity", "permission denied", ModerationOutcome::Refused, 0, false},
      {"an Elite by an Elite", 3, "elity", "permission denied", ModerationOutcome::Refused, 0, false},
      {"an attached Elite by the console", 5, "ELITYlinked", "", ModerationOutcome::Refused, 0, false},
      {"a Leech by a Moderator", 1, "leechy", "", ModerationOutcome::Applied, 10, true},
      {"a User by a Moderator", 1, "PLAINY bye", "", ModerationOutcome::Applied, 11, true},
      {"a Moderator by an Admin", 2, "moddy", "", ModerationOutcome::Applied, 12, true},
      {"an Admin by an Elite", 3, "admy", "", ModerationOutcome::Applied, 13, true},
      {"an Elite not attached, by the console", 5, "elity", "", ModerationOutcome::Applied, 15, true},
      {"a linked server's User", 1, "farout", "", ModerationOutcome::Applied, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooked->sent.clear();
    const auto result = kill(by(c.actor), c.payload);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), c.reply.empty() ? Killed{} : Killed{c.reply});
    EXPECT_EQ(hooked->sent.size(), c.relayed ? 1U : 0U);
    // A reason is told to the killed user first, in the operators' sentence.
    Killed told = kKilled;
    if (std::string_view(c.name) == "a User by a Moderator") told.insert(told.begin(), "act2 killed plainy: bye");
    for (std::uint8_t n = 10; n <= 15; ++n) EXPECT_EQ(seen(n), n == c.target ? told : Killed{}) << int(n);
  }
  // Only the killed User and Leech entered the reconnect window.
  EXPECT_EQ(recorded, (std::vector<std::uint8_t>{10, 11}));
}

TEST_F(KillAndNuke, AKillEndsEveryTerminalAndTellsTheOperatorsOnce) {
  const auto mod = user("mod", 1, 2);
  for (std::uint8_t n = 2; n <= 4; ++n) online("triple", n, {.level = 1, .utf8 = n != 3});
  const auto result = kill(actor(mod, "mod", 2), "triple \"time to go\"");
  EXPECT_EQ(result.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(result.replies.empty());
  // The reason goes to the terminal that closes last; the others are told they were killed.
  EXPECT_EQ(seen(2), (Killed{"mod killed triple: time to go", "You were killed.", "<closed>"}));
  for (std::uint8_t n = 3; n <= 4; ++n) EXPECT_EQ(seen(n), kKilled) << int(n);
  EXPECT_EQ(seen(1), Killed{"mod killed triple: time to go"});
  EXPECT_EQ(hooked->sent, (std::vector<std::string>{"610|mod|triple \"time to go\""}));
}

TEST_F(KillAndNuke, AnActorDemotedWhileTheAttachedAccountsAreAwaitedChangesNothing) {
  const auto admin = user("admin", 1, 3);
  const auto plain_id = add_account("plainvictim", 1);
  user("plainvictim", 2, 1, plain_id);
  hooked->while_listing = [&] {
    ASSERT_TRUE(registry->change_session_level(session_registry::CommandActor{std::nullopt, 5}, admin, 3, 1,
                                               accounts::AccountId{}));
  };
  const auto result = nuke(actor(admin, "admin", 3), "plainvictim");
  EXPECT_EQ(result.outcome, ModerationOutcome::Failed);
  EXPECT_TRUE(result.replies.empty());
  EXPECT_TRUE(hooked->sent.empty());
  EXPECT_EQ(seen(2), Killed{});
  EXPECT_TRUE(stored("plainvictim").has_value());
}

TEST_F(KillAndNuke, NukeChecksTheOnlineUserAndTheAccountBeforeAnyEffect) {
  const auto mod = user("nmod", 1, 2, add_account("nmod", 2));
  const auto admin = user("nadmin", 2, 3);
  const auto elite = user("nelite", 3, 4);
  const auto plain = user("nplain", 4, 1);
  user("disguised", 5, 1);  // online as a User, stored as an Admin
  add_account("disguised", 3);
  add_account("offadmin", 3);
  add_account("attachedadmin", 3);
  add_account("offplain", 1);
  user("walkin", 6, 1);  // online, no account
  user("otheradmin", 7, 3);
  hooked->attached = {{"attachedadmin", "peer.example", "PeerConsole"}};
  struct Case {
    const char* name;
    ModerationActor actor;
    std::string payload;
    std::string reply;
    ModerationOutcome outcome;
    std::uint8_t target;  // the session that is nuked; 0: none
    const char* account_gone;  // the account retired; none: every account stays
  };
  const Case cases[] = {
      {"a User", actor(plain, "nplain", 1), "offplain", "[hub.example] nuke failed: permission denied",
       ModerationOutcome::Refused, 0, nullptr},
      {"an online User stored as an Admin, by an Admin", actor(admin, "nadmin", 3), "disguised", "permission denied",
       ModerationOutcome::Refused, 0, nullptr},
      {"an online Admin by an Admin", actor(admin, "nadmin", 3), "OtherAdmin",
       "[hub.example] nuke failed: permission denied", ModerationOutcome::Refused, 0, nullptr},
      {"an offline Admin's account by an Admin", actor(admin, "nadmin", 3), "offadmin", "permission denied",
       ModerationOutcome::Refused, 0, nullptr},
      {"an attached Admin by an Elite", actor(elite, "nelite", 4), "attachedadmin",
       "Permission denied. Admin attachedadmin is attached to server peer.example. Only PeerConsole can change his "
       "level or nuke him.",
       ModerationOutcome::Refused, 0, nullptr},
      {"the own name", actor(mod, "nmod", 2), "NMOD", "permission denied", ModerationOutcome::Refused, 0, nullptr},
      {"neither online nor registered", actor(mod, "nmod", 2), "ghostname", "", ModerationOutcome::Refused, 0,
       nullptr},
      {"an online unregistered User", actor(mod, "nmod", 2), "walkin", "", ModerationOutcome::Applied, 6, nullptr},
      {"an offline registered User", actor(mod, "nmod", 2), "offplain because", "", ModerationOutcome::Applied, 0,
       "offplain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooked->sent.clear();
    const auto result = nuke(c.actor, c.payload);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), c.reply.empty() ? Killed{} : Killed{c.reply});
    EXPECT_EQ(hooked->sent.size(), c.outcome == ModerationOutcome::Applied ? 1U : 0U);
    for (std::uint8_t n = 1; n <= 7; ++n) {
      const auto frames = seen(n);
      if (n == c.target) {
        EXPECT_EQ(frames, (Killed{"You were nuked.", "<closed>"}));
      } else {
        EXPECT_EQ(std::count(frames.begin(), frames.end(), "<closed>"), 0) << int(n);
      }
    }
    for (const char* name : {"disguised", "offadmin", "attachedadmin", "offplain", "nmod"}) {
      const bool gone = c.account_gone && std::string_view(name) == c.account_gone;
      EXPECT_EQ(stored(name).has_value(), !gone) << name;
    }
  }
}

TEST_F(KillAndNuke, ALinkedServersOperatorActsWhileItsLinkStillBindsIt) {
  add_remote("farop", 2);  // on server 10 through link 1
  user("lvictim", 1, 1);
  user("lother", 2, 1);
  add_account("loffline", 1);
  const auto linked = [](remote_user_directory::LinkId link) {
    return ModerationActor{.session = std::nullopt,
                           .origin = operator_standing::ActorOrigin{.server_id = 10, .link = link},
                           .level = 2,
                           .name = "farop",
                           .utf8 = true};
  };
  // Bound through another link: nothing happens.
  EXPECT_EQ(kill(linked(2), "lother").outcome, ModerationOutcome::Failed);
  EXPECT_EQ(seen(2), Killed{});
  EXPECT_EQ(nuke(linked(2), "loffline").outcome, ModerationOutcome::Failed);
  EXPECT_TRUE(stored("loffline").has_value());
  EXPECT_TRUE(hooked->sent.empty());

  const auto killed = kill(linked(1), "lvictim gone");
  EXPECT_EQ(killed.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(killed.replies.empty());
  EXPECT_EQ(seen(1), (Killed{"farop killed lvictim: gone", "You were killed.", "<closed>"}));
  EXPECT_EQ(nuke(linked(1), "loffline").outcome, ModerationOutcome::Applied);
  EXPECT_FALSE(stored("loffline").has_value());
  // A refusal has nobody here to answer.
  const auto refused = kill(linked(1), "farop");
  EXPECT_EQ(refused.outcome, ModerationOutcome::Refused);
  EXPECT_TRUE(refused.replies.empty());
}

}  // namespace kill_and_nuke_test
}  // namespace korvane::moderation
