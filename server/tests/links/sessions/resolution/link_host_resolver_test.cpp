#include "links/sessions/resolution/link_host_resolver.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_session_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

using testing::eventually;
using host_resolution::AddressList;
using namespace std::chrono_literals;

bans::IpAddress ip(std::string_view text) { return *bans::parse_ip_address(text); }

// A system resolver whose answers wait until the test opens the gate.
class GatedResolver final : public host_resolution::HostResolver {
 public:
  explicit GatedResolver(std::optional<AddressList> answer) : answer_(std::move(answer)) {}

  rt::Awaitable<std::optional<AddressList>> resolve(std::string host) override {
    hosts.push_back(host);
    ++calls;
    auto gate = gate_open_;
    if (!opened) (void)co_await gate.changed();
    co_return answer_;
  }
  void open() {
    opened = true;
    gate_.send();
  }

  std::atomic<int> calls{0};
  std::atomic<bool> opened{false};
  std::vector<std::string> hosts;

 private:
  std::optional<AddressList> answer_;
  rt::watch::Sender<void> gate_ = rt::watch::channel().first;
  rt::watch::Receiver<void> gate_open_ = gate_.subscribe();
};

struct FakeClock {
  std::shared_ptr<std::atomic<LinkResolveClock::rep>> ticks = std::make_shared<std::atomic<LinkResolveClock::rep>>(0);
  std::function<LinkResolveClock::time_point()> source() const {
    return [ticks = ticks] { return LinkResolveClock::time_point(LinkResolveClock::duration(ticks->load())); };
  }
  void advance(std::chrono::nanoseconds by) { *ticks += std::chrono::duration_cast<LinkResolveClock::duration>(by).count(); }
};

const AddressList kPeer{ip("192.0.2.7"), ip("2001:db8::1")};

TEST(LinkHostResolver, AdmissionsForOneHostShareOneLookup) {
  auto system = std::make_shared<GatedResolver>(kPeer);
  LinkHostResolver resolver{system};
  auto body = [&]() -> rt::Awaitable<std::vector<AddressList>> {
    const auto here = co_await rt::current_executor;
    std::vector<rt::JoinHandle<AddressList>> admissions;
    for (const char* host : {"peer.example", "Peer.Example", "PEER.example"}) {
      admissions.push_back(rt::spawn(here, resolver.resolve_host_addresses(host, 10s)));
    }
    EXPECT_TRUE(co_await eventually([&] { return system->calls.load() == 1; }));
    system->open();
    std::vector<AddressList> answers;
    for (auto& admission : admissions) answers.push_back((co_await admission.join()).value_or(AddressList{}));
    co_return answers;
  };
  rt::Runtime threads;
  const auto answers = rt::block_on(threads, body());
  EXPECT_EQ(answers, std::vector<AddressList>(3, kPeer));
  EXPECT_EQ(system->calls.load(), 1);
}

TEST(LinkHostResolver, AnAnswerIsReusedForTheHandshakeTimeoutOnly) {
  auto system = std::make_shared<GatedResolver>(kPeer);
  system->open();
  FakeClock clock;
  LinkHostResolver resolver{system, kLinkResolvedHostLimit, clock.source()};
  rt::Runtime threads;
  EXPECT_EQ(rt::block_on(threads, resolver.resolve_host_addresses("peer.example", 5s)), kPeer);
  clock.advance(4s);
  EXPECT_EQ(rt::block_on(threads, resolver.resolve_host_addresses("peer.example", 5s)), kPeer);
  EXPECT_EQ(system->calls.load(), 1);
  clock.advance(2s);
  EXPECT_EQ(rt::block_on(threads, resolver.resolve_host_addresses("peer.example", 5s)), kPeer);
  EXPECT_EQ(system->calls.load(), 2);
}

TEST(LinkHostResolver, ALateAnswerLeavesTheAdmissionWithNothingAndServesTheNextOne) {
  auto system = std::make_shared<GatedResolver>(kPeer);
  LinkHostResolver resolver{system};
  rt::Runtime threads;
  EXPECT_EQ(rt::block_on(threads, resolver.resolve_host_addresses("slow.example", 30ms)), AddressList{});
  system->open();
  auto next = [&]() -> rt::Awaitable<AddressList> {
    co_return co_await resolver.resolve_host_addresses("slow.example", 10s);
  };
  EXPECT_EQ(rt::block_on(threads, next()), kPeer);
  EXPECT_EQ(system->calls.load(), 1) << "the lookup ran on to its end and was not started again";
}

TEST(LinkHostResolver, FailedOrRefusedLookupsGiveAnEmptyList) {
  rt::Runtime threads;
  auto failing = std::make_shared<GatedResolver>(std::nullopt);
  failing->open();
  LinkHostResolver resolver{failing};
  EXPECT_EQ(rt::block_on(threads, resolver.resolve_host_addresses("nowhere.invalid", 5s)), AddressList{});

  // Past the host limit nothing more is looked up.
  auto system = std::make_shared<GatedResolver>(kPeer);
  system->open();
  LinkHostResolver bounded{system, 1};
  EXPECT_EQ(rt::block_on(threads, bounded.resolve_host_addresses("one.example", 5s)), kPeer);
  EXPECT_EQ(rt::block_on(threads, bounded.resolve_host_addresses("two.example", 5s)), AddressList{});
  EXPECT_EQ(system->hosts, std::vector<std::string>{"one.example"});
}

TEST(LinkHostResolver, ThePlainInterfaceSharesTheLookupsWithTheLimitAsItIsNow) {
  auto system = std::make_shared<GatedResolver>(kPeer);
  auto shared = std::make_shared<LinkHostResolver>(system);
  auto limit = std::make_shared<std::atomic<std::int64_t>>(30);
  const auto plain = bounded_link_host_resolver(shared, [limit] { return std::chrono::milliseconds(limit->load()); });
  rt::Runtime threads;
  EXPECT_EQ(rt::block_on(threads, plain->resolve("peer.example")), AddressList{}) << "late: an empty list";
  system->open();
  limit->store(10000);
  EXPECT_EQ(rt::block_on(threads, plain->resolve("peer.example")), kPeer);
  EXPECT_EQ(rt::block_on(threads, shared->resolve_host_addresses("PEER.example", 10s)), kPeer);
  EXPECT_EQ(system->calls.load(), 1);
}

TEST(PeerAddressMatches, ComparesFamiliesAsTheAcceptingSideSeesThem) {
  struct Case {
    const char* peer;
    AddressList addresses;
    bool matches;
  };
  const Case cases[] = {
      {"192.0.2.7", {}, false},
      {"192.0.2.7", {ip("192.0.2.7")}, true},
      {"192.0.2.7", {ip("::ffff:192.0.2.7")}, true},
      {"192.0.2.7", {ip("192.0.2.8"), ip("::ffff:192.0.2.8")}, false},
      {"2001:db8::1", {ip("::ffff:192.0.2.7")}, false},
      {"2001:db8::1", {ip("192.0.2.7"), ip("2001:db8::1")}, true},
      {"::ffff:192.0.2.7", {ip("::ffff:192.0.2.7"), ip("192.0.2.7")}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_address_matches(c.addresses, ip(c.peer)), c.matches) << c.peer;
  }
}

}  // namespace
}  // namespace korvane::server_link
