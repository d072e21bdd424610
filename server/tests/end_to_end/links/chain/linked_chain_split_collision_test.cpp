// A nickname held on both sides of a split chain: A (127.0.0.1) dials B (127.0.0.2) and B dials C
// (127.0.0.3). B is killed with SIGKILL, twin logs in on A and on C while they cannot see each
// other, and B is restarted: when both links are up again every server must give the same
// answer for twin (one holder, or nobody), and a message from a user on B reaches the holder or
// is refused in words. Several rounds on one chain, since which of B's two initial exchanges
// lands first varies from run to run; the first kill after a fresh start is the one most
// likely to go wrong.

#include <signal.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_split_collision_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kNoticeType = 404;
constexpr int kRounds = 5;
constexpr auto kWait = std::chrono::seconds(60);
// How long the three servers may take to settle on one answer once both links are up again.
constexpr auto kSettle = std::chrono::seconds(20);
const std::string kTwin = "twin";

// What one server answers for twin: online (with whether the answer names a remote user) or not.
struct Seen {
  bool online = false;
  bool remote = false;
  bool operator==(const Seen&) const = default;
};

std::optional<Seen> seen_from(LoopbackFrameConnection& client) {
  if (!client.send(603, kTwin)) return std::nullopt;
  const auto answer = client.next_matching(
      [](const LoopbackFrame& f) {
        return ((f.type == 604 || f.type == 605) && f.payload.starts_with(kTwin + " ")) ||
               (f.type == kNoticeType && f.payload.find(kTwin) != std::string::npos);
      },
      std::chrono::seconds(5));
  if (!answer) return std::nullopt;
  if (answer->type != kWhoisOnlineType) return Seen{};
  return Seen{true, answer->payload.find("\"Remote\"") != std::string::npos};
}

class LinkedChainSplitCollisionTest : public LinkedChainFixture {
 protected:
  std::string logs() const { return all_stderr(); }

  // B gone at once, as a crash leaves it; A and C see their link to it end.
  void kill_b() {
    b.process->signal(SIGKILL);
    ASSERT_TRUE(b.process->finish_within(std::chrono::seconds(30)));
    b.observer.reset();
    for (LinkedServer* side : {&a, &c}) {
      ASSERT_TRUE(linked_notice_heard(*side, "Disconnected from 127.0.0.2.", kWait)) << side->ip << logs();
    }
  }

  // Whether the server's link list (10112) names the far server, one hop behind its
  // neighbour, asked again until it does within the limit. The list names servers by host
  // until their aliases are known, then by alias, so the far server is found by its port.
  static bool listed_until(LinkedServer& server, const LinkedServer& far) {
    const std::string tail = " " + std::to_string(far.port()) + " 1";
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      if (!server.observer->send(10112, "")) return false;
      for (;;) {
        const auto entry =
            server.observer->next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, kWait);
        if (!entry || entry->payload.empty()) break;
        if (entry->payload.ends_with(tail)) return true;
      }
    }
    return false;
  }

  // The server's link list as its operator reads it now, for a failure.
  static std::string link_list(LinkedServer& server) {
    std::string text = server.ip + " lists:";
    if (!server.observer->send(10112, "")) return text;
    for (;;) {
      const auto entry = server.observer->next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, kWait);
      if (!entry || entry->payload.empty()) return text + "\n";
      text += " [" + entry->payload + "]";
    }
  }

  // B back on its data root, done once A and C each list the other behind it again.
  void restart_b() {
    b.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    const auto lists = [this] { return link_list(a) + link_list(b) + link_list(c) + logs(); };
    ASSERT_TRUE(listed_until(a, c)) << lists();
    ASSERT_TRUE(listed_until(c, a)) << lists();
  }

  // The three answers once they agree: every server online naming one holder, or none online.
  // The twins' own connections tell who holds the name: the holder's is open, any other ended.
  struct Settled {
    std::array<Seen, 3> seen;  // A, B, C
    bool on_a = false;         // twin on A still logged in
    bool on_c = false;
  };
  std::optional<Settled> settle(LoopbackFrameConnection& twin_a, LoopbackFrameConnection& twin_c) {
    bool a_ended = false;
    bool c_ended = false;
    std::optional<Settled> last;
    const auto deadline = Clock::now() + kSettle;
    while (Clock::now() < deadline) {
      a_ended = a_ended || twin_a.closed_within(std::chrono::milliseconds(50));
      c_ended = c_ended || twin_c.closed_within(std::chrono::milliseconds(50));
      const auto on_a = seen_from(*a.observer);
      const auto on_b = seen_from(*b.observer);
      const auto on_c = seen_from(*c.observer);
      if (!on_a || !on_b || !on_c) return std::nullopt;
      const Settled now{{*on_a, *on_b, *on_c}, !a_ended, !c_ended};
      // The same agreement twice in a row: a view caught between two steps of the healing
      // does not count.
      if (agreed(now) && last && agreed(*last) && same(now, *last)) return now;
      last = now;
    }
    return last;
  }

  static bool same(const Settled& x, const Settled& y) {
    return x.seen == y.seen && x.on_a == y.on_a && x.on_c == y.on_c;
  }

  static bool agreed(const Settled& s) {
    const Seen none{};
    if (s.seen[0] == none && s.seen[1] == none && s.seen[2] == none) return !s.on_a && !s.on_c;
    // One holder: local where it is logged in, remote on the two other servers.
    if (s.on_a && !s.on_c) {
      return s.seen[0] == Seen{true, false} && s.seen[1] == Seen{true, true} && s.seen[2] == Seen{true, true};
    }
    if (s.on_c && !s.on_a) {
      return s.seen[2] == Seen{true, false} && s.seen[1] == Seen{true, true} && s.seen[0] == Seen{true, true};
    }
    return false;
  }

  static std::string describe(const Settled& s) {
    std::string text;
    const std::array<std::string_view, 3> names{"A", "B", "C"};
    for (std::size_t i = 0; i < 3; ++i) {
      text += std::string(names[i]) + (s.seen[i].online ? (s.seen[i].remote ? " remote" : " local") : " offline") + "; ";
    }
    text += std::string("twin on A ") + (s.on_a ? "logged in" : "ended") + ", on C " + (s.on_c ? "logged in" : "ended");
    return text;
  }
};

TEST_F(LinkedChainSplitCollisionTest, ANameHeldOnBothSidesOfTheSplitEndsWithOneAnswerOnEveryServer) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(kill_b());
    auto twin_a = log_in_to(a, kTwin);
    auto twin_c = log_in_to(c, kTwin);
    ASSERT_FALSE(HasFailure()) << logs();
    ASSERT_NO_FATAL_FAILURE(restart_b());

    const auto settled = settle(*twin_a, *twin_c);
    ASSERT_TRUE(settled) << "a whois went unanswered\n" << logs();
    ASSERT_TRUE(agreed(*settled)) << describe(*settled) << "\n" << logs();

    // A user on B writes to twin: the holder reads it, or B says in words that twin is away.
    auto sender = log_in_to(b, "sender" + std::to_string(round));
    ASSERT_FALSE(HasFailure()) << logs();
    ASSERT_TRUE(sender->send(kPrivateMessageType, kTwin + " hello " + std::to_string(round)));
    const std::string from = "sender" + std::to_string(round) + " hello " + std::to_string(round);
    if (settled->on_a || settled->on_c) {
      LoopbackFrameConnection& holder = settled->on_a ? *twin_a : *twin_c;
      const auto heard = holder.next_matching(
          [&](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload == from; }, kWait);
      EXPECT_TRUE(heard) << describe(*settled) << "\n" << logs();
    } else {
      const auto refused = sender->next_matching(
          [](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.starts_with("user twin"); }, kWait);
      ASSERT_TRUE(refused) << logs();
      EXPECT_EQ(refused->payload, "user twin is not online");
    }

    // The next round starts with twin gone everywhere.
    twin_a.reset();
    twin_c.reset();
    sender.reset();
    for (LinkedServer* side : {&a, &b, &c}) {
      ASSERT_TRUE(whois_not_online_until(*side->observer, kTwin, kWait)) << side->ip << logs();
    }
  }
}

}  // namespace linked_chain_split_collision_end_to_end
}  // namespace korvane::end_to_end
