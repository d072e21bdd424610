#include "links/sessions/supervisor/configured_links.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(ReconnectDelay, DoublesAfterQuickFailuresUpToAnHourAndFallsBackToTheInterval) {
  // R = 5 s: quick failures double the delay, an attempt that ended well or lasted R resets it.
  struct Case {
    std::chrono::nanoseconds delay;
    OutboundLinkOutcome outcome;
    std::chrono::nanoseconds elapsed;
    std::chrono::nanoseconds next;
  };
  const Case cases[] = {
      {5s, 2, 1s, 10s},     {10s, 2, 2s, 20s},      {1280s, 2, 1s, 2560s}, {2560s, 2, 1s, 3600s},
      {3600s, 2, 1s, 3600s}, {40s, 1, 1s, 5s},        {40s, 2, 5s, 5s},      {40s, 2, 4999ms, 80s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_reconnect_delay(c.delay, 5s, c.outcome, c.elapsed), c.next)
        << c.delay.count() << " outcome " << int(c.outcome);
  }
}

TEST(ReconnectDelay, JitterSpreadsADelayByATenthEitherWay) {
  struct Case {
    std::chrono::nanoseconds delay;
    std::optional<std::uint16_t> random;
    std::chrono::nanoseconds sleep;
  };
  const Case cases[] = {
      {9ms, 0, 9ms},
      {1000ms, 0, 900ms},
      {1000ms, 200, 1100ms},
      {1000ms, 201, 900ms},
      {1000ms, std::nullopt, 1000ms},
      {3600s, 0, 3240s},
      {3600s, 65535, 3240s + 65535ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jitter_reconnect_delay(c.delay, c.random), c.sleep) << c.delay.count();
  }
}

// The link layer as the tasks see it, recording what they ask.
struct FakeLinks {
  std::mutex mutex;
  std::map<std::string, int> attempts;
  std::map<std::string, std::string> passwords_seen;
  std::vector<std::string> withdrawn;
  std::vector<std::string> forgotten;
  std::map<std::string, OutboundLinkOutcome> outcome;  // default 1
  LinkGeneration next_generation = 0;

  int attempts_of(const std::string& host) {
    std::lock_guard lock{mutex};
    return attempts[host];
  }

  std::shared_ptr<const ConfiguredLinkOperations> operations() {
    auto ops = std::make_shared<ConfiguredLinkOperations>();
    ops->claim_configured_name = [](ConfiguredTarget) -> rt::Awaitable<void> { co_return; };
    ops->may_dial_link_name = [](ConfiguredTarget) -> rt::Awaitable<bool> { co_return true; };
    ops->link_password = [](const LinkedServerConfiguration& configuration) -> std::optional<protocol::SecretBytes> {
      if (configuration.target.hostname == "nopassword.example") return std::nullopt;
      return protocol::SecretBytes("secret");
    };
    ops->claim_outbound_attempt = [this](ConfiguredTarget) -> rt::Awaitable<std::optional<LinkGeneration>> {
      std::lock_guard lock{mutex};
      co_return ++next_generation;
    };
    ops->connect_outbound_link = [this](OutboundLinkAttempt attempt) -> rt::Awaitable<OutboundLinkOutcome> {
      std::lock_guard lock{mutex};
      const auto& host = attempt.configuration.target.hostname;
      ++attempts[host];
      passwords_seen[host] = attempt.configuration.password.expose().to_string();
      const auto found = outcome.find(host);
      co_return found == outcome.end() ? OutboundLinkOutcome{1} : found->second;
    };
    ops->withdraw_linked_server = [this](ConfiguredTarget target, std::string) -> rt::Awaitable<void> {
      std::lock_guard lock{mutex};
      withdrawn.push_back(target.hostname);
      co_return;
    };
    ops->forget_unused_link_name = [this](ConfiguredTarget target) -> rt::Awaitable<std::uint8_t> {
      std::lock_guard lock{mutex};
      forgotten.push_back(target.endpoint);
      co_return 0;
    };
    return ops;
  }
};

LinkedServerConfiguration configured(std::string host, bool auto_reconnect, std::string password = "one",
                                     std::chrono::seconds interval = 3600s) {
  LinkedServerConfiguration configuration;
  configuration.target.hostname = host;
  configuration.target.endpoint = "[" + host + "]:8888";
  configuration.target.port = 8888;
  configuration.target.auto_reconnect = auto_reconnect;
  configuration.target.reconnect_delay = interval;
  configuration.password = protocol::SecretBytes(password);
  configuration.remote_password = protocol::SecretBytes("remote");
  return configuration;
}

// Lists built outside the coroutines (their braced lists do not compile inside them here).
template <class... C>
std::vector<LinkedServerConfiguration> configs(C... each) {
  std::vector<LinkedServerConfiguration> list;
  (list.push_back(std::move(each)), ...);
  return list;
}
template <class... T>
std::vector<std::string> names(T... each) {
  std::vector<std::string> list;
  (list.emplace_back(each), ...);
  return list;
}

struct Supervision {
  explicit Supervision(rt::Runtime& threads) : threads(threads) {}

  LinkedServerDirectoryParts parts() {
    return LinkedServerDirectoryParts{
        .load = [this]() -> std::optional<std::vector<LinkedServerConfiguration>> {
          std::lock_guard lock{mutex};
          return stored;
        },
        .redial = LinkRedialContext{links.operations(), AdvertisedEndpoint{"self.example", 8888},
                                    std::make_shared<std::atomic<std::uint64_t>>(5000)},
        .where = threads,
        .log = [this](std::string_view line) {
          std::lock_guard lock{mutex};
          lines.emplace_back(line);
        },
    };
  }

  rt::Runtime& threads;
  FakeLinks links;
  std::mutex mutex;
  std::optional<std::vector<LinkedServerConfiguration>> stored;
  std::vector<std::string> lines;
};

TEST(ConfiguredLinks, TheReconcilePassWithdrawsTellsAndStartsAndLeavesUnchangedLinksAlone) {
  rt::Runtime threads;
  Supervision s{threads};
  auto body = [&]() -> rt::Awaitable<void> {
    auto directory = co_await new_linked_server_directory(
        s.parts(), configs(configured("changed.example", true), configured("gone.example", true),
                           configured("kept.example", true)));
    EXPECT_TRUE(co_await eventually([&] {
      return s.links.attempts_of("changed.example") == 1 && s.links.attempts_of("gone.example") == 1 &&
             s.links.attempts_of("kept.example") == 1;
    }));
    s.stored = configs(configured("changed.example", true, "two"), configured("kept.example", true),
                       configured("new.example", true));
    EXPECT_TRUE(co_await link_settings_applier(directory)());
    EXPECT_TRUE(co_await eventually([&] {
      return s.links.attempts_of("changed.example") == 2 && s.links.attempts_of("new.example") == 1;
    }));
    EXPECT_EQ(s.links.attempts_of("kept.example"), 1) << "an unchanged link is not told";
    EXPECT_EQ(s.links.attempts_of("gone.example"), 1);
    {
      std::lock_guard lock{s.links.mutex};
      EXPECT_EQ(s.links.withdrawn, names("gone.example"));
      EXPECT_EQ(s.links.forgotten, names("[gone.example]:8888"));
      EXPECT_EQ(s.links.passwords_seen["changed.example"], "two");
    }
    {
      auto table = co_await directory->table().lock();
      std::vector<std::string> hosts;
      for (const auto& [host, entry] : **table) hosts.push_back(host);
      EXPECT_EQ(hosts, names("changed.example", "kept.example", "new.example"));
    }
    co_await stop_configured_links(*directory);
    EXPECT_FALSE(co_await server_links_supervisor(directory)) << "nothing is applied once the links stop";
  };
  rt::block_on(threads, body());
}

TEST(ConfiguredLinks, AFailedLoadChangesNothing) {
  rt::Runtime threads;
  Supervision s{threads};
  auto body = [&]() -> rt::Awaitable<void> {
    auto directory = co_await new_linked_server_directory(s.parts(), configs(configured("kept.example", false)));
    s.stored.reset();
    EXPECT_FALSE(co_await server_links_supervisor(directory));
    EXPECT_EQ(s.lines, names(kLinkedServerSettingsUnavailable));
    {
      auto table = co_await directory->table().lock();
      EXPECT_EQ((*table)->size(), 1u);
    }
    EXPECT_TRUE(s.links.withdrawn.empty());
    co_await stop_configured_links(*directory);
  };
  rt::block_on(threads, body());
}

TEST(ConfiguredLinks, ALinkTaskIdlesWithoutAutoReconnectAndEndsWhenToldToStop) {
  rt::Runtime threads;
  Supervision s{threads};
  auto body = [&]() -> rt::Awaitable<void> {
    auto directory = co_await new_linked_server_directory(
        s.parts(), configs(configured("idle.example", false), configured("nopassword.example", true)));
    // Turning auto-reconnect on starts an attempt at once.
    s.stored = configs(configured("idle.example", true), configured("nopassword.example", true));
    EXPECT_TRUE(co_await server_links_supervisor(directory));
    EXPECT_TRUE(co_await eventually([&] { return s.links.attempts_of("idle.example") == 1; }));
    EXPECT_EQ(s.links.attempts_of("nopassword.example"), 0) << "no password, no attempt";
    co_await stop_configured_links(*directory);
  };
  rt::block_on(threads, body());
}

TEST(ConfiguredLinks, AnAttemptThatSaysStopEndsItsTask) {
  rt::Runtime threads;
  Supervision s{threads};
  s.links.outcome["final.example"] = 0;
  auto body = [&]() -> rt::Awaitable<void> {
    auto directory = co_await new_linked_server_directory(s.parts(), configs(configured("final.example", true, "one", 1s)));
    auto table = co_await directory->table().lock();
    auto& entry = (**table).at("final.example");
    auto ended = co_await rt::timeout(10s, entry.task.join());
    EXPECT_TRUE(ended.has_value()) << "the task ended on its own";
    EXPECT_EQ(s.links.attempts_of("final.example"), 1);
  };
  rt::block_on(threads, body());
}

}  // namespace
}  // namespace korvane::server_link
