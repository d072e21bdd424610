#include "links/runtime/link_runtime.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {
namespace {

// Tasks that take the runtime's locks in the one order (set-up or guild relay, directory, link
// state, a session's control) on every path at once: all of them finish.
TEST(LinkRuntimeLocks, TheOneOrderNeverDeadlocks) {
  rt::Runtime threads;
  LinkRuntime runtime{LinkRuntimeParts{}};
  {
    auto state = runtime.link_state().try_lock();
    (*state)->sessions.insert_or_assign("[a]:1", new_link_session(1, std::nullopt));
  }
  auto withdrawal = [&runtime]() -> rt::Awaitable<void> {
    auto setup = co_await runtime.setup_lock().lock();
    auto directory = co_await runtime.directory().lock();
    auto state = co_await runtime.link_state().lock();
    auto control = (*state).sessions.at("[a]:1").control;
    auto guard = co_await control->write();
    ++directory->revision;
  };
  auto guild = [&runtime]() -> rt::Awaitable<void> {
    auto relay = co_await runtime.guild_relay_lock().lock();
    auto directory = co_await runtime.directory().lock();
    auto state = co_await runtime.link_state().lock();
  };
  auto send = [&runtime]() -> rt::Awaitable<void> { (void)co_await link_is_busy_locked(runtime, 7); };
  auto body = [&]() -> rt::Awaitable<std::size_t> {
    std::vector<rt::JoinHandle<void>> tasks;
    for (int round = 0; round < 200; ++round) {
      tasks.push_back(rt::spawn(threads.executor(), withdrawal()));
      tasks.push_back(rt::spawn(threads.executor(), guild()));
      tasks.push_back(rt::spawn(threads.executor(), send()));
    }
    std::size_t finished = 0;
    for (auto& task : tasks) finished += (co_await task.join()).has_value() ? 1 : 0;
    co_return finished;
  };
  EXPECT_EQ(rt::block_on(threads, body()), 600u);
  auto directory = runtime.directory().try_lock();
  ASSERT_TRUE(directory);
  EXPECT_EQ((*directory)->revision, 200u);
}

TEST(LinkRuntimeLocks, LockedWrappersReachTheState) {
  rt::Runtime threads;
  LinkRuntime runtime{LinkRuntimeParts{.max_frame_length = 65535}};
  auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
  {
    auto state = runtime.link_state().try_lock();
    LinkSession session = new_link_session(4, sender, LinkClock::now() - std::chrono::hours(1));
    session.state = LinkSessionState::Synchronized;
    session.text_mode = 0;
    (*state)->sessions.insert_or_assign("[a]:1", std::move(session));
    (*state)->topology.server_name_by_link_id[10] = "[a]:1";
    (*state)->topology.link_id_by_peer_name["[a]:1"] = 10;
  }
  EXPECT_EQ(rt::block_on(threads, query_link_session_dialect_locked(runtime, 10, 4)), 0);
  EXPECT_TRUE(rt::block_on(threads, send_frame_on_link_route_locked(runtime, 10, 4, 1, testing::frame(205, "x"))));
  auto broadcast = rt::block_on(threads, prepare_link_broadcast_locked(runtime, 1, testing::frame(205, "y")));
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(broadcast->synchronized_links, (std::map<std::int32_t, LinkGeneration>{{10, 4}}));
  flush_link_outbox(std::move(broadcast->deliveries));
  EXPECT_EQ(receiver.try_recv()->frame.payload.view(), "x");
  EXPECT_EQ(receiver.try_recv()->frame.payload.view(), "205 1 y");
  EXPECT_EQ(runtime.link_state().try_lock().value()->sessions.at("[a]:1").egress->queued_bytes.load(), 8u);
}

// A runtime nobody handed a hook answers through the inert one, and clearing an installed hook
// goes back to it rather than leaving the link sessions a null handle.
TEST(LinkRuntimeSyncHook, InertUntilInstalledAndAfterCleared) {
  LinkRuntime runtime{LinkRuntimeParts{}};
  ASSERT_NE(runtime.sync_hook(), nullptr);
  EXPECT_NE(dynamic_cast<InertLinkSyncHook*>(runtime.sync_hook().get()), nullptr);

  auto installed = std::make_shared<InertLinkSyncHook>();
  runtime.install_sync_hook(installed);
  EXPECT_EQ(runtime.sync_hook(), installed);

  runtime.install_sync_hook(nullptr);
  ASSERT_NE(runtime.sync_hook(), nullptr);
  EXPECT_NE(runtime.sync_hook(), installed);
}

// The placeholders of a runtime built without a hook or a source: the inert hook sets no limits
// and synchronises no accounts; every read of the unavailable source fails with its one id.
TEST(LinkRuntimePlaceholders, NoLimitsAndAnUnavailableSource) {
  LinkRuntime runtime{LinkRuntimeParts{}};
  constexpr auto kNoValue = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(runtime.sync_hook()->link_sync_limits(), (LinkSyncLimits{kNoValue, kNoValue, 0}));

  const auto& source = runtime.sync_source();
  ASSERT_NE(source, nullptr);
  const auto error_of = [](const auto& result) -> std::optional<LinkSyncErrorId> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::pair<const char*, std::optional<LinkSyncErrorId>> reads[] = {
      {"snapshot", error_of(source->build_initial_sync_snapshot())},
      {"online user", error_of(source->read_online_user("alice"))},
      {"registered balance", error_of(source->read_registered_balance("alice", "x"))},
      {"balances", error_of(source->read_point_balances())},
      {"registered notice", error_of(source->read_registered_notice("alice"))},
      {"online names", error_of(source->list_online_names())},
  };
  for (const auto& [read, error] : reads) EXPECT_EQ(error, std::optional<LinkSyncErrorId>("initial-sync-source-unavailable")) << read;
}

}  // namespace
}  // namespace korvane::server_link
