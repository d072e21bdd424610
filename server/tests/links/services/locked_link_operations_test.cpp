#include "links/services/locked_link_operations.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_services_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkSessionState;
using testing::LinkServicesFixture;
using testing::PeerOptions;
using Frames = std::vector<std::string>;

LinkFrame frame(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

TEST(LockedLinkOperations, ARouteSendGoesBareToTheNeighbourAndWrappedBehindIt) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("hub", 11);
  links.add_behind("hub", 21);
  links.add_peer("young", 12, PeerOptions{.state = LinkSessionState::InitialSync});
  struct Case {
    const char* name;
    std::int32_t link_id;
    LinkGeneration generation;
    RouteSendResult expected;
    std::string peer;
    Frames frames;
  };
  const std::vector<Case> cases{
      {"neighbour", 11, 11, RouteSendResult::Queued, "hub", {"10120 7 5"}},
      {"behind it", 21, 11, RouteSendResult::Queued, "hub", {"8007 21 7 10120 7 5"}},
      {"another generation", 21, 3, RouteSendResult::NotQueued, "hub", {}},
      {"not synchronized", 12, 12, RouteSendResult::NotQueued, "young", {}},
      {"no route", 99, 11, RouteSendResult::NotQueued, "hub", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rt::block_on(threads, send_frame_on_link_route_locked(*links.runtime, c.link_id, c.generation,
                                                                     frame(10120, "7 5"))),
              c.expected);
    EXPECT_EQ(links.drain(c.peer), c.frames);
  }
  LinkServicesFixture unidentified(false);
  unidentified.add_peer("hub", 11);
  EXPECT_EQ(rt::block_on(threads, send_frame_on_link_route_locked(*unidentified.runtime, 11, 11, frame(10120, "7 5"))),
            RouteSendResult::NotQueued);
  EXPECT_EQ(unidentified.drain("hub"), Frames{});
}

TEST(LockedLinkOperations, DialectQueries) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("hub", 11, PeerOptions{.dialect = LinkDialect::FaceNap});
  links.add_peer("old", 12, PeerOptions{.text_mode = server_link_transport::kLinkTextCp932});
  EXPECT_EQ(rt::block_on(threads, query_link_session_link_dialect_locked(*links.runtime, 11)),
            static_cast<std::uint8_t>(LinkDialect::FaceNap));
  EXPECT_EQ(rt::block_on(threads, query_link_session_link_dialect_locked(*links.runtime, 40)), kNoSuchLinkSession);
  EXPECT_EQ(rt::block_on(threads, query_link_session_text_dialect_locked(*links.runtime, 11, 11)), 1);
  EXPECT_EQ(rt::block_on(threads, query_link_session_text_dialect_locked(*links.runtime, 12, 12)), 0);
  EXPECT_EQ(rt::block_on(threads, query_link_session_text_dialect_locked(*links.runtime, 12, 40)), 2);
}

TEST(LockedLinkOperations, FindsTheOneRouteOfAServerByNameAndPort) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("hub", 11);
  links.add_behind("hub", 21);
  links.add_behind("hub", 22);
  {
    auto directory = links.runtime->directory().try_lock();
    (*directory)->direct_servers["hub"].announcement = {.host = "hub.example", .link_id = 11, .port = 8888};
    (*directory)->direct_servers["hub"].generation = 11;
    auto& behind = (*directory)->servers_via["hub"];
    behind.push_back({.host = "alpha", .link_id = 21, .port = 8888});
    behind.push_back({.host = "twin", .link_id = 22, .port = 7777});
    behind.push_back({.host = "twin", .link_id = 23, .port = 7777});  // known, but routed nowhere
  }
  struct Case {
    const char* address;
    RouteLookup expected;
  };
  const std::vector<Case> cases{
      {"Alpha:8888", {RouteLookupKind::Found, {21, 11}}},
      {"alpha", {RouteLookupKind::Found, {21, 11}}},
      {"alpha:7777", {RouteLookupKind::None, {}}},
      {"HUB.example:8888", {RouteLookupKind::Found, {11, 11}}},
      {"twin:7777", {RouteLookupKind::Found, {22, 11}}},
      {"alpha:port", {RouteLookupKind::None, {}}},
      {"[2001:db8::1]:8888", {RouteLookupKind::None, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(rt::block_on(threads, find_link_route_by_server_locked(*links.runtime, c.address)), c.expected);
  }
  links.add_behind("hub", 23);
  EXPECT_EQ(rt::block_on(threads, find_link_route_by_server_locked(*links.runtime, "twin:7777")).kind,
            RouteLookupKind::Ambiguous);
}

TEST(LockedLinkOperations, ARelayRoutesToOneServerAndFloodsToSeveral) {
  struct Case {
    const char* name;
    std::vector<LinkRecipient> recipients;
    bool flood;
    LinkRelayResult expected;
    Frames hub;
    Frames other;
  };
  const std::vector<Case> cases{
      {"one server behind a link", {{21, 11}, {21, 0}}, false, LinkRelayHandled{}, {"8007 21 7 404 alice hi"}, {}},
      {"servers behind two links", {{21, 11}, {12, 12}}, false, LinkRelayHandled{}, {"8003 404 7 alice hi"},
       {"8003 404 7 alice hi"}},
      {"flood", {}, true, LinkRelayHandled{}, {"8003 404 7 alice hi"}, {"8003 404 7 alice hi"}},
      {"nobody", {}, false, LinkRelayHandled{}, {}, {}},
      {"one server no longer reached", {{55, 11}}, false, LinkRelayHandled{.routed_send_failed = true}, {}, {}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links;
    links.add_peer("hub", 11);
    links.add_behind("hub", 21);
    links.add_peer("other", 12);
    EXPECT_EQ(rt::block_on(threads, relay_message_to_linked_servers(*links.runtime, 404, "alice", "hi",
                                                                     c.recipients, c.flood)),
              c.expected);
    EXPECT_EQ(links.drain("hub"), c.hub);
    EXPECT_EQ(links.drain("other"), c.other);
  }
}

TEST(LockedLinkOperations, ARelayPastThePayloadLimitSendsNothing) {
  rt::Runtime threads;
  // "alice " and a second text of 14 bytes: 20 bytes of payload.
  const std::string second(14, 'x');
  for (const std::uint64_t limit : {20u, 19u}) {
    SCOPED_TRACE(limit);
    LinkServicesFixture links(true, limit);
    links.add_peer("hub", 11);
    const auto relayed = rt::block_on(
        threads, relay_message_to_linked_servers(*links.runtime, 404, "alice", second, {{11, 11}}, false));
    if (limit == 20) {
      EXPECT_EQ(relayed, LinkRelayResult(LinkRelayHandled{}));
      EXPECT_EQ(links.drain("hub").size(), 1u);
    } else {
      EXPECT_EQ(relayed, LinkRelayResult(std::unexpected(LinkRelayFailure::TooLong)));
      EXPECT_EQ(links.drain("hub"), Frames{});
    }
  }
}

}  // namespace
}  // namespace korvane::link_services
