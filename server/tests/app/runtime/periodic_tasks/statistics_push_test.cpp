#include "app/runtime/periodic_tasks/statistics_push.hpp"

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/user_lookup.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "test_sessions.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace statistics_push_test {

namespace sr = session_registry;
constexpr std::uint64_t kPushFrameLimit = 2048;
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

TEST(NetworkTotals, SumsSaturateInsteadOfWrapping) {
  struct Case {
    const char* label;
    std::uint64_t online;
    LocalShareTotals local;
    std::uint32_t remote_users, remote_files;
    std::uint64_t remote_bytes;
    NetworkTotals expected;
  };
  const Case cases[] = {
      {"local and linked", 3, {80, 5}, 5, 50, 7, {8, 130, 12}},
      {"users past 2^32-1", kMaxU32, {0, 0}, 2, 0, 0, {static_cast<std::uint32_t>(kMaxU32), 0, 0}},
      {"files past 2^32-1", 0, {kMaxU32 + 10, 0}, 0, 1, 0, {0, static_cast<std::uint32_t>(kMaxU32), 0}},
      {"bytes past 2^64-1", 0, {0, std::numeric_limits<std::uint64_t>::max()}, 0, 0, 1,
       {0, 0, std::numeric_limits<std::uint64_t>::max()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_totals(c.online, c.local, c.remote_users, c.remote_files, c.remote_bytes), c.expected)
        << c.label;
  }
}

// A registry with client sessions whose queues the test reads, run under a virtual clock.
class StatisticsPushTest : public VirtualTimeFixture {
 protected:
  using Client = TestClient;

  Client log_in(std::string name, std::uint8_t n, std::uint64_t byte_limit = 6400) {
    return log_in_client(*registry_, name, n, 1, byte_limit);
  }

  // The pushes a client has received: each one message of frames.
  static std::vector<std::vector<std::string>> pushes(const Client& client) {
    std::vector<std::vector<std::string>> received;
    while (auto message = client.receiver->try_take()) {
      std::vector<std::string> frames;
      for (const auto& frame : message->frames) frames.push_back(frame.to_string());
      received.push_back(std::move(frames));
    }
    return received;
  }

  static std::vector<std::string> expected_push(std::int32_t users) {
    return {protocol::encode_server_stats(users, 0, 0, kPushFrameLimit).value().to_string(),
            protocol::encode_frame_bytes(protocol::kUserPingType, "server", kPushFrameLimit).value().to_string()};
  }

  LiveSettings settings_with_period(std::uint64_t seconds) {
    auto settings = std::make_shared<open_nap_settings::OpenNapSettings>();
    settings->stats_push_secs = seconds;
    return settings;
  }

  // Starts the push loop with the period.
  void start(std::uint64_t period) {
    auto [settings, settings_receiver] = rt::watch::channel<LiveSettings>(settings_with_period(period));
    auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
    settings_.emplace(std::move(settings));
    stop_.emplace(std::move(stop));
    StatisticsPushSources sources{.registry = registry_, .frame_limit = kPushFrameLimit, .diagnostics = &log_};
    task_.emplace(rt::spawn(runtime_, run_stats_push_on(std::move(sources), std::move(settings_receiver),
                                                        std::move(stop_receiver), clock_)));
    settle();
  }

  std::shared_ptr<sr::SessionRegistry> registry_ = sr::SessionRegistry::create();
  std::ostringstream log_;
  std::optional<rt::watch::Sender<LiveSettings>> settings_;
  std::optional<rt::watch::Sender<bool>> stop_;
  std::optional<rt::JoinHandle<void>> task_;
};

TEST_F(StatisticsPushTest, TheFirstPushComesOnePeriodAfterTheStartAndSkipsTheConsole) {
  Client alice = log_in("alice", 1);
  auto console_channel = sr::create_console_egress();
  sr::SessionId console_id;
  console_id.bytes[15] = 9;
  auto console = registry_->reserve_console_session("console", console_id).value();
  sr::CommittedIdentity console_identity;
  console_identity.name_key = "console";
  console_identity.display_name = "console";
  console_identity.level = 5;
  ASSERT_TRUE(registry_->commit_console_session(console, console_channel.egress, console_identity, std::nullopt));

  start(60);
  advance(std::chrono::seconds(59));
  EXPECT_TRUE(pushes(alice).empty());
  advance(std::chrono::seconds(1));
  // Two distinct users online (the console counts as a user), no shares, no links.
  EXPECT_EQ(pushes(alice), std::vector<std::vector<std::string>>{expected_push(2)});
  EXPECT_FALSE(console_channel.receiver.try_take().has_value());
  advance(std::chrono::seconds(60));
  EXPECT_EQ(pushes(alice).size(), 1u);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(StatisticsPushTest, APeriodChangeCountsFromThePreviousPush) {
  struct Case {
    const char* label;
    std::uint64_t first_period;
    std::chrono::seconds before_change;  // after the start
    std::uint64_t new_period;
    std::vector<std::int64_t> push_times;  // seconds after the start, within 400 s
  };
  const Case cases[] = {
      // The shorter deadline has already passed: a push at once, then every 15 s.
      {"300 to 15 after 20 s", 300, std::chrono::seconds(20), 15, {20, 35, 50}},
      // Changed 10 s after the push at 60: the next one is 300 s after that push.
      {"60 to 300 after 70 s", 60, std::chrono::seconds(70), 300, {60, 360}},
  };
  for (const Case& c : cases) {
    registry_ = sr::SessionRegistry::create();
    Client alice = log_in("alice", 1);
    const std::int64_t base = clock_->elapsed_seconds();
    start(c.first_period);
    std::vector<std::int64_t> times;
    auto note_pushes = [&] {
      for (std::size_t i = pushes(alice).size(); i > 0; --i) times.push_back(clock_->elapsed_seconds() - base);
    };
    for (auto passed = std::chrono::seconds(0); passed < c.before_change; passed += std::chrono::seconds(1)) {
      advance(std::chrono::seconds(1));
      note_pushes();
    }
    (void)settings_->send(settings_with_period(c.new_period));
    settle();
    note_pushes();
    const auto horizon = c.new_period == 15 ? std::chrono::seconds(30) : std::chrono::seconds(330);
    for (auto passed = std::chrono::seconds(0); passed < horizon; passed += std::chrono::seconds(1)) {
      advance(std::chrono::seconds(1));
      note_pushes();
    }
    EXPECT_EQ(times, c.push_times) << c.label;
    task_->abort();
  }
}

TEST_F(StatisticsPushTest, ASessionWhoseQueueIsFullIsEndedAndTheOthersStillReceive) {
  Client full = log_in("full", 1, 64);  // one queue slot
  Client fine = log_in("fine", 2);
  ASSERT_TRUE(sr::try_send_user_egress(full.egress, sr::EgressMessage::one_frame(protocol::Bytes::copy_of("x"))));
  auto stop = full.receiver->stop_signal();

  start(15);
  advance(std::chrono::seconds(15));
  EXPECT_EQ(pushes(fine), std::vector<std::vector<std::string>>{expected_push(2)});
  EXPECT_EQ(registry_->read_close_request(full.handle), (sr::CloseRequest{sr::kCloseRequestStatsPush, 0}));
  EXPECT_TRUE(stop.borrow());
  // Only the frame queued before: the push was refused.
  EXPECT_EQ(pushes(full).size(), 1u);
}

TEST_F(StatisticsPushTest, TheTaskEndsWhenTheStopSignalIsRaisedOrItsSenderGoes) {
  for (const bool drop_sender : {false, true}) {
    start(60);
    if (drop_sender) {
      stop_.reset();
    } else {
      (void)stop_->send(true);
    }
    settle();
    auto joined = rt::block_on(runtime_, rt::timeout(std::chrono::seconds(5), task_->join()));
    EXPECT_TRUE(joined.has_value()) << (drop_sender ? "sender dropped" : "stop raised");
  }
}

TEST_F(StatisticsPushTest, AFailedShareTotalsReadAbandonsThePushWithItsLine) {
  Client alice = log_in("alice", 1);
  StatisticsPushSources sources{.registry = registry_, .frame_limit = kPushFrameLimit, .diagnostics = &log_};
  sources.share_totals = []() -> rt::Awaitable<std::optional<LocalShareTotals>> { co_return std::nullopt; };
  rt::block_on(runtime_, push_server_statistics(sources));
  EXPECT_EQ(log_.str(), "KORVANE_STATS_PUSH_DEGRADED error_id=share-totals\n");
  EXPECT_TRUE(pushes(alice).empty());

  // Shares count without their duplicates as the storage reports them, the size in whole GiB.
  sources.share_totals = []() -> rt::Awaitable<std::optional<LocalShareTotals>> {
    co_return LocalShareTotals{80, (std::uint64_t{3} << 30) - 1};
  };
  rt::block_on(runtime_, push_server_statistics(sources));
  EXPECT_EQ(pushes(alice)[0][0], protocol::encode_server_stats(1, 80, (std::int64_t{3} << 30) - 1, kPushFrameLimit)
                                     .value()
                                     .to_string());
}

// One snapshot over the sources a case gives: two users online here, shares and linked servers as
// the case has them. Each figure is the same one the 214 reply, the push and the MOTD show.
TEST_F(StatisticsPushTest, TheSnapshotAddsTheLinkedServersAndTheCapacity) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  using Capacity = std::optional<std::uint64_t>;
  struct Case {
    const char* label;
    std::optional<LocalShareTotals> shares;  // none: no share storage
    std::optional<remote_user_directory::StatsUpdate> linked;
    Capacity capacity;  // none: no capacity configured
    ServerStatsSnapshot expected;
  };
  const Case cases[] = {
      {"no links, no share storage", std::nullopt, std::nullopt, std::nullopt,
       {2, 0, 0, 2, 0, 0, kLargest, kLargest, 0, std::nullopt}},
      {"shares and a linked server", LocalShareTotals{80, 5000}, remote_user_directory::StatsUpdate{10, 20, 30, 400, {}},
       Capacity{100}, {2, 80, 5000, 12, 100, 5030, 100, 500, 0, std::nullopt}},
      {"a linked capacity beyond the largest value saturates", std::nullopt,
       remote_user_directory::StatsUpdate{0, 0, 0, 7, {}}, Capacity{kLargest - 3},
       {2, 0, 0, 2, 0, 0, kLargest - 3, kLargest, 0, std::nullopt}},
  };
  Client alice = log_in("alice", 1);
  Client bob = log_in("bob", 2);
  for (const Case& c : cases) {
    StatisticsPushSources sources{.registry = registry_, .frame_limit = kPushFrameLimit, .diagnostics = &log_};
    if (c.shares) {
      sources.share_totals = [shares = *c.shares]() -> rt::Awaitable<std::optional<LocalShareTotals>> {
        co_return shares;
      };
    }
    if (c.linked) {
      sources.remote_users = std::make_shared<remote_user_directory::RemoteUserDirectory>();
      ASSERT_TRUE(*sources.remote_users->update_remote_server_stats(1, 1, *c.linked, false)) << c.label;
    }
    if (c.capacity) sources.user_capacity = [capacity = *c.capacity] { return capacity; };
    const ServerStatsSnapshot got = rt::block_on(runtime_, compute_server_stats(sources));
    const auto fields = [](const ServerStatsSnapshot& s) {
      return std::vector<std::uint64_t>{s.local_users, s.local_files, s.local_bytes,         s.total_users,
                                        s.total_files, s.total_bytes, s.user_capacity,        s.total_user_capacity,
                                        s.linked_servers};
    };
    EXPECT_EQ(fields(got), fields(c.expected)) << c.label;
    EXPECT_EQ(got.failed, std::nullopt) << c.label;
  }

  // A failed share read counts as 0 and is named; the other figures are still read.
  StatisticsPushSources failing{.registry = registry_, .frame_limit = kPushFrameLimit, .diagnostics = &log_};
  failing.share_totals = []() -> rt::Awaitable<std::optional<LocalShareTotals>> { co_return std::nullopt; };
  const ServerStatsSnapshot failed = rt::block_on(runtime_, compute_server_stats(failing));
  EXPECT_EQ(failed.local_users, 2u);
  EXPECT_EQ(failed.local_files, 0u);
  EXPECT_EQ(failed.failed, std::optional<std::string_view>("share-totals"));
}

}  // namespace statistics_push_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
