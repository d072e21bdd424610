#include "commands/login/handlers/ghost_reclaim.hpp"

#include <thread>

#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace ghost_reclaim_test {

using namespace std::chrono_literals;
using session_registry::EgressMessage;
using testing::LoginHandlerFixture;
using testing::Terminal;
using Clock = std::chrono::steady_clock;

const std::string kPorts = "old_peer_port=4000 old_local_port=8888 new_peer_port=5000 new_local_port=8888";

TEST(GhostProbeWait, HalfTheTimeLeftCappedByTheReplyTimeout) {
  struct Case {
    std::chrono::milliseconds reply_timeout;
    Clock::duration time_left;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> table{
      {8000ms, 10s, 5000ms},  // half the time left
      {100ms, 10s, 100ms},    // the reply timeout
      {8000ms, 50ms, 25ms},
      {8000ms, 0s, 0ms},
      {8000ms, -1s, 0ms},  // the deadline passed
  };
  for (const auto& row : table) {
    EXPECT_EQ(ghost_probe_wait(row.reply_timeout, row.time_left), row.wait)
        << row.reply_timeout.count() << " " << std::chrono::duration_cast<std::chrono::milliseconds>(row.time_left).count();
  }
}

TEST(GhostClientAddress, MappedAddressesCountAsIpv4) {
  using session_registry::testing::ipv4;
  using session_registry::testing::mapped_ipv4;
  const auto claimant = accounts::LoginAddress::v4({192, 0, 2, 1});
  EXPECT_TRUE(same_client_address(ipv4(192, 0, 2, 1), claimant));
  EXPECT_TRUE(same_client_address(mapped_ipv4(192, 0, 2, 1), claimant));
  EXPECT_FALSE(same_client_address(ipv4(192, 0, 2, 2), claimant));
}

class GhostReclaim : public LoginHandlerFixture {
 protected:
  // `owner_proven`: the pipeline verified the account's password for the claimant.
  GhostClaim claim(bool owner_proven = true, Clock::duration time_left = 10s) {
    return GhostClaim{.nickname = "bob",
                      .address = accounts::LoginAddress::v4({192, 0, 2, 1}),
                      .ports = ConnectionPorts{5000, 8888},
                      .connection = fresh.egress,
                      .login_deadline = Clock::now() + time_left,
                      .proof = ClaimantProof{.account_password_verified = owner_proven, .password = std::nullopt}};
  }

  GhostProbeSettings settings(std::chrono::milliseconds reply_timeout = 100ms) {
    return GhostProbeSettings{.reply_timeout = reply_timeout, .links = {}};
  }

  NickReservation reclaim(const session_registry::SessionHandle& holder, const GhostClaim& claimed,
                          std::chrono::milliseconds reply_timeout = 100ms) {
    const auto ctx = context();
    const auto probe = settings(reply_timeout);
    session_registry::LocalTarget target{snapshot(holder), "bob", holder};
    return run(reclaim_or_reserve_login_nick(ctx, probe, target, ConnectionPorts{4000, 8888},
                                             session_registry::testing::session_id(9), claimed, nullptr));
  }

  bool line_starts(std::string_view prefix) {
    for (const auto& line : written()) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }

  bool holder_stopped() { return receivers[0]->stop_signal().borrow(); }

  // The old session's side: runs `on_message` on each message taken until it answers true.
  void watch_holder(std::function<bool(EgressMessage&)> on_message) {
    watcher = std::thread([this, on_message] {
      // A silent session keeps the probes' reply slots until it ends.
      std::vector<rt::oneshot::Sender<void>> unanswered;
      const auto until = Clock::now() + 5s;
      while (Clock::now() < until) {
        auto message = receivers[0]->try_take();
        if (!message) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (on_message(*message)) return;
        if (message->completion) unanswered.push_back(std::move(*message->completion));
      }
      receivers[0].reset();  // never hang the test: the old session ends
    });
  }

  void TearDown() override {
    if (watcher.joinable()) watcher.join();
  }

  session_registry::EgressChannel fresh = session_registry::create_client_egress(64000);
  std::thread watcher;
};

TEST_F(GhostReclaim, AHolderAtAnotherAddressIsNeverProbed) {
  const auto holder = online("bob", 1, {.address = session_registry::testing::ipv4(198, 51, 100, 1)});
  registry->mark_server_ping_answered(holder);
  EXPECT_TRUE(std::holds_alternative<HolderRemains>(reclaim(holder, claim())));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(written().empty());
}

TEST_F(GhostReclaim, TheHolderStaysUnlessItIsAnAccountsSessionClaimedByItsOwnerThatOnceAnswered) {
  struct Case {
    std::string name;
    bool registered = true;
    std::uint8_t level = 1;
    bool answered_before = true;
    bool owner_proven = true;
    std::string line;  // empty: none
  };
  const std::vector<Case> table{
      {.name = "never answered", .answered_before = false,
       .line = "KORVANE_GHOST_RECLAIM_DECLINED user=bob ip=192.0.2.1 reason=never_answered_ping " + kPorts},
      {.name = "wrong password", .owner_proven = false},
      {.name = "unregistered holder", .registered = false},
      {.name = "console", .level = 5},
  };
  for (const auto& row : table) {
    registry = session_registry::SessionRegistry::create();
    receivers.clear();
    lines.clear();
    const auto holder = online("bob", 1, {.level = row.level, .registered = row.registered});
    if (row.answered_before) registry->mark_server_ping_answered(holder);
    EXPECT_TRUE(std::holds_alternative<HolderRemains>(reclaim(holder, claim(row.owner_proven)))) << row.name;
    EXPECT_EQ(written(), row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line})
        << row.name;
    EXPECT_TRUE(taken(1).empty()) << row.name << ": probed";
    EXPECT_FALSE(holder_stopped()) << row.name;
    EXPECT_TRUE(registry->snapshot_session(holder).value().has_value()) << row.name;
  }
}

TEST_F(GhostReclaim, AHolderThatAnswersTheProbeStays) {
  const auto holder = online("bob", 1);
  registry->mark_server_ping_answered(holder);
  watch_holder([](EgressMessage& message) {
    if (message.kind != EgressMessage::Kind::Probe) return false;
    EXPECT_EQ(message.frames.at(0).view().substr(4), "server");
    (void)std::move(*message.completion).send();
    return true;
  });
  EXPECT_TRUE(std::holds_alternative<HolderRemains>(reclaim(holder, claim(), 2000ms)));
  EXPECT_TRUE(line_starts("KORVANE_GHOST_RECLAIM_DECLINED user=bob ip=192.0.2.1 pong_ms="));
  EXPECT_FALSE(holder_stopped());
}

TEST_F(GhostReclaim, ASilentHolderIsKilledForItsOwnerAndTheNameReserved) {
  const auto holder = online("bob", 1);
  registry->mark_server_ping_answered(holder);
  std::vector<std::string> last_words;
  watch_holder([&](EgressMessage& message) {
    if (message.kind != EgressMessage::Kind::FramesThenClose) return false;
    for (const auto& frame : message.frames) last_words.emplace_back(frame.view().substr(4));
    // The old session ends: it leaves the registry and drops its queue.
    EXPECT_TRUE(registry->unregister_session(holder, false).has_value());
    receivers[0].reset();
    return true;
  });
  const auto reserved = reclaim(holder, claim());
  watcher.join();
  ASSERT_TRUE(std::holds_alternative<NickReserved>(reserved));
  EXPECT_EQ(std::get<NickReserved>(reserved).handle.id, session_registry::testing::session_id(9));
  EXPECT_EQ(last_words, std::vector<std::string>{"killed by hub.example: ghosting"});
  EXPECT_TRUE(line_starts("KORVANE_GHOST_RECLAIM_NO_PONG user=bob ip=192.0.2.1 waited_ms=")) << written().front();
  EXPECT_TRUE(written().front().ends_with(" reason=timeout " + kPorts)) << written().front();
}

// Past the login deadline the probe waits 0 ms; a full old queue counts as no answer. Either way
// the holder is killed (by its stop signal when the kick cannot be queued) and the name reserved.
TEST_F(GhostReclaim, NoTimeLeftOrAFullQueueIsNoAnswer) {
  struct Case {
    std::string name;
    Clock::duration time_left = 10s;
    bool fill_queue = false;
    std::string line;
  };
  const std::vector<Case> table{
      {.name = "deadline passed", .time_left = -1s,
       .line = "KORVANE_GHOST_RECLAIM_NO_PONG user=bob ip=192.0.2.1 waited_ms="},
      {.name = "full queue", .fill_queue = true,
       .line = "KORVANE_GHOST_RECLAIM_NO_PONG user=bob ip=192.0.2.1 waited_ms=0 reason=full " + kPorts},
  };
  for (const auto& row : table) {
    registry = session_registry::SessionRegistry::create();
    receivers.clear();
    lines.clear();
    const auto holder = online("bob", 1, {.byte_limit = row.fill_queue ? 100u : 64000u});
    registry->mark_server_ping_answered(holder);
    if (row.fill_queue) {
      ASSERT_TRUE(session_registry::try_send_user_egress(snapshot(holder).egress,
                                                         EgressMessage::one_frame(protocol::Bytes::copy_of("xxxx"))));
    }
    // The old session ends once it is told to stop, without reading its queue.
    std::thread ender([this, holder] {
      const auto until = Clock::now() + 5s;
      while (!holder_stopped() && Clock::now() < until) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(registry->unregister_session(holder, false).has_value());
      receivers[0].reset();
    });
    const auto reserved = reclaim(holder, claim(true, row.time_left));
    ender.join();
    EXPECT_TRUE(std::holds_alternative<NickReserved>(reserved)) << row.name;
    EXPECT_TRUE(line_starts(row.line)) << row.name << ": " << (written().empty() ? "" : written().front());
  }
}

// The wait once a probe is queued. Past the login deadline it is 0 ms: an answer that is already
// there still wins over the elapsed wait, whichever branch the round happens to look at first.
TEST_F(GhostReclaim, AnAnswerAlreadyThereWinsEvenAWaitOfZero) {
  struct Case {
    std::string name;
    bool answered = false;    // the old session answered before the wait
    bool dropped = false;     // the old session ended without answering
    bool new_closed = false;  // the new connection closed before the wait
    std::chrono::milliseconds wait{0};
    ProbeAnswer answer;
  };
  const std::vector<Case> table{
      {.name = "answered, wait 0", .answered = true, .answer = ProbeAnswer::Pong},
      {.name = "answered, long wait", .answered = true, .wait = 2000ms, .answer = ProbeAnswer::Pong},
      {.name = "silent, wait 0", .answer = ProbeAnswer::NoAnswer},
      {.name = "old session ended", .dropped = true, .wait = 2000ms, .answer = ProbeAnswer::OldEnded},
      {.name = "new connection closed", .new_closed = true, .wait = 2000ms, .answer = ProbeAnswer::NewClosed},
  };
  for (const auto& row : table) {
    // The branch a round starts at is drawn at random: enough rounds to meet every order.
    for (int round = 0; round < 32; ++round) {
      auto [sender, reply] = rt::oneshot::channel<void>();
      auto connection = session_registry::create_client_egress(64000);
      if (row.answered) (void)std::move(sender).send();
      if (row.dropped) {
        const auto gone = std::move(sender);
      }
      if (row.new_closed) connection.receiver = session_registry::create_client_egress(64000).receiver;
      EXPECT_EQ(run(await_probe_answer(reply, row.wait, connection.egress)), row.answer) << row.name;
    }
  }
}

// When the user's terminals cannot be listed the terminal that holds the name is still tried
// (here it is kept: with the registry unreadable its answered-probe mark reads as never).
TEST_F(GhostReclaim, TerminalsThatCannotBeListedLeaveTheHolderToTry) {
  const auto holder = online("bob", 1);
  registry->mark_server_ping_answered(holder);
  const auto held = snapshot(holder);
  registry->poison_state_for_test();
  const auto ctx = context();
  const auto probe = settings();
  const auto claimed = claim();
  EXPECT_FALSE(run(probe_same_address_terminals(ctx, probe, "bob", held, claimed)));
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "KORVANE_MULTI_LOGIN_DEGRADED error_id=terminal-lookup",
                           "KORVANE_GHOST_RECLAIM_DECLINED user=bob ip=192.0.2.1 reason=never_answered_ping "
                           "old_peer_port=0 old_local_port=0 new_peer_port=5000 new_local_port=8888"}));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_FALSE(holder_stopped());
}

TEST_F(GhostReclaim, ANameTakenAgainBetweenTheKillAndTheReservationIsRefused) {
  const auto holder = online("bob", 1);
  registry->mark_server_ping_answered(holder);
  const auto claimed = claim();
  // The name is held on a linked server by the time the reclaim reserves it.
  ASSERT_TRUE(directory->record_remote_user(remote_user_directory::RemoteUser{.nickname = "bob", .link = 1}).has_value());
  watch_holder([&](EgressMessage& message) {
    if (message.kind != EgressMessage::Kind::FramesThenClose) return false;
    EXPECT_TRUE(registry->unregister_session(holder, false).has_value());
    receivers[0].reset();
    return true;
  });
  const auto outcome = reclaim(holder, claimed);
  ASSERT_TRUE(std::holds_alternative<NickRefused>(outcome));
  EXPECT_EQ(std::get<NickRefused>(outcome).error, session_registry::SessionRegistryError::UsernameUnavailable);
}

TEST_F(GhostReclaim, TheNewConnectionClosingDuringTheWaitAbandonsTheReclaim) {
  const auto holder = online("bob", 1);
  registry->mark_server_ping_answered(holder);
  std::optional<rt::oneshot::Sender<void>> unanswered;  // the holder stays silent but alive
  watch_holder([&](EgressMessage& message) {
    if (message.kind != EgressMessage::Kind::Probe) return false;
    unanswered = std::move(message.completion);
    fresh.receiver = session_registry::create_client_egress(64000).receiver;  // drops the new connection's queue
    return true;
  });
  const auto ctx = context();
  const auto probe = settings(2000ms);
  const auto claimed = claim();
  const GhostHolder probed{snapshot(holder), {}};
  EXPECT_EQ(run(probe_ghost_session(ctx, probe, probed, claimed)), GhostProbeResult::NewConnectionClosed);
  watcher.join();
  EXPECT_TRUE(line_starts("KORVANE_GHOST_RECLAIM_NEW_CLOSED user=bob"));
  // The old session is kept: neither stopped nor removed.
  EXPECT_FALSE(holder_stopped());
  EXPECT_TRUE(registry->snapshot_session(holder).value().has_value());
}

}  // namespace ghost_reclaim_test
}  // namespace korvane::login_handlers
