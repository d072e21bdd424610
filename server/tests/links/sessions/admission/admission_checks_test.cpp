#include "links/sessions/admission/admission_checks.hpp"
#include "links/sessions/resolution/link_host_resolver.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace korvane::server_link {
namespace admission_checks_tests {

using server_link_transport::LinkHello;

constexpr std::int32_t kOwnId = 20;
const std::string kName = "[peer.example]:8888";
const std::string kOther = "[other.example]:8888";

LinkHello hello_of(std::int32_t link_id, std::vector<std::int32_t> ids = {},
                   std::vector<std::string> names = {"peer.example"}) {
  LinkHello hello;
  hello.host = "peer.example";
  hello.port = 8888;
  hello.link_id = link_id;
  hello.link_ids = std::move(ids);
  hello.server_names = std::move(names);
  return hello;
}

LinkState claimed_state() {
  LinkState state;
  state.topology.claimed_peer_names = {kName, kOther};
  return state;
}

TEST(FindLinkPeer, HostWithoutCaseAndTheExactPort) {
  std::vector<server_link_persistence::LinkTarget> configured(2);
  configured[0].hostname = "peer.example";
  configured[0].port = 8888;
  configured[1].hostname = "peer.example";
  configured[1].port = 7777;
  EXPECT_EQ(find_link_peer(configured, "PEER.Example", 7777), &configured[1]);
  EXPECT_EQ(find_link_peer(configured, "peer.example", 6666), nullptr);
  EXPECT_EQ(find_link_peer(configured, "other.example", 8888), nullptr);
}

TEST(PeerInIpv4Form, AMappedCallerMatchesTheIpv4AddressItCarries) {
  const auto ip = [](std::string_view text) { return *bans::parse_ip_address(text); };
  const host_resolution::AddressList v4{ip("192.0.2.7")};
  const host_resolution::AddressList mapped{ip("::ffff:192.0.2.7")};
  EXPECT_TRUE(peer_address_matches(v4, peer_in_ipv4_form(ip("::ffff:192.0.2.7"))));
  EXPECT_TRUE(peer_address_matches(mapped, peer_in_ipv4_form(ip("192.0.2.7"))));
  EXPECT_TRUE(peer_address_matches(v4, peer_in_ipv4_form(ip("192.0.2.7"))));
  EXPECT_FALSE(peer_address_matches(v4, peer_in_ipv4_form(ip("::ffff:192.0.2.8"))));
  EXPECT_FALSE(peer_address_matches({}, peer_in_ipv4_form(ip("192.0.2.7"))));
  EXPECT_FALSE(peer_address_matches(host_resolution::AddressList{ip("2001:db8::1")}, peer_in_ipv4_form(ip("192.0.2.7"))));
  EXPECT_EQ(peer_in_ipv4_form(ip("2001:db8::1")), ip("2001:db8::1"));
}

TEST(HelloNamesOverlap, AServerLinkedDirectlyOrThroughAnotherLinkOverlaps) {
  LinkServerDirectory directory = new_link_server_directory();
  ServerAnnouncement direct;
  direct.server_name = "Hub One";
  directory.direct_servers[kOther] = DirectServerEntry{direct, 1};
  ServerAnnouncement behind;
  behind.server_name = "far away";
  directory.servers_via[kOther] = {behind};
  EXPECT_TRUE(hello_names_overlap(directory, std::vector<std::string>{"x", "hub one"}));
  EXPECT_TRUE(hello_names_overlap(directory, std::vector<std::string>{"FAR AWAY"}));
  EXPECT_FALSE(hello_names_overlap(directory, std::vector<std::string>{"hub two"}));
}

// Each refusal names the check that refused, and leaves the state as it was.
TEST(ReserveAdmittedPeer, EachRefusalLeavesTheStateAsItWas) {
  struct Case {
    const char* name;
    std::function<void(LinkState&)> arrange;
    LinkHello hello;
    ReservationRefusal refusal;
  };
  using enum ReservationRefusal;
  const std::vector<Case> cases{
      {"not claimed", [](LinkState& s) { s.topology.claimed_peer_names.erase(kName); }, hello_of(30), NotClaimed},
      {"a live session", [](LinkState& s) {
         LinkSession live = new_link_session(1, std::nullopt);
         live.state = LinkSessionState::Synchronized;
         s.sessions.insert_or_assign(kName, std::move(live));
       }, hello_of(30), SessionLive},
      {"another admission's reservation", [](LinkState& s) {
         s.pending_peers[kName] = PendingLinkPeer{std::nullopt, 3, LinkDirection::Inbound};
       }, hello_of(30), NameReserved},
      {"own dialing reservation against a smaller link id", [](LinkState& s) {
         s.pending_peers[kName] = PendingLinkPeer{std::nullopt, 3, LinkDirection::Outbound};
       }, hello_of(10), NameReserved},
      {"reached through another peer", [](LinkState& s) { s.topology.names_by_peer[kOther] = {kName}; },
       hello_of(30), BehindOtherPeer},
      {"own id of the name recorded differently", [](LinkState& s) { s.topology.link_id_by_peer_name[kName] = 31; },
       hello_of(30), LinkIdDiffers},
      {"link id routed to another peer", [](LinkState& s) { s.topology.server_name_by_link_id[30] = kOther; },
       hello_of(30), LinkIdRoutedElsewhere},
      {"a name another peer announced", [](LinkState& s) { s.topology.peer_by_lowered_name["peer.example"] = kOther; },
       hello_of(30, {}, {"PEER.example"}), ServerNameTaken},
      {"the own link id among the hello's ids", [](LinkState&) {}, hello_of(30, {kOwnId}), OwnLinkIdListed},
      {"an id another peer routes among the hello's ids",
       [](LinkState& s) { s.topology.server_name_by_link_id[41] = kOther; }, hello_of(30, {41}),
       ListedIdRoutedElsewhere},
      {"the larger own id keeps its dialing reservation", [](LinkState& s) {
         s.pending_peers[kName] = PendingLinkPeer{std::nullopt, 3, LinkDirection::Outbound};
         s.topology.link_id_by_peer_name[kName] = 31;
       }, hello_of(30), LinkIdDiffers},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LinkState state = claimed_state();
    test.arrange(state);
    const auto pending_before = state.pending_peers.contains(kName)
                                    ? std::optional(std::make_pair(state.pending_peers.at(kName).generation,
                                                                   state.pending_peers.at(kName).direction))
                                    : std::nullopt;
    const auto reserved = reserve_admitted_peer(state, kName, 9, test.hello, kOwnId);
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reservation_refusal_word(reserved.error()), reservation_refusal_word(test.refusal));
    const auto pending_after = state.pending_peers.contains(kName)
                                   ? std::optional(std::make_pair(state.pending_peers.at(kName).generation,
                                                                  state.pending_peers.at(kName).direction))
                                   : std::nullopt;
    EXPECT_EQ(pending_after, pending_before);
  }
}

TEST(ReserveAdmittedPeer, TheCallerWithTheLargerLinkIdWinsOverTheOwnDial) {
  LinkState state = claimed_state();
  state.pending_peers[kName] = PendingLinkPeer{std::nullopt, 3, LinkDirection::Outbound};
  ASSERT_TRUE(reserve_admitted_peer(state, kName, 9, hello_of(30, {30, 41}, {"peer.example", "b.example"}), kOwnId));
  const PendingLinkPeer& pending = state.pending_peers.at(kName);
  EXPECT_EQ(pending.generation, 9u);
  EXPECT_EQ(pending.direction, LinkDirection::Inbound);
  ASSERT_TRUE(pending.peer_network);
  EXPECT_EQ(pending.peer_network->peer_link_id, 30);
  EXPECT_EQ(pending.peer_network->own_link_id, kOwnId);
  EXPECT_EQ(pending.peer_network->link_ids, (std::vector<std::uint32_t>{30, 41}));
  EXPECT_EQ(pending.peer_network->server_names, (std::vector<std::string>{"peer.example", "b.example"}));
}

TEST(ReserveAdmittedPeer, ANameWhoseOnlySessionIsDisplacedIsAdmittedAgain) {
  LinkState state = claimed_state();
  LinkSession displaced = new_link_session(1, std::nullopt);
  displaced.state = LinkSessionState::Displaced;
  state.sessions.insert_or_assign(kName, std::move(displaced));
  state.topology.link_id_by_peer_name[kName] = 30;
  EXPECT_TRUE(reserve_admitted_peer(state, kName, 9, hello_of(30), kOwnId));
}

}  // namespace admission_checks_tests
}  // namespace korvane::server_link
