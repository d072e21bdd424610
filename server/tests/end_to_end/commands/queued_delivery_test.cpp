// Over the real binary, the deliveries other sessions queue for a recipient that reads everything
// and keeps asking the server something of its own meanwhile (its whois every so often): channel
// messages from two members at once, the hot-list notices of many users coming and going at
// once, and the wallops of two operators at once. Each arrives whole, none is lost, and each
// sender's arrive in the order sent: what a sender's thread queues and what the recipient's
// session writes for itself never pass each other. The volume stays within one recipient's
// egress budget, so a recipient whose thread waits for a processor on a loaded machine is not
// cut off for falling behind (that bound has tests of its own).

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace queued_delivery_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kHotlistAdd = 207;
constexpr std::uint16_t kHotlistAck = 301;
constexpr std::uint16_t kSignOn = 209;
constexpr std::uint16_t kSignOff = 210;
constexpr std::uint16_t kWallop = 627;
constexpr std::uint16_t kWhois = 603;

// Threads that end and are joined on every path: a failed assertion cuts their connections first,
// so that a send waiting for the server returns.
struct JoinedThreads {
  std::vector<std::thread> threads;
  std::vector<LoopbackFrameConnection*> connections;
  void join() {
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  ~JoinedThreads() {
    for (auto* connection : connections) connection->shut_down();
    join();
  }
  // Each connection sends `count` frames of `type` from a thread of its own, all at once: the
  // payload `head`, the frame's number from 0, a space and `filler`.
  void send_from_each(std::initializer_list<LoopbackFrameConnection*> senders, std::uint16_t type,
                      const std::string& head, int count, const std::string& filler) {
    for (auto* from : senders) {
      connections.push_back(from);
      threads.emplace_back([from, type, &head, count, &filler] {
        for (int n = 0; n < count; ++n) {
          if (!from->send(type, head + std::to_string(n) + " " + filler)) return;
        }
      });
    }
  }
};

class QueuedDeliveryEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_users_in_english(settings);
          settings.reconnect_cooldown_enabled = false;
          // The members flood on purpose.
          settings.chat_flood_enabled = false;
        },
        [](const db::MainDatabase& database) {
          store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here", .level = 0}});
          store_account(database, "opal", "opass", 2);
          store_account(database, "onyx", "opass", 2);
          store_account(database, "olive", "opass", 2);
        }));
  }

  // Reads `reader`'s frames of `type` until `expected` of them came, asking for the reader's own
  // whois every 50; each payload is "<sender> <n> ..." after `skip` leading words, and each
  // sender's n must count up from 0. The count per sender, or none after a failure.
  std::map<std::string, int> read_in_order(LoopbackFrameConnection& reader, std::string_view own_name,
                                           std::uint16_t type, std::size_t skip, int expected) {
    std::map<std::string, int> next;
    int received = 0;
    int whois_asked = 0;
    while (received < expected) {
      if (received % 50 == 0 && whois_asked <= received / 50) {
        ++whois_asked;
        EXPECT_TRUE(reader.send(kWhois, own_name));
      }
      const auto frame = reader.next(10s);
      EXPECT_TRUE(frame) << "after " << received << " frames: "
                         << (server->wait_for_err("KORVANE_SESSION_CLOSED_ABNORMALLY", 2s), server->err_text());
      if (!frame) return {};
      if (frame->type != type) continue;
      std::string_view rest = frame->payload;
      for (std::size_t word = 0; word < skip; ++word) rest.remove_prefix(std::min(rest.size(), rest.find(' ') + 1));
      const auto space = rest.find(' ');
      const std::string sender(rest.substr(0, space));
      const auto number_end = rest.find(' ', space + 1);
      const std::string number(rest.substr(space + 1, number_end - space - 1));
      EXPECT_EQ(number, std::to_string(next[sender])) << sender << ": " << frame->payload.substr(0, 60);
      if (HasFailure()) return {};
      ++next[sender];
      ++received;
    }
    return next;
  }

  std::unique_ptr<LoopbackFrameConnection> joined(std::string_view name) {
    auto client = log_in(name);
    EXPECT_TRUE(client->send(kJoin, "#lobby"));
    EXPECT_TRUE(client->frames_until(kJoinListEnd, 10s)) << server->err_text();
    return client;
  }
};

TEST_F(QueuedDeliveryEndToEnd, ChannelMessagesFromTwoMembersAtOnceReachAReadingMemberWholeAndInEachSendersOrder) {
  auto amy = joined("amy");
  auto cat = joined("cat");
  auto bob = joined("bob");
  ASSERT_FALSE(HasFailure());
  constexpr int kMessages = 150;
  const std::string filler(300, 'x');
  const std::string channel = "#lobby ";
  JoinedThreads sending;
  sending.send_from_each({amy.get(), cat.get()}, kPublic, channel, kMessages, filler);
  // "#lobby <sender> <n> ...": the channel is the word skipped.
  const auto counts = read_in_order(*bob, "bob", kPublicDelivered, 1, 2 * kMessages);
  sending.join();
  EXPECT_EQ(counts, (std::map<std::string, int>{{"amy", kMessages}, {"cat", kMessages}}));
  stop();
}

TEST_F(QueuedDeliveryEndToEnd, HotListNoticesOfUsersComingAndGoingAtOnceReachTheWatcherInEachUsersOrder) {
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  constexpr int kUsers = 30;
  for (int n = 0; n < kUsers; ++n) {
    const std::string name = "user" + std::to_string(n);
    ASSERT_TRUE(bob->send(kHotlistAdd, name));
    const auto ack = next_of_type(*bob, kHotlistAck);
    ASSERT_TRUE(ack) << server->err_text();
    ASSERT_EQ(ack->payload, name);
  }
  // Every user logs in and leaves again, all at once; bob must see each one's sign-on and then
  // its sign-off.
  constexpr int kRounds = 1;
  JoinedThreads coming;
  for (int n = 0; n < kUsers; ++n) {
    coming.threads.emplace_back([this, n] { log_in("user" + std::to_string(n)).reset(); });
  }
  std::map<std::string, std::vector<std::uint16_t>> seen;
  int received = 0;
  int whois_asked = 0;
  while (received < 2 * kRounds * kUsers) {
    if (received % 20 == 0 && whois_asked <= received / 20) {
      ++whois_asked;
      ASSERT_TRUE(bob->send(kWhois, "bob"));
    }
    const auto frame = bob->next(20s);
    ASSERT_TRUE(frame) << "after " << received << " notices: " << server->err_text();
    if (frame->type != kSignOn && frame->type != kSignOff) continue;
    seen[frame->payload.substr(0, frame->payload.find(' '))].push_back(frame->type);
    ++received;
  }
  coming.join();
  std::vector<std::uint16_t> each;
  for (int round = 0; round < kRounds; ++round) each.insert(each.end(), {kSignOn, kSignOff});
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kUsers));
  for (const auto& [name, types] : seen) EXPECT_EQ(types, each) << name;
  stop();
}

TEST_F(QueuedDeliveryEndToEnd, WallopsOfTwoOperatorsAtOnceReachAReadingOperatorWholeAndInEachSendersOrder) {
  auto opal = log_in("opal", "opass");
  auto onyx = log_in("onyx", "opass");
  auto olive = log_in("olive", "opass");
  ASSERT_FALSE(HasFailure());
  constexpr int kMessages = 100;
  const std::string filler(300, 'w');
  const std::string none;
  JoinedThreads sending;
  sending.send_from_each({opal.get(), onyx.get()}, kWallop, none, kMessages, filler);
  const auto counts = read_in_order(*olive, "olive", kWallop, 0, 2 * kMessages);
  sending.join();
  EXPECT_EQ(counts, (std::map<std::string, int>{{"onyx", kMessages}, {"opal", kMessages}}));
  stop();
}

}  // namespace queued_delivery_end_to_end
}  // namespace korvane::end_to_end
