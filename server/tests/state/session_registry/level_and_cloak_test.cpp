#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/operations/channel_mode_text.hpp"
#include "state/session_registry/operations/share_settle.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

class LevelAndCloakTest : public RegistryFixture {
 protected:
  using RegistryFixture::identity;
  // Also for sessions in cleanup, which snapshot_session does not show.
  CommittedIdentity identity(std::string_view name, const SessionHandle& handle) {
    const auto sessions = registry->lookup_user_sessions(name).value();
    for (const auto& session : sessions) {
      if (session.share_key == handle) return session.identity;
    }
    ADD_FAILURE() << "no such session";
    return {};
  }
  // The level the published index shows for the session.
  std::uint8_t published_level(const SessionHandle& handle, std::string_view name) {
    return registry->published_index().value()->find(index_key(name, handle.id))->level;
  }

  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
};

TEST_F(LevelAndCloakTest, RankRulesOfUnregisterAndSetLevel) {
  using U = UnregisterOutcome;
  using R = LevelChangeRefusal;
  auto admin = online("admin", 1, 3, account(1));
  auto peer = online("peer", 2, 3, account(2));
  auto mod = online("mod", 3, 2, account(3));
  auto member = online("member", 4, 1, account(4));
  auto guest = online("guest", 5, 1);
  const CommandActor as_admin{admin, 3};
  const CommandActor as_mod{mod, 2};
  struct Unregister {
    CommandActor actor;
    SessionHandle target;
    U outcome;
  };
  const Unregister unregisters[] = {
      {as_admin, peer, U::Outranked},          {CommandActor{std::nullopt, 1}, guest, U::NotPermitted},
      {CommandActor{admin, 2}, member, U::NotPermitted},  // the actor's level changed meanwhile
      {as_admin, guest, U::Unchanged},         {as_mod, SessionHandle{session_id(9), 1}, U::NotFound},
  };
  const auto before = registry->revision().value();
  for (const auto& c : unregisters) EXPECT_EQ(registry->mark_session_unregistered(c.actor, c.target).value(), c.outcome);
  EXPECT_EQ(registry->revision().value(), before);

  struct SetLevel {
    CommandActor actor;
    SessionHandle target;
    std::uint8_t expected;
    std::uint8_t wanted;
    R refusal;
  };
  const SetLevel refusals[] = {
      {as_mod, member, 1, 2, R::NotPermitted},  // a Moderator gives at most User
      {as_mod, mod, 2, 1, R::Outranked},        {as_admin, member, 0, 2, R::NotFound},  // stale expected level
      {CommandActor{std::nullopt, 5}, peer, 3, 5, R::NotPermitted},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(registry->change_session_level(c.actor, c.target, c.expected, c.wanted, account(7)).value(),
              LevelChange(c.refusal));
  }

  EXPECT_EQ(registry->mark_session_unregistered(as_admin, member).value(), U::Changed);
  EXPECT_FALSE(identity(member).user_id.has_value());
  auto changed = registry->change_session_level(as_admin, guest, 1, 2, account(5)).value();
  ASSERT_TRUE(std::holds_alternative<LevelChanged>(changed));
  EXPECT_EQ(std::get<LevelChanged>(changed).previous_level, 1);
  EXPECT_EQ(identity(guest).user_id, account(5));
  EXPECT_EQ(published_level(guest, "guest"), 2);  // visible once the call returned
}

TEST_F(LevelAndCloakTest, ProjectionsChangeLiveTerminalsOnly) {
  auto first = online("ann", 1, 1, account(1));
  auto second = online("ann", 2, 1, account(1));
  auto leaving = online("ann", 3, 1, account(1));
  ASSERT_TRUE(registry->prepare_session_removal(leaving, false, false).has_value());
  auto changed = registry->change_session_level(CommandActor{std::nullopt, 5}, first, 1, 3, account(1)).value();
  ASSERT_TRUE(std::holds_alternative<LevelChanged>(changed));
  EXPECT_EQ(identity(first).level, 3);
  EXPECT_EQ(identity(second).level, 3);
  EXPECT_EQ(published_level(second, "ann"), 3);
  EXPECT_EQ(identity("ann", leaving).level, 1);
}

TEST_F(LevelAndCloakTest, RegistrationRaisesNeverLowersAndAnnouncesTheTarget) {
  registry->install_lifecycle_hook(hook);
  auto first = online("ann", 1, kLevelModerator, account(1));
  auto second = online("ann", 2, kLevelModerator, account(1));
  const auto events_before = hook->events().size();
  auto projected = registry->project_registration_onto_sessions(first, account(1), 1, true).value();
  ASSERT_TRUE(projected.has_value());
  EXPECT_FALSE(projected->previous_level.has_value());
  EXPECT_EQ(projected->identity.level, kLevelModerator);
  EXPECT_TRUE(identity(second).muzzled);
  ASSERT_EQ(hook->events().size(), events_before + 1);
  EXPECT_EQ(hook->events().back().handle, first);
  EXPECT_EQ(hook->events().back().kind, LifecycleEvent::kLogin);

  // A registration at level 5 (as a linked server may send) stops at Elite.
  auto guest = online("guest", 3);
  auto raised = registry->project_registration_onto_sessions(guest, account(3), kLevelConsole, false).value();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->previous_level, 1);
  EXPECT_EQ(identity(guest).level, 4);
  EXPECT_EQ(published_level(guest, "guest"), 4);

  const auto events = hook->events().size();
  EXPECT_FALSE(registry->project_registration_onto_sessions(SessionHandle{session_id(9), 1}, std::nullopt, 1, false)
                   .value()
                   .has_value());
  EXPECT_EQ(hook->events().size(), events);
  hook->refuse(true);
  EXPECT_EQ(registry->project_registration_onto_sessions(guest, std::nullopt, 4, false).error(),
            SessionRegistryError::LifecycleBackpressure);
}

TEST_F(LevelAndCloakTest, IdentityWithPasswordNeedsAPassword) {
  auto guest = online("guest", 1);
  auto found = registry->session_identity_with_password(guest).value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->login_password.expose().view(), "pw");
  auto console = create_console_egress();
  auto handle = registry->reserve_console_session("console", session_id(2)).value();
  ASSERT_TRUE(registry->commit_console_session(handle, console.egress, identity_of("console", kLevelConsole),
                                               std::nullopt)
                  .has_value());
  EXPECT_FALSE(registry->session_identity_with_password(handle).value().has_value());
}

TEST_F(LevelAndCloakTest, CloakVisibility) {
  struct Case {
    const char* what;
    std::uint8_t level;
    bool cloaked_before;
    CloakMode mode;
    std::optional<bool> cloaked_after;  // none: refused
    CloakRefusal refusal;
  };
  const Case cases[] = {
      {"toggle on", kLevelModerator, false, CloakMode::Toggle, true, {}},
      {"toggle off", kLevelModerator, true, CloakMode::Toggle, false, {}},
      {"cloak", 3, false, CloakMode::Cloak, true, {}},
      {"uncloak", 4, true, CloakMode::Uncloak, false, {}},
      {"cloak again", kLevelModerator, true, CloakMode::Cloak, std::nullopt, CloakRefusal::Unchanged},
      {"uncloak again", kLevelModerator, false, CloakMode::Uncloak, std::nullopt, CloakRefusal::Unchanged},
      {"user", 1, false, CloakMode::Toggle, std::nullopt, CloakRefusal::NotPermitted},
      {"leech", 0, false, CloakMode::Cloak, std::nullopt, CloakRefusal::NotPermitted},
  };
  std::uint8_t n = 0;
  for (const auto& c : cases) {
    const std::string name = "user" + std::to_string(n);
    auto target = registry->reserve_additional_session(name, session_id(++n)).value();
    auto target_identity = identity_of(name, c.level, account(n));
    target_identity.cloaked = c.cloaked_before;
    target_identity.link_speed = 7;
    ASSERT_TRUE(registry->commit_session(target, commit_of(target_identity)).has_value());
    // A sibling that differs from the target, and one in cleanup.
    auto sibling = registry->reserve_additional_session(name, session_id(++n)).value();
    auto sibling_identity = target_identity;
    sibling_identity.cloaked = !c.cloaked_before;
    ASSERT_TRUE(registry->commit_session(sibling, commit_of(sibling_identity)).has_value());
    auto leaving = registry->reserve_additional_session(name, session_id(++n)).value();
    ASSERT_TRUE(registry->commit_session(leaving, commit_of(sibling_identity)).has_value());
    ASSERT_TRUE(registry->prepare_session_removal(leaving, false, false).has_value());

    const auto revision = registry->revision().value();
    const auto result = registry->set_session_cloaked(target, c.mode).value();
    EXPECT_EQ(registry->revision().value(), revision + (c.cloaked_after ? 1 : 0)) << c.what;
    if (c.cloaked_after) {
      EXPECT_EQ(result, CloakChange(CloakChanged{name, *c.cloaked_after, 7})) << c.what;
      EXPECT_EQ(identity(sibling).cloaked, *c.cloaked_after) << c.what;
      const auto index = registry->published_index().value();
      EXPECT_EQ(index->find(index_key(name, target.id))->cloaked, *c.cloaked_after) << c.what;
      EXPECT_EQ(index->find(index_key(name, sibling.id))->cloaked, *c.cloaked_after) << c.what;
    } else {
      EXPECT_EQ(result, CloakChange(c.refusal)) << c.what;
      EXPECT_EQ(identity(sibling).cloaked, !c.cloaked_before) << c.what;  // untouched
    }
    EXPECT_EQ(identity(target).cloaked, c.cloaked_after.value_or(c.cloaked_before)) << c.what;
    EXPECT_EQ(identity(name, leaving).cloaked, !c.cloaked_before) << c.what;
  }
  EXPECT_EQ(registry->set_session_cloaked(SessionHandle{session_id(1), 99}, CloakMode::Toggle).value(),
            CloakChange(CloakRefusal::NotFound));
  EXPECT_EQ(cloak_mode_of_argument("0"), CloakMode::Uncloak);
  EXPECT_EQ(cloak_mode_of_argument("1"), CloakMode::Cloak);
  EXPECT_EQ(cloak_mode_of_argument("01"), CloakMode::Toggle);
  EXPECT_EQ(cloak_mode_of_argument("10"), CloakMode::Toggle);
  EXPECT_EQ(cloak_mode_of_argument(""), CloakMode::Toggle);
}

TEST_F(LevelAndCloakTest, LeechDemotionTouchesOneTerminal) {
  auto first = online("ann", 1, 1, account(1));
  auto second = online("ann", 2, 1, account(1));
  EXPECT_EQ(registry->demote_session_to_leech(first).value(), LeechDemotion::Demoted);
  EXPECT_EQ(published_level(first, "ann"), 0);
  EXPECT_EQ(identity(second).level, 1);
  const auto revision = registry->revision().value();
  EXPECT_EQ(registry->demote_session_to_leech(first).value(), LeechDemotion::AlreadyLeech);
  EXPECT_EQ(registry->revision().value(), revision);
  EXPECT_EQ(registry->demote_session_to_leech(SessionHandle{session_id(1), 99}).value(), LeechDemotion::NotFound);
}

TEST(ChannelModeTextTest, ListsChangedModesInFixedOrder) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    std::string_view text;
  };
  const Case cases[] = {
      {0xF, 0xF, ""},
      {0x10, 0x30, ""},
      {0, 1, " +REGISTERED"},
      {8, 2, " +PRIVATE -TOPIC"},
      {0, 0xF, " +PRIVATE +MODERATED +TOPIC +REGISTERED"},
      {0xF, 0, " -PRIVATE -MODERATED -TOPIC -REGISTERED"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_channel_mode_changes(c.before, c.after), c.text);
}

class ShareSettleTest : public LevelAndCloakTest {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

TEST_F(ShareSettleTest, AnswersTrueOnlyWhenTheSessionAcknowledges) {
  auto channel = create_client_egress(64);  // one slot
  auto handle = registry->reserve_session("ann", session_id(1)).value();
  auto request = commit_of(identity_of("ann"));
  request.egress = channel.egress;
  ASSERT_TRUE(registry->commit_session(handle, std::move(request)).has_value());

  // The queue is full and the budget spent: the request waits for the slot, then goes in.
  ASSERT_TRUE(try_send_user_egress(channel.egress, EgressMessage::one_frame(protocol::Bytes::copy_of("x"))).has_value());
  auto waiter = rt::spawn(runtime, request_share_settle(registry, handle));
  ASSERT_TRUE(channel.receiver.try_take().has_value());
  std::optional<EgressMessage> settle;
  while (!settle) settle = channel.receiver.try_take();
  ASSERT_EQ(settle->kind, EgressMessage::Kind::ShareSettleRequest);
  ASSERT_TRUE(std::move(*settle->completion).send());
  EXPECT_TRUE(rt::block_on(runtime, waiter.join()).value());

  // Dropped unanswered: false.
  auto dropped = rt::spawn(runtime, request_share_settle(registry, handle));
  std::optional<EgressMessage> second;
  while (!second) second = channel.receiver.try_take();
  second.reset();
  EXPECT_FALSE(rt::block_on(runtime, dropped.join()).value());

  EXPECT_FALSE(rt::block_on(runtime, request_share_settle(registry, SessionHandle{session_id(5), 1})));
}

}  // namespace
}  // namespace korvane::session_registry
