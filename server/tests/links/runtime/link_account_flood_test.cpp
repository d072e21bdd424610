#include "links/runtime/link_account_flood.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_state_fixture.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace {

constexpr std::uint16_t kOwn = 7;

accounts::LinkAccountRecord bob() {
  accounts::LinkAccountRecord account;
  account.username = "bob";
  account.level = 2;
  account.credential = protocol::SecretBytes(std::string_view("c0ffee"));
  account.downloads = 3;
  account.uploads = 4;
  account.last_ipv4 = 0xC0000201;  // 192.0.2.1 as stored: the wire's signed form
  account.last_seen = 1700000000;
  account.state_bits = 1;
  return account;
}

LinkRuntimeParts parts(bool with_identity, std::uint64_t frame_limit = 65535) {
  LinkRuntimeParts p{.max_frame_length = frame_limit};
  if (with_identity) p.identity = LinkIdentity("Korvane Server", "19", "", kOwn, [] { return "hub.example"; });
  return p;
}

// Puts a session into the runtime's state and keeps its writer queue.
struct Peers {
  explicit Peers(LinkRuntime& runtime) : runtime(runtime) {}
  void add(const std::string& name, std::int32_t id, LinkSessionState state, std::uint8_t dialect) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    auto locked = runtime.link_state().try_lock();
    LinkSession session = new_link_session(static_cast<LinkGeneration>(id), std::move(sender));
    session.state = state;
    session.dialect = dialect;
    (*locked)->sessions.insert_or_assign(name, std::move(session));
    (*locked)->topology.server_name_by_link_id[id] = name;
    (*locked)->topology.link_id_by_peer_name[name] = id;
    queues.emplace_back(name, std::move(receiver));
  }
  std::vector<std::string> drained(const std::string& name) {
    std::vector<std::string> frames;
    for (auto& [peer, queue] : queues) {
      if (peer != name) continue;
      while (auto message = queue.try_recv()) {
        frames.push_back(std::to_string(message->frame.type) + " " + message->frame.payload.to_string());
      }
    }
    return frames;
  }
  LinkRuntime& runtime;
  std::vector<std::pair<std::string, LinkOutboundReceiver>> queues;
};

constexpr auto kKorvanePeer = static_cast<std::uint8_t>(server_link_transport::LinkDialect::Korvane);
constexpr auto kSlavaNap = static_cast<std::uint8_t>(server_link_transport::LinkDialect::SlavaNap24);

// The update goes, in an envelope from this server, to every synchronized Korvane peer; peers of
// other dialects and links still exchanging their state get nothing.
TEST(FloodRegisteredAccount, ReachesEverySynchronizedKorvanePeerOnly) {
  rt::Runtime threads;
  LinkRuntime runtime{parts(true)};
  Peers peers(runtime);
  peers.add("[k1]:1", 11, LinkSessionState::Synchronized, kKorvanePeer);
  peers.add("[k2]:1", 12, LinkSessionState::Synchronized, kKorvanePeer);
  peers.add("[s]:1", 13, LinkSessionState::Synchronized, kSlavaNap);
  peers.add("[young]:1", 14, LinkSessionState::InitialSync, kKorvanePeer);

  const auto flooded = rt::block_on(threads, flood_registered_account(runtime, bob()));
  ASSERT_TRUE(flooded);
  EXPECT_EQ(*flooded, 4u);
  const std::vector<std::string> expected{"8003 8020 7 bob c0ffee 2 3 4 3221225985 1700000000 1"};
  EXPECT_EQ(peers.drained("[k1]:1"), expected);
  EXPECT_EQ(peers.drained("[k2]:1"), expected);
  EXPECT_TRUE(peers.drained("[s]:1").empty());
  EXPECT_TRUE(peers.drained("[young]:1").empty());
}

TEST(FloodRegisteredAccount, RefusalsAndAnEmptyNetworkSendNothing) {
  rt::Runtime threads;
  struct Case {
    const char* name;
    bool identity;
    bool peer;
    std::uint64_t frame_limit;
    LinkFloodResult expected;
  };
  const std::vector<Case> cases{
      {"no identity", false, true, 65535, std::unexpected(LinkFloodFailure::NoIdentity)},
      {"no server known", true, false, 65535, 0u},
      {"envelope past the frame limit", true, true, 40, std::unexpected(LinkFloodFailure::TooLong)},
  };
  for (const Case& c : cases) {
    LinkRuntime runtime{parts(c.identity, c.frame_limit)};
    Peers peers(runtime);
    if (c.peer) peers.add("[k]:1", 11, LinkSessionState::Synchronized, kKorvanePeer);
    EXPECT_EQ(rt::block_on(threads, flood_registered_account(runtime, bob())), c.expected) << c.name;
    EXPECT_TRUE(peers.drained("[k]:1").empty()) << c.name;
  }
  // A name without a CP932 form has no link message at all.
  LinkRuntime runtime{parts(true)};
  Peers peers(runtime);
  peers.add("[k]:1", 11, LinkSessionState::Synchronized, kKorvanePeer);
  auto account = bob();
  account.username = "\xF0\x9F\x98\x80";
  EXPECT_EQ(rt::block_on(threads, flood_registered_account(runtime, account)),
            LinkFloodResult(std::unexpected(LinkFloodFailure::Encoding)));
}

}  // namespace
}  // namespace korvane::server_link
