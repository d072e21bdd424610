#include "commands/operator_standing/set_user_level.hpp"

#include <algorithm>
#include <set>

#include "state/channels/membership/channel_checks.hpp"
#include "storage/db/statement.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "standing_test_support.hpp"

namespace korvane::operator_standing {
namespace set_user_level_test {

using session_registry::SessionHandle;

// The links' side: a fixed list of attached users and every broadcast recorded as
// "type|sender|payload|skip".
class RecordingLinks : public LinkBroadcaster {
 public:
  rt::Awaitable<std::vector<AttachedLinkUser>> attached_link_users() override { co_return attached; }
  rt::Awaitable<bool> broadcast_client_message(std::uint16_t type, std::string sender, std::string payload, bool,
                                               bool skip) override {
    sent.push_back(std::to_string(type) + "|" + sender + "|" + payload + "|" + (skip ? "skip" : "send"));
    co_return true;
  }
  std::vector<AttachedLinkUser> attached;
  std::vector<std::string> sent;
};

class SetUserLevel : public testing::StandingFixture {
 protected:
  StandingContext level_context() {
    auto context = standing();
    context.link_broadcaster = slot;
    context.channels = channels;
    return context;
  }

  // One integer of the named account's row joined with its link-sync row; -1 when absent.
  std::int64_t stored_value(std::string_view name, std::string_view column) {
    db::Connection connection = temp_->connect();
    return db::query_single_row(connection,
                                std::string("SELECT ") + std::string(column) +
                                    " FROM users JOIN user_link_sync ON user_link_sync.user_id = users.id "
                                    "WHERE users.username = ?1",
                                {name}, db::read_integer_column)
        .value_or(-1);
  }

  SetUserLevelRequest request(std::optional<SessionHandle> actor, std::uint64_t level, std::string actor_name,
                              std::string target, std::string level_word) {
    std::string payload = target + " " + level_word;
    return SetUserLevelRequest{.actor_session = actor,
                               .origin = std::nullopt,
                               .actor_level = level,
                               .actor_name = std::move(actor_name),
                               .arguments = SetUserLevelArguments{std::move(target), std::move(level_word),
                                                                  std::move(payload)},
                               .reply_route = std::nullopt,
                               .utf8 = true};
  }

  SetUserLevelOutcome run(SetUserLevelRequest r) {
    return rt::block_on(runtime_, set_user_level(level_context(), std::move(r)));
  }

  static std::vector<std::string> texts(const SetUserLevelOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& frame : outcome.replies) out.emplace_back(frame.view().substr(4));
    return out;
  }

  std::uint8_t live_level(const SessionHandle& handle) {
    return registry->snapshot_session(handle).value().value().identity.level;
  }


  std::shared_ptr<RecordingLinks> links = std::make_shared<RecordingLinks>();
  std::shared_ptr<LinkBroadcasterSlot> slot = [this] {
    auto made = std::make_shared<LinkBroadcasterSlot>();
    made->install(links);
    return made;
  }();
  channel_membership::ChannelRegistry channels =
      channel_membership::new_channel_registry(2048, protocol_text::ProtocolLocale::En);
};

TEST_F(SetUserLevel, WhoMaySetWhatOnWhom) {
  const auto mod = user("mod", 1, 2);
  const auto plain = user("plain", 2, 1);
  const auto leech = user("leech", 3, 0);
  user("peer", 4, 2);
  const auto admin = user("admin", 5, 3);
  const auto elite = user("elite", 6, 4);
  online("nopass", 7, {.level = 1});
  open_nap_settings::set_console_username_cell(*console, "Boss");

  struct Case {
    const char* name;
    std::optional<SessionHandle> actor;
    std::uint64_t actor_level;
    std::string actor_name;
    std::string target;
    std::string level;
    OperatorCommandStatus status;
    std::vector<std::string> reply;
  };
  const auto applied = OperatorCommandStatus::Applied;
  const auto refused = OperatorCommandStatus::Refused;
  const std::vector<std::string> denied{"permission denied"};
  const std::vector<Case> cases = {
      {"a User may not set levels", plain, 1, "plain", "leech", "1", refused, denied},
      {"a Moderator sets a Leech to User", mod, 2, "mod", "leech", "user", applied, {}},
      {"but not to Moderator", mod, 2, "mod", "plain", "2", refused, denied},
      {"nor a Moderator's level", mod, 2, "mod", "peer", "0", refused, denied},
      {"the console sets an Admin to Elite", std::nullopt, 5, "boss", "admin", "ELITE", applied, {}},
      // Without a session and a reply route a refusal has nobody to go to.
      {"the console may not set Console", std::nullopt, 5, "boss", "plain", "5", refused, {}},
      {"an Elite may not change an Elite", elite, 4, "elite", "admin", "1", refused, denied},
      {"only the console changes an Elite", std::nullopt, 5, "boss", "admin", "admin", applied, {}},
      {"no such level", mod, 2, "mod", "plain", "6", refused, {"Invalid user level: 6"}},
      {"no such user", mod, 2, "mod", "nobody", "0", refused, {"No such user"}},
      {"a name that does not decode", mod, 2, "mod", "\xFF", "0", refused, {"wrong number of arguments"}},
      {"an actor that is no longer what it was", mod, 3, "mod", "plain", "0", OperatorCommandStatus::Abandoned, {}},
      {"a session without its password", mod, 2, "mod", "nopass", "0", OperatorCommandStatus::Abandoned, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(request(c.actor, c.actor_level, c.actor_name, c.target, c.level));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(texts(outcome), c.reply);
  }
  EXPECT_EQ(live_level(leech), 1);
  EXPECT_EQ(live_level(plain), 1);
  EXPECT_EQ(live_level(admin), 3);
  // An online user without an account is registered with the new level and its password.
  EXPECT_EQ(stored_value("leech", "users.level"), 1);
  EXPECT_EQ(stored_value("admin", "users.level"), 3);
  EXPECT_EQ(synced, (std::vector<std::string>{"leech", "admin", "admin"}));

  auto missing = request(mod, 2, "mod", "plain", "0");
  missing.arguments.reset();
  EXPECT_EQ(texts(run(missing)), std::vector<std::string>{"wrong number of arguments"});
}

TEST_F(SetUserLevel, TheOperatorsAndTheLinksAreTold) {
  const auto mod = user("mod", 1, 2);
  user("bob", 2, 0);
  ASSERT_EQ(run(request(mod, 2, "mod", "bob", "user")).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"mod set bob's user level to User (1)."});
  EXPECT_TRUE(taken(2).empty());  // the target is not told
  ASSERT_EQ(log->events.size(), 1u);
  ASSERT_TRUE(log->events[0].notice.has_value());
  EXPECT_EQ(log->events[0].notice->kind, operator_notices::NoticeKind::levelChange);
  EXPECT_EQ(log->events[0].notice->fields.at(0).second, "User (1)");
  EXPECT_EQ(links->sent, std::vector<std::string>{"606|mod|bob user|send"});

  // The server demoting a flooder names itself.
  open_nap_settings::set_console_username_cell(*console, "Boss");
  auto demotion = request(std::nullopt, 5, "Boss", "bob", "0");
  demotion.actor_is_server = true;
  ASSERT_EQ(run(demotion).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"hub.example set bob to level 0 (Leech)"});
}

TEST_F(SetUserLevel, AttachedUsersAreLeftToTheirConsoleExceptFromALink) {
  links->attached = {{"ADM2", "far.example", "farcon"}, {"att", "far.example", "farcon"}};
  const auto adm2 = user("adm2", 1, 3);
  const auto att = user("att", 2, 1);
  const auto boss = user("boss", 3, 5);  // the console user's own session
  const std::string protected_admin =
      "Permission denied. Admin adm2 is attached to server far.example. Only farcon can change his level or nuke him.";
  struct Case {
    const char* name;
    std::string target;
    std::string level;
    OperatorCommandStatus status;
    std::vector<std::string> reply;
  };
  const std::vector<Case> cases = {
      {"an attached Admin is not lowered", "adm2", "1", OperatorCommandStatus::Refused, {protected_admin}},
      {"but may become Elite", "adm2", "4", OperatorCommandStatus::Applied, {}},
      {"an attached user is not raised to Admin", "att", "3", OperatorCommandStatus::Refused,
       {"Permission denied. Admin att is attached to server far.example. Only farcon can change his level or nuke "
        "him."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(request(boss, 5, "boss", c.target, c.level));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(texts(outcome), c.reply);
  }
  EXPECT_EQ(live_level(adm2), 4);

  // From a linked server the attached list is not consulted, nothing is broadcast again and the
  // account is not queued for sync.
  add_remote("farop", 4);
  synced.clear();
  links->sent.clear();
  auto linked = request(std::nullopt, 4, "farop", "att", "3");
  linked.origin = ActorOrigin{.server_id = 10, .link = 1};
  EXPECT_EQ(run(linked).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(live_level(att), 3);
  EXPECT_TRUE(synced.empty());
  EXPECT_EQ(links->sent, std::vector<std::string>{"606|farop|att 3|skip"});
  // The linked actor must still be bound to the server it spoke from.
  linked.origin = ActorOrigin{.server_id = 11, .link = 1};
  linked.arguments->level = "1";
  EXPECT_EQ(run(linked).status, OperatorCommandStatus::Abandoned);
  EXPECT_EQ(live_level(att), 3);
}

TEST_F(SetUserLevel, ALinkedTargetWithoutAnAccountIsRegistered) {
  const auto mod = user("mod", 1, 2);
  add_remote("faruser", 1);
  ASSERT_EQ(run(request(mod, 2, "mod", "FarUser", "leech")).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(directory->find_remote_user("faruser").value()->level, 0u);
  EXPECT_EQ(stored_value("faruser", "users.level"), 0);
  EXPECT_EQ(stored_value("faruser", "user_link_sync.credential_encoding = 'slavanap_encoded'"), 1);
  // A linked target is not changed above the actor either.
  add_remote("farmod", 2);
  EXPECT_EQ(texts(run(request(mod, 2, "mod", "farmod", "0"))), std::vector<std::string>{"permission denied"});
}

// The account the links are sent must follow the 606 onto them: the user's own server, taking
// the account first, announced him again with the level he still had, after the servers on the
// way had taken the 606, and so undid the change there. Neither account write tells the links
// itself; the change tells them once, after its 606.
TEST_F(SetUserLevel, TheLevelChangeIsSentToTheLinksBeforeTheAccountIsQueuedForThem) {
  const auto mod = user("ordermod", 1, 2);
  const auto online_user = user("onorder", 2, 1);
  add_remote("farorder", 1);
  add_account("offorder", 1);
  (*accounts_)->attach_account_changes(
      [this](std::string_view name, bool) { links->sent.push_back("sync|" + std::string(name)); });
  struct Case {
    const char* name;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"a linked user", "farorder"}, {"an offline account", "offorder"}, {"a user online here", "onorder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    links->sent.clear();
    auto context = level_context();
    context.account_sync = nullptr;  // the accounts service's own queue
    auto changing = set_user_level(std::move(context), request(mod, 2, "ordermod", c.target, "0"));
    const auto outcome = rt::block_on(runtime_, std::move(changing));
    EXPECT_EQ(outcome.status, OperatorCommandStatus::Applied);
    EXPECT_EQ(links->sent, (std::vector<std::string>{"606|ordermod|" + c.target + " 0|send", "sync|" + c.target}));
  }
  EXPECT_EQ(live_level(online_user), 0);
  (*accounts_)->attach_account_changes({});
}

TEST_F(SetUserLevel, AnOfflineAccountChangesOnlyItsStoredLevel) {
  const auto mod = user("mod", 1, 2);
  add_account("carl", 1);
  add_account("dora", 2);
  EXPECT_EQ(run(request(mod, 2, "mod", "carl", "0")).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(stored_value("carl", "users.level"), 0);
  EXPECT_EQ(synced, std::vector<std::string>{"carl"});
  EXPECT_EQ(links->sent, std::vector<std::string>{"606|mod|carl 0|send"});
  EXPECT_EQ(texts(run(request(mod, 2, "mod", "dora", "0"))), std::vector<std::string>{"permission denied"});
  EXPECT_EQ(stored_value("dora", "users.level"), 2);
}

TEST_F(SetUserLevel, ChannelMembersStopSeeingANewModerator) {
  const auto sam = user("sam", 1, 1);
  const auto ann = user("ann", 2, 1);
  auto member_of = [&](const std::string& name, const SessionHandle& handle) {
    channel_membership::ChannelMember member;
    member.nickname = name;
    member.level = 1;
    member.session = handle;
    member.egress = std::make_shared<const session_registry::UserEgress>(
        registry->lookup_user_sessions(name).value().front().egress);
    return member;
  };
  ASSERT_TRUE(channels.state->with([&](channel_membership::ChannelRegistryState& state) {
    auto record = channel_membership::new_dynamic_channel("#a", state.next_serial++);
    record.members = {member_of("sam", sam), member_of("ann", ann)};
    state.channels.emplace("#a", std::move(record));
    for (const auto& handle : {sam, ann}) {
      state.session_channels.emplace(handle, channel_membership::new_channel_key_set()).first->second.insert("#a");
    }
  }));
  open_nap_settings::set_console_username_cell(*console, "Boss");
  ASSERT_EQ(run(request(std::nullopt, 5, "Boss", "sam", "moderator")).status, OperatorCommandStatus::Applied);
  EXPECT_EQ(taken(2), std::vector<std::string>{"#a sam 0 0"});
  EXPECT_EQ(taken(1), std::vector<std::string>{"Boss set sam's user level to Moderator (2)."});
  const auto levels = *channels.state->with([](channel_membership::ChannelRegistryState& state) {
    return std::vector<int>{state.channels.at("#a").members[0].level, state.channels.at("#a").members[1].level};
  });
  EXPECT_EQ(levels, (std::vector<int>{2, 1}));
}

TEST_F(SetUserLevel, TwoConcurrentChangesApplyOneAfterTheOther) {
  // Level changes take their turn: the second resolves the level the first stored, so both
  // stand, and the session and the account end with the same one of them.
  const auto mod = user("mod", 1, 2);
  const auto dan = user("dan", 2, 1);
  const auto statuses = rt::block_on(runtime_, [&]() -> rt::Awaitable<std::multiset<OperatorCommandStatus>> {
    auto first = rt::spawn(runtime_, set_user_level(level_context(), request(mod, 2, "mod", "dan", "0")));
    auto second = rt::spawn(runtime_, set_user_level(level_context(), request(mod, 2, "mod", "dan", "1")));
    auto a = co_await first.join();
    auto b = co_await second.join();
    co_return std::multiset<OperatorCommandStatus>{a->status, b->status};
  }());
  EXPECT_EQ(statuses, (std::multiset<OperatorCommandStatus>{OperatorCommandStatus::Applied,
                                                            OperatorCommandStatus::Applied}));
  EXPECT_EQ(stored_value("dan", "users.level"), live_level(dan));
}

// A linked change with its order applies only when it comes after the account's last change; one
// that displaces a change made here tells this server's operators that theirs did not stand.
TEST_F(SetUserLevel, ALinkedChangeAppliesOnlyInTheNetworksOrder) {
  const auto mod = user("mod", 1, 2);
  const auto dora = user("dora", 2, 1);
  add_remote("farop", 4);
  ASSERT_EQ(run(request(mod, 2, "mod", "dora", "0")).status, OperatorCommandStatus::Applied);
  const auto own = (*accounts_)->level_orders().held("dora");
  ASSERT_TRUE(own);
  (void)taken(1);
  const auto linked = [&](std::int64_t millis, std::string server, std::string level) {
    auto r = request(std::nullopt, 4, "farop", "dora", std::move(level));
    r.origin = ActorOrigin{.server_id = 10, .link = 1};
    r.order = protocol::ChangeOrder{millis, std::move(server)};
    return run(std::move(r)).status;
  };
  EXPECT_EQ(linked(own->millis - 1, "zeta", "2"), OperatorCommandStatus::Abandoned);
  EXPECT_EQ(linked(own->millis, "", "2"), OperatorCommandStatus::Abandoned);
  EXPECT_EQ(live_level(dora), 0);
  EXPECT_EQ(linked(own->millis, "zeta", "1"), OperatorCommandStatus::Applied);
  EXPECT_EQ(live_level(dora), 1);
  EXPECT_EQ(stored_value("dora", "users.level"), 1);
  const auto told = taken(1);
  EXPECT_NE(std::ranges::find(told, "The level change of \"dora\" made on this server did not stand: zeta changed it "
                                    "at the same time, later in the network's order, to User (1)."),
            told.end());
  // A later change heard from elsewhere displaces no change made here: nobody is told again.
  EXPECT_EQ(linked(own->millis + 1, "alpha", "0"), OperatorCommandStatus::Applied);
  for (const auto& text : taken(1)) EXPECT_EQ(text.find("did not stand"), std::string::npos) << text;
}

}  // namespace set_user_level_test
}  // namespace korvane::operator_standing
