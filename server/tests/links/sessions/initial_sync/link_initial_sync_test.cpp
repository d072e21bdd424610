#include "links/sessions/initial_sync/link_initial_sync.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "egress/fake_link_stream.hpp"
#include "initial_sync_test_support.hpp"
#include "link_session_test_support.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

// A source whose snapshot is a given answer, given at once or only once the test lets it go.
class ScriptedSyncSource final : public LinkSyncSource {
 public:
  std::expected<InitialSyncSnapshot, LinkSyncErrorId> answer = InitialSyncSnapshot{};
  std::optional<std::shared_future<void>> hold;  // the snapshot waits for it when set
  std::atomic<bool> asked_for_balances = false;
  std::atomic<bool> entered = false;
  bool throws = false;
  // Refusals given before `answer`, one per reading: a state that moved while it was read.
  std::vector<LinkSyncErrorId> refusals;
  std::atomic<int> readings = 0;

  std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_initial_sync_snapshot() override {
    entered = true;
    const int reading = readings++;
    if (throws) throw std::runtime_error("snapshot task died");
    if (reading < static_cast<int>(refusals.size())) return std::unexpected(refusals[static_cast<std::size_t>(reading)]);
    if (hold) hold->wait();
    return answer;
  }
  std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> read_online_user(std::string_view) override {
    return std::optional<OnlineUserRecord>{};
  }
  std::expected<std::optional<PointBalance>, LinkSyncErrorId> read_registered_balance(std::string_view,
                                                                                     std::string_view) override {
    return std::optional<PointBalance>{};
  }
  std::expected<PointBalances, LinkSyncErrorId> read_point_balances() override {
    asked_for_balances = true;
    return PointBalances{};
  }
  std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> read_registered_notice(std::string_view) override {
    return std::optional<RegisteredNotice>{};
  }
  std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() override { return OnlineNameListing{}; }
};

struct EntryRun {
  std::shared_ptr<ScriptedSyncSource> source = std::make_shared<ScriptedSyncSource>();
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<testing::FakeWire> wire = std::make_shared<testing::FakeWire>();
  testing::FakeLinkStream stream{wire};
  std::optional<rt::watch::Sender<bool>> stop;
  std::vector<std::string> lines;
  std::mutex lines_mutex;

  explicit EntryRun(bool with_source = true) {
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", testing::kOwnLinkId, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .sync_source = with_source ? source : nullptr});
  }

  LinkInitialSyncInputs inputs(std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    stop.emplace(std::move(sender));
    return LinkInitialSyncInputs{.sync_timeout = timeout,
                                 .runtime = runtime.get(),
                                 .writer = &stream,
                                 .peer_link_name = "[peer.example]:8888",
                                 .generation = 3,
                                 .max_payload_length = 65535,
                                 .shutdown = std::move(receiver),
                                 .accepted = true,
                                 .dialect = transport::LinkDialect::Korvane,
                                 .options = {.frame_limit = 1000, .byte_limit = 1'000'000},
                                 .log = [this](std::string_view line) {
                                   const std::lock_guard lock(lines_mutex);
                                   lines.emplace_back(line);
                                 }};
  }
  std::vector<std::string> logged() {
    const std::lock_guard lock(lines_mutex);
    return lines;
  }
};

std::string entry_line(std::string_view id) {
  return "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=" + std::string(id) + "\n";
}

TEST(LinkInitialSync, SendsTheSnapshotsState) {
  EntryRun run;
  InitialSyncSnapshot snapshot;
  OnlineSessionView alice;
  alice.name = "alice";
  alice.link_credential = protocol::SecretBytes("x");
  snapshot.online.push_back(std::move(alice));
  snapshot.channels = {ChannelLinkView{.name = "Lobby", .members = {"alice"}}};
  snapshot.settings.first_text = "hub.example";
  run.source->answer = std::move(snapshot);
  auto inputs = run.inputs();
  EXPECT_EQ(testing::run(link_initial_sync(std::move(inputs))), LinkInitialSyncEnd::Sent);
  const auto messages = testing::written_messages(run.wire->taken());
  EXPECT_EQ(testing::types_of(messages), (std::vector<std::uint16_t>{8029, 8012, 8008, 400, 214}));
  EXPECT_TRUE(run.source->asked_for_balances) << "a Korvane peer is sent balances";
  EXPECT_TRUE(run.logged().empty());
}

TEST(LinkInitialSync, NoSnapshotNoFrames) {
  struct Case {
    std::string name;
    bool with_source;
    std::expected<InitialSyncSnapshot, LinkSyncErrorId> answer;
    bool throws = false;
  };
  std::vector<Case> cases;
  cases.push_back({"no source", false, InitialSyncSnapshot{}});
  cases.push_back({"failed snapshot", true, std::unexpected(LinkSyncErrorId("online-snapshot"))});
  cases.push_back({"snapshot task died", true, InitialSyncSnapshot{}, true});
  for (auto& c : cases) {
    EntryRun run(c.with_source);
    run.source->answer = std::move(c.answer);
    run.source->throws = c.throws;
    auto inputs = run.inputs();
    EXPECT_EQ(testing::run(link_initial_sync(std::move(inputs))), LinkInitialSyncEnd::Failed) << c.name;
    EXPECT_TRUE(run.wire->taken().empty()) << c.name;
    EXPECT_EQ(run.logged(), std::vector<std::string>{entry_line("initial-sync-unavailable")}) << c.name;
  }
}

// Logins and shares go on while a link forms: a snapshot the state moved under is read again, and
// only a refusal for what cannot be sent, or the deadline, ends the link.
TEST(LinkInitialSync, ASnapshotTheStateMovedUnderIsReadAgain) {
  struct Case {
    std::string name;
    std::vector<LinkSyncErrorId> refusals;
    std::chrono::milliseconds timeout;
    LinkInitialSyncEnd end;
    int readings;  // at least this many
  };
  const std::vector<Case> cases{
      {"changed thrice", {kSyncRevisionChanged, kSyncRevisionChanged, kSyncRevisionChanged}, std::chrono::seconds(10),
       LinkInitialSyncEnd::Sent, 4},
      {"a share change half made", {kSyncShareMutationInProgress}, std::chrono::seconds(10), LinkInitialSyncEnd::Sent,
       2},
      {"changed, then unsendable", {kSyncRevisionChanged, "online-snapshot"}, std::chrono::seconds(10),
       LinkInitialSyncEnd::Failed, 2},
      {"never still before the deadline", std::vector<LinkSyncErrorId>(100'000, kSyncRevisionChanged),
       std::chrono::milliseconds(300), LinkInitialSyncEnd::Failed, 2},
  };
  for (const auto& c : cases) {
    EntryRun run;
    run.source->refusals = c.refusals;
    auto inputs = run.inputs(c.timeout);
    EXPECT_EQ(testing::run(link_initial_sync(std::move(inputs))), c.end) << c.name;
    EXPECT_GE(run.source->readings.load(), c.readings) << c.name;
    if (c.end == LinkInitialSyncEnd::Sent) {
      EXPECT_FALSE(run.wire->taken().empty()) << c.name;
      EXPECT_TRUE(run.logged().empty()) << c.name;
    } else {
      EXPECT_TRUE(run.wire->taken().empty()) << c.name;
      EXPECT_EQ(run.logged(), std::vector<std::string>{entry_line("initial-sync-unavailable")}) << c.name;
    }
  }
}

TEST(LinkInitialSync, TheSnapshotWaitEndsAtTheDeadlineOrOnShutdown) {
  for (const bool stopping : {false, true}) {
    EntryRun run;
    std::promise<void> release;
    run.source->hold = release.get_future().share();
    auto inputs = run.inputs(stopping ? std::chrono::seconds(30) : std::chrono::milliseconds(50));
    rt::Runtime threads;
    auto body = [&]() -> rt::Awaitable<LinkInitialSyncEnd> {
      auto task = rt::spawn(threads.executor(), link_initial_sync(std::move(inputs)));
      if (stopping) {
        const bool entered = co_await testing::eventually([&] { return run.source->entered.load(); });
        EXPECT_TRUE(entered);
        run.stop->send(true);
      }
      auto joined = co_await task.join();
      co_return joined ? *joined : LinkInitialSyncEnd::Sent;
    };
    const LinkInitialSyncEnd end = rt::block_on(threads, body());
    release.set_value();
    EXPECT_EQ(end, stopping ? LinkInitialSyncEnd::Shutdown : LinkInitialSyncEnd::Failed);
    EXPECT_EQ(run.logged(),
              std::vector<std::string>{entry_line(stopping ? "initial-sync-shutdown" : "initial-sync-unavailable")});
    EXPECT_TRUE(run.wire->taken().empty());
  }
}

}  // namespace
}  // namespace korvane::server_link
