// Transfer, queue-limit and direct-browse requests relayed from users of linked servers: the
// route, the sender's spelling, server and link session, the client form, and what the local
// user receives once the relay took the request.

#include <gtest/gtest.h>

#include <functional>

#include "commands/linked/user_relay/linked_peer_requests.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "user_relay_support.hpp"

namespace korvane::linked_user_relay {
namespace linked_peer_request_tests {

using namespace testing;
using link_events::LinkEventDisposition;

using Entry = rt::Awaitable<LinkEventDisposition> (*)(const LinkedPeerRequestContext&, const LinkEvent&);

class LinkedPeerRequestTest : public UserRelayTest {
 protected:
  void SetUp() override {
    lifetime->store(60'000);
    routes->fill_lifetime(lifetime);
    const auto write = [this](std::string_view line) { lines.emplace_back(line); };
    context.transfers.registry = registry;
    context.transfers.remote_users = directory;
    context.transfers.routes = routes;
    context.transfers.max_payload = 2048;
    context.transfers.write_line = write;
    auto queue_limits = std::make_shared<queue_limit::QueueLimitRelayContext>();
    queue_limits->registry = registry;
    queue_limits->remote_users = directory;
    queue_limits->routes = routes;
    queue_limits->max_payload = 2048;
    queue_limits->write_line = write;
    context.queue_limits = queue_limits;
    context.direct_browses.registry = registry;
    context.direct_browses.remote_users = directory;
    context.direct_browses.routes = routes;
    context.direct_browses.max_payload = 2048;
    context.direct_browses.write_line = write;
  }

  LinkEventDisposition apply(Entry entry, const LinkEvent& relayed) {
    return rt::block_on(runtime, entry(context, relayed));
  }

  std::shared_ptr<std::atomic<std::uint64_t>> lifetime = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  LinkedPeerRequestContext context;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LinkedPeerRequestTest, ASenderOfTheLinkReachesTheLocalUserAndAnyOtherSenderIsRefusedOrEndsTheLink) {
  (void)online(1, "alice");
  remote("Bob", 1);
  remote("leech", 0);
  remote("stale", 1, kLinkSession + 1);
  remote("elsewhere", 1, kLinkSession, kServer + 1);
  const Entry transfer = apply_linked_transfer_request;
  const Entry queue = apply_linked_queue_limit;
  const Entry browse = apply_linked_direct_browse;
  const struct {
    std::string name;
    Entry entry;
    std::uint16_t type;
    std::string payload;
    LinkEventRoute route;
    LinkEventDisposition disposition;
    Lines received;  // by alice
  } cases[] = {
      {"accept", transfer, 608, "Bob alice \"song.mp3\"", LinkEventRoute::Relayed, LinkEventDisposition::Applied,
       {"204 Bob 67305985 6699 \"song.mp3\" 00000000000000000000000000000000 0"}},
      {"accept on the broadcast route", transfer, 608, "Bob alice \"song.mp3\"", LinkEventRoute::Broadcast,
       LinkEventDisposition::CloseLink, {}},
      {"spelling differs", transfer, 608, "bob alice \"song.mp3\"", LinkEventRoute::Relayed,
       LinkEventDisposition::CloseLink, {}},
      {"sender of another server", transfer, 608, "elsewhere alice \"song.mp3\"", LinkEventRoute::Relayed,
       LinkEventDisposition::CloseLink, {}},
      {"sender of another link session", transfer, 608, "stale alice \"song.mp3\"", LinkEventRoute::Relayed,
       LinkEventDisposition::Rejected, {}},
      {"unknown sender", transfer, 608, "nobody alice \"song.mp3\"", LinkEventRoute::Relayed,
       LinkEventDisposition::Rejected, {}},
      {"accept without a file name", transfer, 608, "Bob alice", LinkEventRoute::Relayed,
       LinkEventDisposition::Rejected, {}},
      {"push with a file name that is not CP932", transfer, 500, "Bob alice \"\x82\"", LinkEventRoute::Relayed,
       LinkEventDisposition::Rejected, {}},
      {"a Leech's request is not read further", transfer, 203, "leech alice \"\x82\"", LinkEventRoute::Relayed,
       LinkEventDisposition::Applied, {}},
      {"queue limit", queue, 619, "Bob alice \"song.mp3\" 3", LinkEventRoute::Relayed, LinkEventDisposition::Applied,
       {"620 Bob \"song.mp3\" 0 3"}},
      {"queue limit on the broadcast route", queue, 619, "Bob alice \"song.mp3\" 3", LinkEventRoute::Broadcast,
       LinkEventDisposition::CloseLink, {}},
      {"direct browse", browse, 640, "Bob alice", LinkEventRoute::Relayed, LinkEventDisposition::Applied, {"640 Bob 67305985 6699"}},
      {"direct browse on the broadcast route", browse, 640, "Bob alice", LinkEventRoute::Broadcast,
       LinkEventDisposition::CloseLink, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.entry, event(c.type, c.payload, c.route)), c.disposition);
    EXPECT_EQ(frames_of(1), c.received);
  }
}

// A request from one link for a user of another link goes nowhere: it is not handed to the
// links (which would write the missing link runtime's line here) and no refusal goes back.
TEST_F(LinkedPeerRequestTest, ARequestForAUserOfAnotherLinkIsNeverPassedOn) {
  remote("Bob", 1);
  remote("farther", 1, kLinkSession + 1, kServer + 1);
  EXPECT_EQ(apply(apply_linked_transfer_request, event(203, "Bob farther \"song.mp3\"")), LinkEventDisposition::Applied);
  EXPECT_EQ(apply(apply_linked_queue_limit, event(619, "Bob farther \"song.mp3\"")), LinkEventDisposition::Applied);
  EXPECT_EQ(apply(apply_linked_direct_browse, event(640, "Bob farther")), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, Lines{});
}

}  // namespace linked_peer_request_tests
}  // namespace korvane::linked_user_relay
