#include "links/services/link_routed_sends.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp932.hpp"
#include "link_services_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkSessionState;
using testing::LinkServicesFixture;
using testing::PeerOptions;
using Frames = std::vector<std::string>;

protocol::WireMessage private_message() { return protocol::WireMessage{205, protocol::Bytes::copy_of("alice hi")}; }

std::string cp932(std::string_view text) { return *encoding::encode_cp932_text(text); }

// Peer "hub" (link id 11, generation 11) with server 21 behind it, over a UTF-8 link; peer
// "old" (12) over a CP932 link; peer "new" (13) whose text encoding is not known yet.
void add_network(LinkServicesFixture& links) {
  links.add_peer("hub", 11);
  links.add_behind("hub", 21);
  links.add_peer("old", 12, PeerOptions{.text_mode = server_link_transport::kLinkTextCp932});
  links.add_peer("new", 13, PeerOptions{.text_mode = server_link_transport::kLinkTextUnknown});
}

TEST(DeliverToRemoteUser, TheFrameTakesTheRouteOfTheUsersServer) {
  struct Case {
    const char* name;
    std::string nickname;
    LinkGeneration generation;
    std::int32_t link_id;
    bool delivered;
    std::string peer;
    Frames frames;
  };
  const std::vector<Case> cases{
      {"the neighbour itself: bare", "bob", 11, 11, true, "hub", {"8100 205 bob alice hi"}},
      {"behind the neighbour: in a relay envelope", "bob", 11, 21, true, "hub", {"8007 21 7 8100 205 bob alice hi"}},
      {"generation 0: the session serving the route now", "bob", 0, 21, true, "hub",
       {"8007 21 7 8100 205 bob alice hi"}},
      {"a CP932 link gets the nickname in CP932", "\xE3\x81\xBC\xE3\x81\xB6", 12, 12, true, "old",
       {"8100 205 " + cp932("\xE3\x81\xBC\xE3\x81\xB6") + " alice hi"}},
      {"a nickname with a space", "bob smith", 11, 11, false, "hub", {}},
      {"a link re-established since", "bob", 99, 21, false, "hub", {}},
      {"a link whose encoding is not known", "bob", 13, 13, false, "new", {}},
      {"a server nobody routes", "bob", 11, 55, false, "hub", {}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links;
    add_network(links);
    EXPECT_EQ(rt::block_on(threads, deliver_to_remote_user(*links.runtime, c.nickname, c.generation, c.link_id,
                                                           private_message())),
              c.delivered);
    EXPECT_EQ(links.drain(c.peer), c.frames);
  }
}

// A user who came with a link's initial state is messaged before the commit has installed the
// route to the user's server: the frame waits in that link's outbox, which the commit sends first.
TEST(DeliverToRemoteUser, ALinkStillFormingHoldsTheFrameForItsCommit) {
  struct Case {
    const char* name;
    LinkSessionState state;
    LinkGeneration generation;
    std::int32_t link_id;
    bool delivered;
    Frames held;
  };
  const std::vector<Case> cases{
      {"behind the peer, awaiting the commit", LinkSessionState::AwaitingCommit, 14, 24, true,
       {"8007 24 7 8100 205 bob alice hi"}},
      {"the peer itself, in its initial sync", LinkSessionState::InitialSync, 14, 14, true,
       {"8100 205 bob alice hi"}},
      {"another generation", LinkSessionState::AwaitingCommit, 15, 24, false, {}},
      {"a link not yet exchanging state", LinkSessionState::Registered, 14, 24, false, {}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links;
    add_network(links);
    links.add_peer("forming", 14, PeerOptions{.state = c.state});
    EXPECT_EQ(rt::block_on(threads, deliver_to_remote_user(*links.runtime, "bob", c.generation, c.link_id,
                                                           private_message())),
              c.delivered);
    EXPECT_EQ(links.held("forming"), c.held);
    EXPECT_EQ(links.drain("forming"), Frames{});
  }
}

TEST(DeliverToRemoteUser, NothingWithoutALinkIdentityOrOnAClosedLink) {
  rt::Runtime threads;
  {
    LinkServicesFixture links(false);
    add_network(links);
    EXPECT_FALSE(rt::block_on(threads, deliver_to_remote_user(*links.runtime, "bob", 11, 11, private_message())));
    EXPECT_EQ(links.drain("hub"), Frames{});
  }
  LinkServicesFixture links;
  links.add_peer("gone", 11, PeerOptions{.closed = true});
  EXPECT_FALSE(rt::block_on(threads, deliver_to_remote_user(*links.runtime, "bob", 11, 11, private_message())));
}

TEST(ServerPings, EachTargetAlongItsRoute) {
  rt::Runtime threads;
  LinkServicesFixture links;
  add_network(links);
  const std::vector<LinkRecipient> targets{{11, 11}, {21, 11}};
  EXPECT_EQ(rt::block_on(threads, ping_linked_servers(*links.runtime, targets, 1234)), LinkSendResult(2));
  EXPECT_EQ(links.drain("hub"), (Frames{"10120 7 1234", "8007 21 7 10120 7 1234"}));

  // One target that cannot be reached fails the whole call; the others are still sent.
  const std::vector<LinkRecipient> partly{{55, 11}, {11, 11}};
  EXPECT_FALSE(rt::block_on(threads, ping_linked_servers(*links.runtime, partly, 1234)));
  EXPECT_EQ(links.drain("hub"), Frames{"10120 7 1234"});

  EXPECT_FALSE(rt::block_on(threads, ping_linked_servers(*links.runtime, targets, 0)));
  EXPECT_EQ(links.drain("hub"), Frames{});
  EXPECT_EQ(rt::block_on(threads, ping_linked_servers(*links.runtime, {}, 1234)), LinkSendResult(0));
}

TEST(ServerPings, APingAllCarriesTheUserAndChannelInEachLinksEncoding) {
  rt::Runtime threads;
  LinkServicesFixture links;
  add_network(links);
  const std::string user = "\xE3\x81\x82lice";
  const std::vector<LinkRecipient> targets{{11, 11}, {12, 12}};
  EXPECT_EQ(rt::block_on(threads, send_ping_all_request(*links.runtime, targets, 99, user, "#ops")),
            LinkSendResult(2));
  EXPECT_EQ(links.drain("hub"), Frames{"10120 7 99 pingall " + user + " #ops"});
  EXPECT_EQ(links.drain("old"), Frames{"10120 7 99 pingall " + cp932(user) + " #ops"});

  EXPECT_FALSE(rt::block_on(threads, send_ping_all_request(*links.runtime, targets, 99, "", "#ops")));
  EXPECT_EQ(links.drain("hub"), Frames{});
}

}  // namespace
}  // namespace korvane::link_services
