#include "guild/service/guild_service.hpp"

#include <gtest/gtest.h>

#include "../guild_test_support.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "../../storage/db/temp_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "links/persistence/guild_peer_rows.hpp"

namespace korvane::guild {
namespace {

using server_link_persistence::GuildPeerTarget;

GuildPeerTarget stored(std::string host, std::string_view key = "0123456789abcdef", std::uint16_t port = 8888,
                       bool enabled = true, bool auto_reconnect = true, std::string abbreviation = "") {
  return GuildPeerTarget{std::move(host), port, std::nullopt, enabled, auto_reconnect, std::move(abbreviation),
                         protocol::SecretBytes(key)};
}

// The stored peers a test serves to the service's loader, replaceable between reloads.
struct FakeStore {
  std::mutex mutex;
  std::vector<GuildPeerTarget> peers;
  std::optional<GuildPeerError> failure;

  GuildPeerLoader loader() {
    return [this](const db::MainDatabase&) -> std::expected<std::vector<GuildPeerTarget>, GuildPeerError> {
      std::lock_guard lock{mutex};
      if (failure) return std::unexpected(*failure);
      return peers;
    };
  }
  void set(std::vector<GuildPeerTarget> next) {
    std::lock_guard lock{mutex};
    peers = std::move(next);
  }
};

class GuildServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<GuildService> make(GuildPeerLoader loader, GuildLocalIdentity identity = {"beta", "Bt"}) {
    GuildServiceInputs inputs{database};
    inputs.identity = std::move(identity);
    inputs.write_line = [this](std::string_view line) {
      std::lock_guard lock{lines_mutex};
      lines.emplace_back(line);
    };
    inputs.load_peers = std::move(loader);
    auto service = new_guild_service(std::move(inputs));
    EXPECT_TRUE(service);
    return service;
  }

  void reload(const std::shared_ptr<GuildService>& service) {
    auto done = rt::block_on(runtime, reload_guild_peers(service));
    ASSERT_TRUE(done) << done.error().message();
  }

  template <class F>
  auto with_entry(GuildService& service, std::string_view key, F read) {
    return with_peer_entry(service, key, std::move(read));
  }

  std::vector<std::string> keys(GuildService& service) {
    return service.peers()
        .with([](const GuildPeerTable& table) {
          std::vector<std::string> out;
          for (const auto& [key, entry] : table.entries) out.push_back(key);
          return out;
        })
        .value();
  }

  // A live connection in the entry whose close requests the returned receiver sees.
  rt::watch::Receiver<std::optional<GuildCloseRequest>> connect(GuildService& service, std::string_view key) {
    auto [sender, receiver] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
    with_entry(service, key, [&](GuildPeerEntry& entry) {
      entry.live = GuildPeerConnection{.close = sender};
      entry.consecutive_failures = 3;
      entry.dialled_before = true;
      entry.last_error = "earlier";
      return 0;
    });
    return receiver;
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

TEST_F(GuildServiceTest, LoadsStoredPeersUnderFoldedKeysAndStartsTheirTasks) {
  FakeStore store;
  store.set({stored("Alpha"), stored("gamma", "fedcba9876543210", 8888, false)});
  auto service = make(store.loader());
  auto started = std::make_shared<std::vector<std::string>>();
  ASSERT_FALSE(service->outbound_start().fill(std::make_shared<const GuildOutboundStart>(
      [started](std::string key, std::shared_ptr<rt::Notify>) { started->push_back(std::move(key)); })));
  rt::block_on(runtime, load_guild_peers(service));
  EXPECT_EQ(keys(*service), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(*started, (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.config.hostname; }), "Alpha");
  // A second reload of the same rows starts nothing more.
  reload(service);
  EXPECT_EQ(started->size(), 2u);
}

TEST_F(GuildServiceTest, AFailedFirstLoadLeavesTheTableEmptyWithOneLine) {
  FakeStore store;
  store.failure = GuildPeerError(GuildPeerErrorKind::InvalidStored);
  auto service = make(store.loader());
  rt::block_on(runtime, load_guild_peers(service));
  EXPECT_TRUE(keys(*service).empty());
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_GUILD_DEGRADED error_id=peers-load error=stored guild peer is invalid"}));
}

TEST_F(GuildServiceTest, ReloadClosesAndResetsLiveConnectionsByWhatChanged) {
  struct Case {
    std::string name;
    GuildPeerTarget next;
    std::optional<std::uint8_t> close_code;
    std::string close_reason;
    bool reset;
  };
  const Case cases[] = {
      {"unchanged", stored("alpha"), std::nullopt, "", false},
      {"disabled", stored("alpha", "0123456789abcdef", 8888, false), 7, "peer-disabled", false},
      {"port", stored("alpha", "0123456789abcdef", 9999), 11, "peer-changed", true},
      {"key", stored("alpha", "another-key-0123"), 11, "peer-changed", true},
      {"auto-reconnect", stored("alpha", "0123456789abcdef", 8888, true, false), std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.set({stored("alpha")});
    auto service = make(store.loader());
    reload(service);
    auto receiver = connect(*service, "alpha");
    store.set({c.next});
    reload(service);
    const auto request = receiver.borrow();
    EXPECT_EQ(request.has_value(), c.close_code.has_value()) << c.name;
    if (request && c.close_code) {
      EXPECT_EQ(request->code, *c.close_code) << c.name;
      EXPECT_EQ(request->reason, c.close_reason) << c.name;
    }
    const auto [failures, dialled, error] = with_entry(*service, "alpha", [](GuildPeerEntry& e) {
      return std::tuple(e.consecutive_failures, e.dialled_before, e.last_error);
    });
    EXPECT_EQ(failures == 0 && !dialled && !error, c.reset) << c.name;
    EXPECT_TRUE(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live.has_value(); })) << c.name;
  }
}

TEST_F(GuildServiceTest, ReloadRemovesADeletedPeerAndClosesItsConnection) {
  FakeStore store;
  store.set({stored("alpha"), stored("beta2")});
  auto service = make(store.loader());
  reload(service);
  auto receiver = connect(*service, "beta2");
  auto woken = with_entry(*service, "beta2", [](GuildPeerEntry& e) { return e.wake; });
  store.set({stored("alpha")});
  reload(service);
  EXPECT_EQ(keys(*service), (std::vector<std::string>{"alpha"}));
  ASSERT_TRUE(receiver.borrow());
  EXPECT_EQ(receiver.borrow()->code, 4);
  EXPECT_EQ(receiver.borrow()->reason, "peer-removed");
  // The wake-up is kept for the removed entry's task, which then finds no entry.
  auto notified = woken->notified();
  notified.enable();
  rt::block_on(runtime, rt::wait(std::move(notified)));
}

// Two reloads at once: the first one's load is held until the second one has had every chance
// to load and apply; the newer stored state must be the running table.
TEST_F(GuildServiceTest, AnOlderLoadFinishingLastDoesNotUndoANewerReload) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> calls{0};
  std::promise<void> first_started;
  std::promise<void> second_started;
  GuildPeerLoader loader = [&](const db::MainDatabase&) -> std::expected<std::vector<GuildPeerTarget>, GuildPeerError> {
    const int call = ++calls;
    if (call == 1) {
      first_started.set_value();
      opened.wait();
      return std::vector<GuildPeerTarget>{stored("alpha"), stored("deleted")};
    }
    if (call == 2) second_started.set_value();
    return std::vector<GuildPeerTarget>{stored("alpha")};
  };
  auto service = make(loader);
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    const rt::IoContextRef where(co_await boost::asio::this_coro::executor);
    auto older = rt::spawn(where, reload_guild_peers(service));
    co_return co_await [&]() -> rt::Awaitable<void> {
      auto job = [&] { first_started.get_future().wait(); };
      co_await rt::run_in_place(job);
      auto newer = rt::spawn(where, reload_guild_peers(service));
      // The newer reload must not load while the older one holds the reload lock.
      auto waited = [&] {
        return second_started.get_future().wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
      };
      EXPECT_FALSE(co_await rt::run_in_place(waited));
      gate.set_value();
      EXPECT_TRUE((co_await older.join()).has_value());
      EXPECT_TRUE((co_await newer.join()).has_value());
    }();
  }());
  EXPECT_EQ(keys(*service), (std::vector<std::string>{"alpha"}));
}

TEST_F(GuildServiceTest, ReservedFragmentsFollowTheIdentityAndThePeers) {
  FakeStore store;
  auto service = make(store.loader(), guild_identity_from_settings("Beta", "(bad)"));
  EXPECT_EQ(read_guild_local_identity(*service).abbreviation, "");
  reload(service);
  EXPECT_TRUE(reserved_name_fragments(*service).empty());  // no peer yet
  store.set({stored("Alpha", "0123456789abcdef", 8888, true, true, "AB"), stored("gamma", "0123456789abcdef", 8888, true, true, "ab"),
             stored("delta", "0123456789abcdef", 8888, true, true, "-")});
  reload(service);
  EXPECT_EQ(reserved_name_fragments(*service), (std::vector<std::string>{"beta", "alpha", "ab", "delta", "gamma"}));
  set_guild_local_identity(*service, guild_identity_from_settings("Beta", "Bt"));
  EXPECT_EQ(reserved_name_fragments(*service), (std::vector<std::string>{"beta", "bt", "alpha", "ab", "delta", "gamma"}));
}

TEST_F(GuildServiceTest, WritesBackTheAnnouncedAbbreviationOrClearsIt) {
  server_link_persistence::GuildPeerRequest peer;
  peer.hostname = "alpha";
  peer.port = 8888;
  peer.key = protocol::SecretBytes("0123456789abcdef");
  ASSERT_TRUE(server_link_persistence::create_guild_peer(database, peer).has_value());
  auto service = make({});
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"AB", "AB"}, {"-", ""}, {"AB", "AB"}, {std::string(17, 'x'), ""}, {"Cd", "Cd"}, {std::nullopt, ""}};
  for (const auto& [announced, kept] : cases) {
    // The host in another case finds the same row.
    rt::block_on(runtime, store_guild_remote_abbreviation(service, "ALPHA", announced));
    EXPECT_EQ(server_link_persistence::list_guild_peers(database).value().at(0).remote_abbreviation, kept);
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(GuildServiceTest, TheStopIsSeenByLaterWaitsAndWhenTheServiceIsGone) {
  auto service = make({});
  auto early = service->subscribe_stop();
  service->raise_stop();
  rt::block_on(runtime, wait_for_guild_stop(service->subscribe_stop()));
  rt::block_on(runtime, wait_for_guild_stop(std::move(early)));
  auto other = make({});
  auto orphan = other->subscribe_stop();
  other.reset();
  rt::block_on(runtime, wait_for_guild_stop(std::move(orphan)));
}

}  // namespace
}  // namespace korvane::guild
