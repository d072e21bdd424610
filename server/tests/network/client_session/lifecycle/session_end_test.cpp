// The end of a session: how the final reason is settled from the reason given, the mark left on
// the registry entry and the clean-ups; the login-ended line; the abnormal-close reason ids.
#include "network/client_session/lifecycle/session_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::open_nap_session {
namespace session_end_test {

namespace sr = session_registry;
using Kind = SessionExitReason::Kind;

constexpr std::string_view kContext = "user=ann ip=192.0.2.1";

// A share session that only the test's hook looks at (never dereferenced).
std::shared_ptr<shares::ShareSession> fake_share_session() {
  auto owner = std::make_shared<int>(0);
  return {owner, reinterpret_cast<shares::ShareSession*>(owner.get())};
}

class SessionEndTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)registry->shutdown_session_registry(); }

  // A session of "ann" (committed unless `committed` is false), held by the returned state.
  SessionEndState registered_state(bool cloaked = false, bool committed = true) {
    sr::SessionId id;
    id.bytes[0] = 0x10;
    id.bytes[15] = ++next_id;
    // A second session of the name is another terminal of the user (a registered one).
    auto reserved = registry->reserve_session("ann", id);
    if (!reserved) reserved = registry->reserve_additional_session("ann", id);
    auto handle = reserved.value();
    sr::CommittedIdentity identity;
    identity.display_name = "Ann";
    identity.name_key = "ann";
    identity.level = 1;
    identity.cloaked = cloaked;
    identity.user_id = sr::AccountId{0x0A};
    auto channel = sr::create_client_egress(6400);
    if (committed) {
      EXPECT_TRUE(registry->commit_session(handle, sr::CommitRequest{.egress = channel.egress, .identity = identity})
                      .has_value());
    }
    SessionEndState state;
    state.registration = std::make_unique<sr::SessionRegistration>(registry, handle);
    return state;
  }

  SessionExitReason finish(SessionEndState& state, const SessionEndSteps& steps, SessionExitReason reason) {
    return rt::block_on(runtime, finish_session(state, steps, kContext, reason));
  }

  SessionEndSteps recording_steps() {
    SessionEndSteps steps;
    steps.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    return steps;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<sr::SessionRegistry> registry = sr::SessionRegistry::create();
  std::vector<std::string> lines;
  std::uint8_t next_id = 0;
};

TEST_F(SessionEndTest, FinalReasonFromTheReasonTheMarkAndTheCleanUps) {
  const sr::CloseRequest ghost{7, 0x1234};
  const sr::CloseRequest stats{sr::kCloseRequestStatsPush, 0};
  struct Case {
    std::string name;
    bool registered;
    std::optional<sr::CloseRequest> mark;
    bool share_session;
    bool persist_fails;
    bool share_fails;
    SessionExitReason given;
    SessionExitReason final_reason;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"plain shutdown", true, std::nullopt, false, false, false, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::Shutdown), {}},
      {"shutdown with ghost data", true, ghost, false, false, false, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::GhostKill), {}},
      {"backpressure with ghost data", true, ghost, false, false, false, SessionExitReason::of(Kind::Backpressure),
       SessionExitReason::of(Kind::GhostKill), {}},
      {"io with ghost data", true, ghost, false, false, false, SessionExitReason::of(Kind::Io),
       SessionExitReason::of(Kind::Io), {}},
      {"backpressure with the statistics mark", true, stats, false, false, false,
       SessionExitReason::of(Kind::Backpressure), SessionExitReason::of(Kind::StatsPushFull), {}},
      {"shutdown with the statistics mark", true, stats, false, false, false, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::StatsPushFull), {}},
      {"peer closed with the statistics mark", true, stats, false, false, false,
       SessionExitReason::of(Kind::PeerClosed), SessionExitReason::of(Kind::PeerClosed), {}},
      {"unregistered: no clean-up", false, std::nullopt, false, true, false, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::Shutdown), {}},
      {"share clean-up fails", true, std::nullopt, true, false, true, SessionExitReason::rejected(WrongMessageType{6}),
       SessionExitReason::of(Kind::ShareCleanupFailed),
       {"KORVANE_SHARE_SESSION_CLEANUP_FAILED user=ann ip=192.0.2.1 error_id=share-writer-queue-closed"}},
      {"both clean-ups fail", true, std::nullopt, true, true, true, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::RegistryCleanupFailed),
       {"KORVANE_SESSION_CLEANUP_FAILED user=ann ip=192.0.2.1 operation=persist error=session registry lock is "
        "poisoned",
        "KORVANE_SHARE_SESSION_CLEANUP_FAILED user=ann ip=192.0.2.1 error_id=share-writer-queue-closed"}},
      {"share session ended cleanly", true, ghost, true, false, false, SessionExitReason::of(Kind::Shutdown),
       SessionExitReason::of(Kind::GhostKill), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    SessionEndState state = c.registered ? registered_state() : SessionEndState{};
    state.phase = SessionPhase::LoggedIn;
    std::optional<sr::SessionHandle> handle;
    if (state.registration) handle = state.registration->handle();
    if (c.mark) registry->record_session_close_request(*handle, *c.mark);
    if (c.share_session) state.share_session = fake_share_session();

    int persist_calls = 0;
    int share_calls = 0;
    auto steps = recording_steps();
    steps.persist_cleanup = [&](sr::SessionRegistration& registration)
        -> std::expected<void, sr::SessionRegistryError> {
      ++persist_calls;
      if (c.persist_fails) return std::unexpected(sr::SessionRegistryError::LockPoisoned);
      return sr::cleanup_session(registration);
    };
    steps.end_share_session =
        [&](std::shared_ptr<shares::ShareSession> share) -> rt::Awaitable<std::expected<void, std::string>> {
      ++share_calls;
      EXPECT_NE(share, nullptr);
      if (c.share_fails) co_return std::unexpected(std::string("share-writer-queue-closed"));
      co_return std::expected<void, std::string>{};
    };

    const auto final_reason = finish(state, steps, c.given);
    EXPECT_EQ(final_reason, c.final_reason) << to_string(final_reason);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(state.phase, SessionPhase::Closing);
    EXPECT_EQ(state.registration, nullptr);
    EXPECT_EQ(state.share_session, nullptr);
    EXPECT_EQ(persist_calls, c.registered ? 1 : 0);
    EXPECT_EQ(share_calls, c.share_session ? 1 : 0);
    if (c.final_reason.kind == Kind::GhostKill) {
      EXPECT_EQ(state.ghost_data, ghost);
    } else {
      EXPECT_FALSE(state.ghost_data.has_value());
    }
    // The entry is gone (a failed persist step is repeated by the release).
    if (handle) {
      EXPECT_EQ(registry->snapshot_session(*handle).value(), std::nullopt);
    }
  }
}

TEST_F(SessionEndTest, WithoutAPersistStepTheRegistryRemovesTheSession) {
  auto state = registered_state();
  const auto handle = state.registration->handle();
  EXPECT_EQ(finish(state, recording_steps(), SessionExitReason::of(Kind::PeerClosed)),
            SessionExitReason::of(Kind::PeerClosed));
  EXPECT_EQ(registry->snapshot_session(handle).value(), std::nullopt);
  EXPECT_TRUE(lines.empty());
}

// The user's watchers hear of the end of his last live session only, with his cloak as the entry
// held it; a session that never got past its reservation was never announced. The same for a
// login whose answer its session never took.
TEST_F(SessionEndTest, TheDepartureIsAnnouncedWhenTheLastLiveSessionOfTheNameEnds) {
  struct Case {
    std::string name;
    bool cloaked;
    bool committed;
    bool another_session;
    std::vector<std::string> announced;
  };
  const std::vector<Case> cases{
      {"the last session", false, true, false, {"Ann visible"}},
      {"the last session, cloaked", true, true, false, {"Ann cloaked"}},
      {"another session keeps the name", false, true, true, {}},
      {"only reserved", false, false, false, {}},
  };
  for (const bool unanswered_login : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (unanswered_login ? ", a login never answered" : ""));
      lines.clear();
      std::optional<SessionEndState> other;
      if (c.another_session) other.emplace(registered_state());
      SessionEndState state = registered_state(c.cloaked, c.committed);
      state.phase = SessionPhase::LoggedIn;
      std::vector<std::string> announced;
      auto steps = recording_steps();
      steps.announce_departure = [&](const SessionDeparture& departure, std::ostream& out) {
        announced.push_back(departure.display_name + (departure.cloaked ? " cloaked" : " visible"));
        out << "KORVANE_HOTLIST_DEGRADED delivery\n";
      };
      if (unanswered_login) {
        rt::block_on(runtime, release_unanswered_login(*state.registration, steps));
      } else {
        finish(state, steps, SessionExitReason::of(Kind::PeerClosed));
      }
      EXPECT_EQ(announced, c.announced);
      // What the announcement writes reaches the session's line writer.
      EXPECT_EQ(lines, c.announced.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"KORVANE_HOTLIST_DEGRADED delivery"});
      if (other) finish(*other, recording_steps(), SessionExitReason::of(Kind::PeerClosed));
    }
  }
}

TEST_F(SessionEndTest, ALoginEndedBeforeItsAnswerIsLoggedUnlessShutdownOrRefused) {
  struct Case {
    SessionPhase phase;
    SessionExitReason reason;
    bool logged;
  };
  const std::vector<Case> cases{
      {SessionPhase::LoginSubmitted, SessionExitReason::of(Kind::LoginTimeout), true},
      {SessionPhase::LoginSubmitted, SessionExitReason::of(Kind::AuthenticationChannelClosed), true},
      {SessionPhase::LoginSubmitted, SessionExitReason::rejected(Framing{}), true},
      {SessionPhase::LoginSubmitted, SessionExitReason::of(Kind::PeerClosed), true},
      {SessionPhase::LoginSubmitted, SessionExitReason::of(Kind::Shutdown), false},
      {SessionPhase::LoginSubmitted, SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword), false},
      {SessionPhase::AwaitingLogin, SessionExitReason::of(Kind::LoginTimeout), false},
      {SessionPhase::LoggedIn, SessionExitReason::of(Kind::Io), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.reason));
    lines.clear();
    SessionEndState state;
    state.phase = c.phase;
    EXPECT_EQ(finish(state, recording_steps(), c.reason), c.reason);
    const std::vector<std::string> expected =
        c.logged ? std::vector<std::string>{"KORVANE_LOGIN_SESSION_ENDED user=ann ip=192.0.2.1 before=answer end=" +
                                            to_string(c.reason)}
                 : std::vector<std::string>{};
    EXPECT_EQ(lines, expected);
  }
}

TEST(AbnormalCloseLine, ReasonIdsOfEveryReason) {
  const std::vector<std::pair<SessionExitReason, std::optional<std::string>>> table{
      {SessionExitReason::of(Kind::PeerClosed), std::nullopt},
      {SessionExitReason::of(Kind::Shutdown), std::nullopt},
      {SessionExitReason::of(Kind::Backpressure), "reason=backpressure"},
      {SessionExitReason::of(Kind::GhostKill), std::nullopt},
      {SessionExitReason::of(Kind::StatsPushFull), "reason=stats-push-full"},
      {SessionExitReason::of(Kind::LoginTimeout), std::nullopt},
      {SessionExitReason::rejected(WrongMessageType{0}), "reason=wrong-message-type message_type=0"},
      {SessionExitReason::rejected(WrongMessageType{65535}), "reason=wrong-message-type message_type=65535"},
      {SessionExitReason::rejected(MalformedLogin{}), "reason=malformed-login"},
      {SessionExitReason::rejected(Framing{}), "reason=framing"},
      {SessionExitReason::rejected(SecondLogin{}), std::nullopt},
      {SessionExitReason::of(Kind::EventQueueClosed), "reason=event-queue-closed"},
      {SessionExitReason::of(Kind::EventQueueFull), "reason=event-queue-full"},
      {SessionExitReason::of(Kind::AuthenticationChannelClosed), "reason=authentication-channel-closed"},
      {SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword), std::nullopt},
      {SessionExitReason::of(Kind::RegistryCleanupFailed), "reason=registry-cleanup-failed"},
      {SessionExitReason::of(Kind::ShareCleanupFailed), "reason=share-cleanup-failed"},
      {SessionExitReason::of(Kind::Io), "reason=io"},
  };
  for (const auto& [reason, tail] : table) {
    SCOPED_TRACE(to_string(reason));
    const auto line = abnormal_close_line(reason, "user=- ip=2001:db8::1");
    if (!tail) {
      EXPECT_EQ(line, std::nullopt);
    } else {
      EXPECT_EQ(line, "KORVANE_SESSION_CLOSED_ABNORMALLY user=- ip=2001:db8::1 " + *tail);
    }
  }
}

}  // namespace session_end_test
}  // namespace korvane::open_nap_session
