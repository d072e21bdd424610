// Through the dispatch: the cloak and user-mode kinds on the own session, the redirect and cycle
// of another user, a muzzle, and the ghost message with one argument.

#include <gtest/gtest.h>

#include "execution_test_support.hpp"

namespace korvane::command_execution::testing {
namespace own_session_command_tests {

using Texts = std::vector<std::string>;

class OwnSessionCommandTest : public ExecutionFixture {
 protected:
  SessionCommand with_payload(SessionCommandKind kind, const session_registry::SessionHandle& by,
                              std::string_view payload) {
    auto command = command_of(kind, by);
    command.payload = protocol::Bytes::copy_of(payload);
    command.utf8 = true;
    return command;
  }

  SessionCommand redirect(SessionCommandKind kind, const session_registry::SessionHandle& by,
                          std::optional<std::pair<std::string, std::string>> request) {
    auto command = command_of(kind, by);
    command.utf8 = true;
    if (request) {
      command.request = open_nap_session::CommandRequest{
          {protocol::Bytes::copy_of(request->first), protocol::Bytes::copy_of(request->second)}, 0, false};
    } else {
      command.request = open_nap_session::CommandRequest{{}, 0, true};
    }
    return command;
  }

  // What session n (in the order they came online) was sent since the last look.
  Texts queued(std::size_t n) {
    Texts out;
    while (auto message = receivers[n - 1].try_take()) {
      for (const auto& frame : message->frames) out.push_back(frame_text(frame));
    }
    return out;
  }

  bool cloaked(const session_registry::SessionHandle& handle) {
    auto snapshot = registry->snapshot_session(handle);
    return snapshot && *snapshot && (*snapshot)->identity.cloaked;
  }
};

TEST_F(OwnSessionCommandTest, CloakSetsClearsOrTogglesAModeratorsCloak) {
  const auto plain = online("cplain", 1, SessionOptions{.level = 1, .utf8 = true});
  const auto mod = online("cmod", 2, SessionOptions{.level = 2, .utf8 = true});
  struct Case {
    const char* argument;
    Texts answer;
    bool cloaked_after;
  };
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::CloakUser, plain, "1")),
            Texts{"404 [hub.example] cloak failed: permission denied"});
  EXPECT_FALSE(cloaked(plain));
  const Case cases[] = {
      {"0", {"404 Not cloaked"}, false},
      {"1", {"404 You are now cloaked."}, true},
      {"1", {"404 Already cloaked"}, true},
      {"", {"404 You are no longer cloaked."}, false},
      {"10", {"404 You are now cloaked."}, true},  // two digits: a toggle
      {"0", {"404 You are no longer cloaked."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(frames_of(with_payload(SessionCommandKind::CloakUser, mod, c.argument)), c.answer);
    EXPECT_EQ(cloaked(mod), c.cloaked_after);
  }
}

TEST_F(OwnSessionCommandTest, UserModesAreShownExplainedAndChanged) {
  const auto plain = online("mplain", 1, SessionOptions{.level = 1, .utf8 = true});
  const auto mod = online("mmod", 2, SessionOptions{.level = 2, .utf8 = true, .hidden = 0x3ff7fff6 & ~0x206ULL});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, plain, "")), Texts{"10203 ERROR ANNOUNCE"});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, mod, "")), Texts{"10203 ERROR ANNOUNCE KILL"});
  auto routed = with_payload(SessionCommandKind::SetUserMode, plain, "");
  routed.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#chat"});
  EXPECT_EQ(frames_of(std::move(routed)), Texts{"403 #chat Server ERROR ANNOUNCE"});

  const auto help = frames_of(with_payload(SessionCommandKind::SetUserMode, plain, "HeLP"));
  ASSERT_TRUE(help);
  EXPECT_GT(help->size(), 2U);
  for (const auto& line : *help) EXPECT_EQ(line.substr(0, 4), "404 ");
  const auto operator_help = frames_of(with_payload(SessionCommandKind::SetUserMode, mod, "help"));
  ASSERT_TRUE(operator_help);
  EXPECT_GT(operator_help->size(), help->size());

  // A User may not switch an operator-only mode on; the change itself answers nothing.
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, plain, "-ERROR +KILL")), Texts{});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, plain, "")), Texts{"10203 ANNOUNCE"});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, mod, "-KILL +LEVEL")), Texts{});
  EXPECT_EQ(frames_of(with_payload(SessionCommandKind::SetUserMode, mod, "")), Texts{"10203 ERROR ANNOUNCE LEVEL"});
}

TEST_F(OwnSessionCommandTest, RedirectAndCycleReachALowerUser) {
  const auto admin = online("radmin", 1, SessionOptions{.level = 3, .utf8 = true});
  const auto elite = online("relite", 2, SessionOptions{.level = 4, .utf8 = true});
  online("relite2", 3, SessionOptions{.level = 4, .utf8 = true});
  online("rbob", 4, SessionOptions{.level = 3, .utf8 = true});
  using K = SessionCommandKind;
  struct Case {
    const char* name;
    SessionCommand command;
    Texts answer;
    Texts to_bob;  // what bob's session gets
  };
  Case cases[] = {
      {"an Admin", redirect(K::RedirectUser, admin, std::pair{"rbob", "srv2 8888"}), {"404 permission denied"}, {}},
      {"an Elite to an Elite", redirect(K::RedirectUser, elite, std::pair{"relite2", "srv2 8888"}),
       {"404 permission denied"}, {}},
      {"no argument", redirect(K::CycleUser, elite, std::nullopt), {"404 wrong number of arguments"}, {}},
      {"nobody online", redirect(K::CycleUser, elite, std::pair{"nobody", "srv2"}),
       {"404 user nobody is not online"}, {}},
      {"a redirect of an Admin", redirect(K::RedirectUser, elite, std::pair{"RBOB", "srv2 8888"}), {},
       {"821 srv2 8888"}},
      {"a cycle of an Admin", redirect(K::CycleUser, elite, std::pair{"rbob", "srv3"}), {}, {"822 srv3"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_of(std::move(c.command)), c.answer);
    EXPECT_EQ(queued(4), c.to_bob);
    EXPECT_EQ(queued(3), Texts{});
  }
}

TEST_F(OwnSessionCommandTest, AGhostMessageWithOneArgumentIsTheWrongNumberOfArguments) {
  const auto user = online("gplain", 1, SessionOptions{.level = 1, .utf8 = true});
  auto ghost = command_of(SessionCommandKind::GhostRequest, user);
  ghost.utf8 = true;
  ghost.request = open_nap_session::CommandRequest{{}, 0, true};
  EXPECT_EQ(frames_of(std::move(ghost)), Texts{"404 wrong number of arguments"});
}

TEST_F(OwnSessionCommandTest, AMuzzleReachesItsTargetAndAnUnmuzzleOfNobodyMuzzledIsRefused) {
  const auto mod = online("zmod", 1, SessionOptions{.level = 2, .utf8 = true});
  const auto bob = online("zbob", 2, SessionOptions{.level = 1, .utf8 = true});
  const auto muzzle = [&](std::uint8_t kind, std::string payload) {
    auto command = command_of(SessionCommandKind::MuzzleUser, mod);
    command.utf8 = true;
    command.request = open_nap_session::CommandRequest{
        {protocol::Bytes::copy_of(payload.substr(0, payload.find(' '))), protocol::Bytes::copy_of(payload)}, kind,
        false};
    return command;
  };
  const auto muzzled = [&] {
    auto snapshot = registry->snapshot_session(bob);
    return snapshot && *snapshot && (*snapshot)->identity.muzzled;
  };
  EXPECT_EQ(frames_of(muzzle(1, "zbob")), Texts{"404 Not muzzled"});
  EXPECT_FALSE(muzzled());
  EXPECT_EQ(frames_of(muzzle(0, "zbob \"too loud\"")), Texts{});
  EXPECT_TRUE(muzzled());
  EXPECT_EQ(queued(2), Texts{"404 You were muzzled: too loud"});
}

}  // namespace own_session_command_tests
}  // namespace korvane::command_execution::testing
