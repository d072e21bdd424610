#include "app/runtime/ordered_shutdown.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "fake_handle.hpp"
#include "links/sessions/supervisor/configured_links.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::fake_handle;

// What the shutdown did, in order: the steps the fakes saw and the lines it wrote.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock{mutex};
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock{mutex};
    return entries;
  }
};

class OrderedShutdownTest : public ::testing::Test {
 protected:
  OrderedShutdownTest() {
    ::umask(077);
    std::filesystem::create_directories(dir_);
    service_.emplace(SessionRuntimeContext{});
    service_->link_state = std::make_shared<rt::AsyncMutex<ServerLinkState>>();
    service_->auxiliary_slot = std::make_shared<AuxiliaryListenerSlot>();
    options_.write_line = [journal = journal_](std::string_view line) { journal->add("line " + std::string(line)); };
  }
  ~OrderedShutdownTest() override {
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A shutdown that hangs fails the test instead of stalling the run.
  std::optional<std::string> shut_down() {
    auto outcome = rt::block_on(runtime_, rt::timeout(20s, shutdown_server_runtime(*service_, options_)));
    if (!outcome) {
      ADD_FAILURE() << "the shutdown did not end";
      return "hung";
    }
    return *outcome;
  }

  // A link task as the link layer runs it: it waits for its stop watch and then withdraws
  // itself from the link table, which takes the link-state lock.
  static rt::Awaitable<void> withdrawing_link(rt::watch::Receiver<bool> stop,
                                              std::shared_ptr<rt::AsyncMutex<ServerLinkState>> state,
                                              std::shared_ptr<std::atomic<bool>> withdrawn) {
    while (!stop.borrow()) {
      auto changed = co_await stop.changed();
      if (!changed) break;
    }
    auto guard = co_await state->lock();
    withdrawn->store(true);
  }

  // A task that only ends when aborted; `ended` tells that it was.
  static rt::Awaitable<void> stubborn(std::shared_ptr<std::atomic<int>> ended) {
    struct Count {
      std::shared_ptr<std::atomic<int>> ended;
      ~Count() { ++*ended; }
    } count{std::move(ended)};
    co_await rt::sleep(1h);
  }

  void add_link(LinkConnectionState state, rt::Awaitable<void> body, rt::watch::Sender<bool> stop) {
    auto guard = rt::block_on(runtime_, service_->link_state->lock());
    guard->links.emplace_back(LinkEntry{state, std::move(stop), rt::spawn(runtime_, std::move(body))});
  }

  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("korvane-shutdown-" + std::to_string(::getpid()));
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  ShutdownOptions options_;
  std::optional<OpenNapService> service_;
};

TEST_F(OrderedShutdownTest, AConnectedLinkThatWithdrawsUnderTheLinkLockEndsWithoutWaitingOutItsLimit) {
  // No limit at all: were the shutdown to wait under the lock, this would never end.
  rt::block_on(runtime_, [](std::shared_ptr<rt::AsyncMutex<ServerLinkState>> state) -> rt::Awaitable<void> {
    (co_await state->lock())->shutdown_limit_ms = std::numeric_limits<std::uint64_t>::max();
  }(service_->link_state));
  auto withdrawn = std::make_shared<std::atomic<bool>>(false);
  auto [stop, stop_seen] = rt::watch::channel<bool>(false);
  add_link(LinkConnectionState::Connected, withdrawing_link(std::move(stop_seen), service_->link_state, withdrawn),
           std::move(stop));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(shut_down(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(withdrawn->load());
  auto guard = rt::block_on(runtime_, service_->link_state->lock());
  EXPECT_TRUE(guard->shutting_down);
  ASSERT_EQ(guard->links.size(), 1u);
  EXPECT_FALSE(guard->links[0].has_value());
}

TEST_F(OrderedShutdownTest, LinksThatOutliveTheirLimitAreAbortedAndUnconnectedOnesAreNotAwaited) {
  rt::block_on(runtime_, [](std::shared_ptr<rt::AsyncMutex<ServerLinkState>> state) -> rt::Awaitable<void> {
    (co_await state->lock())->shutdown_limit_ms = 50;
  }(service_->link_state));
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto [stop, stop_seen] = rt::watch::channel<bool>(false);
  add_link(LinkConnectionState::Connected, stubborn(ended), std::move(stop));
  auto [idle_stop, idle_seen] = rt::watch::channel<bool>(false);
  add_link(LinkConnectionState::Connecting, stubborn(ended), std::move(idle_stop));

  EXPECT_EQ(shut_down(), std::nullopt);
  EXPECT_TRUE(stop_seen.borrow());      // told to stop first
  EXPECT_FALSE(idle_seen.borrow());     // dropped without a word
  EXPECT_EQ(ended->load(), 1);          // only the connected one was aborted and awaited
}

TEST_F(OrderedShutdownTest, ConfiguredLinksShareOneDeadline) {
  constexpr auto kLimit = 500ms;
  options_.configured_links_limit = kLimit;
  service_->linked_servers = std::make_shared<server_link::LinkedServerDirectory>(
      server_link::LinkedServerDirectoryParts{.where = rt::IoContextRef(runtime_.context().get_executor())});
  auto ended = std::make_shared<std::atomic<int>>(0);
  std::vector<rt::watch::Receiver<bool>> stops;
  {
    auto table = rt::block_on(runtime_, service_->linked_servers->table().lock());
    for (const char* host : {"a.example", "b.example"}) {
      auto [settings, settings_seen] = rt::watch::channel<server_link::LinkedServerConfiguration>({});
      auto [stop, seen] = rt::watch::channel<bool>(false);
      stops.push_back(std::move(seen));
      (*table)->emplace(host, server_link::LinkedServerEntry{std::move(settings), std::move(stop),
                                                             rt::spawn(runtime_, stubborn(ended))});
    }
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(shut_down(), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(ended->load(), 2);
  for (const auto& stop : stops) EXPECT_TRUE(stop.borrow());
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, 2 * kLimit);  // one deadline for both, not one limit each
  EXPECT_FALSE(rt::block_on(runtime_, service_->linked_servers->table().lock())->has_value());
}

TEST_F(OrderedShutdownTest, StepsRunInOrderAndEachFailureWritesItsLine) {
  service_->share_runtime = fake_handle<shares::ShareRuntime>();
  service_->link_notice = fake_handle<server_link::LinkNoticeSender>();
  service_->session_registry = fake_handle<session_registry::SessionRegistry>();
  service_->operation_store = fake_handle<operation_log::OperationStoreHandle>();
  // A writer that never acknowledges: the flush waits the login timeout and gives up.
  auto [log_sender, log_receiver] = rt::mpsc::bounded<channel_log::ChannelLogMessage>(4);
  service_->channel_log.sender = std::move(log_sender);
  service_->login_timeout = {0, 50'000'000};
  auto [aux_stop, aux_seen] = rt::watch::channel<bool>(false);
  service_->auxiliary_stop = std::move(aux_stop);
  *rt::block_on(runtime_, service_->auxiliary_slot->lock()) =
      rt::spawn(runtime_, []() -> rt::Awaitable<void> {
        throw std::runtime_error("listener gone");
        co_return;
      }());

  auto journal = journal_;
  ShutdownBindings& bind = options_.bindings;
  bind.begin_share_shutdown = [journal](auto) -> rt::Awaitable<void> {
    journal->add("begin-share-shutdown");
    co_return;
  };
  bind.notify_linked_servers = [journal](auto) -> rt::Awaitable<std::optional<std::string>> {
    journal->add("link-notice");
    co_return "PayloadTooLarge";
  };
  bind.shutdown_session_registry = [journal](auto) -> std::optional<std::string> {
    journal->add("registry");
    return "session transfer counters could not be persisted";
  };
  bind.stop_share_writer = [journal](auto) -> rt::Awaitable<std::optional<std::string>> {
    journal->add("share-writer");
    co_return "share-storage-io";
  };
  bind.share_store_closer = [journal](auto) -> rt::Awaitable<std::function<void()>> {
    co_return [journal] { journal->add("share-store-close"); };
  };
  bind.close_operation_store = [journal](auto) { throw std::runtime_error("writer panicked"); };
  bind.release_share_temp_root = [journal](auto) -> rt::Awaitable<std::optional<std::uint64_t>> {
    journal->add("temp-root");
    co_return 1;
  };

  EXPECT_EQ(shut_down(), "session transfer counters could not be persisted");
  EXPECT_TRUE(aux_seen.borrow());
  EXPECT_EQ(journal_->taken(), (std::vector<std::string>{
                                   "begin-share-shutdown",
                                   "link-notice",
                                   "line KORVANE_SHUTDOWN_DEGRADED link-notify error=PayloadTooLarge",
                                   "registry",
                                   "line KORVANE_SHUTDOWN_DEGRADED transfer-totals-save error=session transfer "
                                   "counters could not be persisted",
                                   "line KORVANE_SHUTDOWN_DEGRADED auxiliary-listener-join error=task panicked: "
                                   "listener gone",
                                   "share-writer",
                                   "line KORVANE_SHARE_RUNTIME_WORKER_FAILED error_id=share-storage-io",
                                   "share-store-close",
                                   "line KORVANE_SHUTDOWN_DEGRADED operation-store-close error=task panicked: "
                                   "writer panicked",
                                   "temp-root",
                                   "line KORVANE_SHARE_TEMP_CLEANUP_WARNING warning_count=1",
                                   "line KORVANE_SHUTDOWN_DEGRADED channel-log-flush timed-out",
                               }));
}

TEST_F(OrderedShutdownTest, APanickedRegistryTaskIsReportedTwiceAndBecomesTheResult) {
  service_->session_registry = fake_handle<session_registry::SessionRegistry>();
  options_.bindings.shutdown_session_registry = [](auto) -> std::optional<std::string> {
    throw std::runtime_error("join failed");
  };
  EXPECT_EQ(shut_down(), std::string(kTransferTotalsNotPersisted));
  EXPECT_EQ(journal_->taken(),
            (std::vector<std::string>{
                "line KORVANE_SHUTDOWN_DEGRADED cleanup-worker-join error=task panicked: join failed",
                "line KORVANE_SHUTDOWN_DEGRADED transfer-totals-save error=session transfer counters could not "
                "be persisted",
            }));
}

TEST_F(OrderedShutdownTest, AServiceWithEveryLateMemberAbsentStopsSilently) {
  EXPECT_EQ(shut_down(), std::nullopt);
  EXPECT_EQ(journal_->taken(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
