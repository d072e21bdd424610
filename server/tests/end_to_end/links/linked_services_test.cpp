// What a linked network hears of a server's own users and operators once the link services run.
// With a linked peer played by the test: an operator's wallop, announcement, ban and kill each
// reach the peer in a broadcast envelope from the server, as the client's command put it; a
// refused unregistered login is told to it; its bans are told to the operators here while the
// logging switch says so; a private message to one of its users goes to it as a user delivery,
// and one that reaches the server for a user of a second peer goes on to that peer; a browse of
// one of its users that it never answers ends with one 213 once the link ends, and one its
// requester left unanswered at logout holds up none of its later browses; its user's own
// link speed and transfer counters show in the user's whois here. With three real servers in a chain, A (127.0.0.1) dialling B (127.0.0.2) and B
// dialling C (127.0.0.3): a privileged user's login on A is told to the operators on C, two hops
// away.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_server_rows.hpp"
#include "clients/admin_settings_http.hpp"
#include "linked/linked_whois.hpp"
#include "links/transport/link_user_records.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_services_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24545;
constexpr std::uint16_t kFarPort = 7001;
constexpr std::string_view kFarHost = "far.example";
constexpr std::int32_t kFarLinkId = 25656;
constexpr auto kWait = std::chrono::seconds(30);

class LinkedServicesEndToEnd : public LoopbackServerTest {
 protected:
  struct Start {
    bool admit_unregistered = true;
    bool console = false;  // on a port of its own
    bool far_peer = false;  // a second peer linked beside the first
  };

  // The server and the peer (or peers) linked to it.
  void start_linked(Start how) {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [&](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.allow_unregistered = how.admit_unregistered;
          settings.server_fqdn = "127.0.0.1";
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [&](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
          if (how.far_peer) {
            add_password_link_row(database, {.host = std::string(kFarHost), .port = kFarPort,
                                             .password = "link-secret", .remote_password = kRemoteSecret});
          }
          store_account(database, "chief", "chief-pass", 4);
        }));
    if (how.console) {
      ASSERT_NO_FATAL_FAILURE(serve_console());
    } else {
      ASSERT_NO_FATAL_FAILURE(serve());
    }
    peer = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
    ASSERT_TRUE(peer->link(kRemoteSecret, kWait)) << server->err_text();
    if (how.far_peer) {
      far = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kFarHost), kFarPort, kFarLinkId);
      ASSERT_TRUE(far->link(kRemoteSecret, kWait)) << server->err_text();
    }
  }

  // The next broadcast of the inner type from the server (whose payload holds `text`, when one is
  // given); its payload.
  std::optional<std::string> next_broadcast(std::uint16_t type, std::string_view text = {}) {
    const auto frame = peer->connection().next_matching(
        [&](const LoopbackFrame& f) {
          const auto inner = ScriptedLinkDialer::unwrap(f);
          return inner && inner->first == type && inner->second.find(text) != std::string::npos;
        },
        kWait);
    if (!frame) return std::nullopt;
    return ScriptedLinkDialer::unwrap(*frame)->second;
  }

  // A peer announces one of its users, and `observer` asks whois until the server knows it: the
  // server has taken the peer's state and serves it as a synchronized link from then on.
  void announce_user(ScriptedLinkDialer& from, std::int32_t link_id, const std::string& name,
                     LoopbackFrameConnection& observer) {
    server_link_transport::LinkUserFields user;
    user.name = name;
    user.link_id = link_id;
    const protocol::SecretBytes credential(std::string_view("peer-credential"));
    const auto record =
        server_link_transport::encode_user_record_8013(user, credential, server_link_transport::LinkDialect::Korvane);
    ASSERT_TRUE(record);
    ASSERT_TRUE(from.send_broadcast(link_id, record->type, record->payload.view()));
    ASSERT_TRUE(whois_until(observer, name, 604, kWait)) << server->err_text();
  }
  void announce_peer_user(const std::string& name, LoopbackFrameConnection& observer) {
    announce_user(*peer, kPeerLinkId, name, observer);
  }

  std::unique_ptr<ScriptedLinkDialer> peer;
  std::unique_ptr<ScriptedLinkDialer> far;
};

TEST_F(LinkedServicesEndToEnd, AnOperatorsCommandsReachTheLinkedPeer) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  auto chief = log_in("chief", "chief-pass");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  struct Case {
    const char* name;
    LoopbackFrameConnection* client;
    std::uint16_t type;
    std::string payload;
    std::uint16_t inner_type;  // what the envelope the peer reads carries
    std::string expected;      // the start of its payload
  };
  const std::vector<Case> cases{
      {"wallop", chief.get(), 627, "hello links", 627, "chief hello links"},
      {"announcement", chief.get(), 628, "network news", 628, "chief network news"},
      {"ban: the name ban with its timeout", chief.get(), 612, "mallory \"spam\"", 8116, "chief mallory "},
      {"kill", chief.get(), 610, "bob enough", 610, "chief bob enough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.client->send(c.type, c.payload));
    const auto heard = next_broadcast(c.inner_type);
    ASSERT_TRUE(heard) << server->err_text();
    EXPECT_TRUE(heard->starts_with(c.expected)) << *heard;
  }
}

// While only registered users may log in, a refused unregistered login is told to the operators
// of the linked servers too, as a notice of the wallop category. The refusal comes once the server
// serves the peer as a synchronized link: until the peer's own state is taken, the peer is not yet
// one of the servers a notice goes to.
TEST_F(LinkedServicesEndToEnd, ARefusedUnregisteredLoginIsToldToTheLinkedServers) {
  ASSERT_NO_FATAL_FAILURE(start_linked({.admit_unregistered = false}));
  auto chief = log_in("chief", "chief-pass");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("bob", *chief));
  LoopbackFrameConnection stranger(port);
  ASSERT_TRUE(stranger.send(2, client_login_payload("stranger", "any-password")));
  const auto notice = next_broadcast(8015, "Unregistered login rejected: username=stranger");
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_TRUE(notice->starts_with("404 0 [")) << *notice;
}

// The bans another server makes are told to the operators here while the logging settings'
// switch says so: turned off in the console, it silences the next one at once, and turned on
// again, the one after that is told.
TEST_F(LinkedServicesEndToEnd, AnotherServersBanIsToldToTheOperatorsWhileTheSwitchSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start_linked({.console = true}));
  auto chief = log_in("chief", "chief-pass");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("bob", *chief));
  const std::string told = "<server " + std::string(kPeerHost) + "> banned ";
  const auto next_ban_notice = [&] {
    return chief->next_matching([&](const LoopbackFrame& f) { return f.payload.find(told) != std::string::npos; },
                                kWait);
  };
  // The peer's own ban of `target` for a minute.
  const auto ban_from_peer = [&](const std::string& target) {
    return peer->send_broadcast(kPeerLinkId, 8022, target + " " + std::string(kPeerHost) + " 60 spam");
  };
  const auto switch_to = [&](bool on) {
    const HttpAnswer logging = get_settings_family(admin_port, "logging");
    const std::string body = std::string(R"({"retentionDays":90,"wallopServerBans":)") + (on ? "true" : "false") + "}";
    const HttpAnswer saved = put_settings_family(admin_port, "logging", revision_in_body(logging.body), body);
    ASSERT_EQ(saved.status, 200) << saved.body;
  };

  ASSERT_TRUE(ban_from_peer("mallory"));
  const auto first = next_ban_notice();
  ASSERT_TRUE(first) << server->err_text();
  EXPECT_NE(first->payload.find(told + "mallory"), std::string::npos) << first->payload;

  // The ban list shows eve once the server has stored her ban, and the notice's turn comes right
  // after the store, so the switch goes on again only then: a faster server than the test's
  // requests otherwise handles the ban after the switch is back on. A notice of her ban read on
  // the way is the fault itself.
  const auto until_listed = [&](const std::string& target) {
    constexpr std::uint16_t kBanList = 615;
    constexpr std::uint16_t kBanEntry = 616;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!chief->send(kBanList, "")) return false;
      const auto frames = chief->frames_until(kBanList, kWait);
      if (!frames) return false;
      bool listed = false;
      for (const LoopbackFrame& frame : *frames) {
        EXPECT_EQ(frame.payload.find(told + target), std::string::npos) << "told while the switch was off";
        listed = listed || (frame.type == kBanEntry && frame.payload.starts_with(target + " "));
      }
      if (listed) return true;
    }
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(switch_to(false));
  ASSERT_TRUE(ban_from_peer("eve"));
  ASSERT_TRUE(until_listed("eve")) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(switch_to(true));
  ASSERT_TRUE(ban_from_peer("trudy"));
  const auto next = next_ban_notice();
  ASSERT_TRUE(next) << server->err_text();
  EXPECT_NE(next->payload.find(told + "trudy"), std::string::npos) << "told while the switch was off: " << next->payload;
}

// A private message to a user of the linked peer goes to the peer as a user delivery naming
// that user, with the sender and the text inside.
TEST_F(LinkedServicesEndToEnd, APrivateMessageToAUserOfThePeerIsDeliveredOverTheLink) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("bob", *alice));

  ASSERT_TRUE(alice->send(205, "bob hello over there"));
  const auto delivered = peer->connection().next_matching([](const LoopbackFrame& f) { return f.type == 8100; }, kWait);
  ASSERT_TRUE(delivered) << server->err_text();
  EXPECT_EQ(delivered->payload, "205 bob alice hello over there");
}

// A user delivery that reaches this server for a user of another of its peers goes on towards
// that peer: a private message and a ping from a user of one peer to a user of the other.
TEST_F(LinkedServicesEndToEnd, AMessageForAUserOfAnotherPeerGoesOnTowardsThatPeer) {
  ASSERT_NO_FATAL_FAILURE(start_linked({.far_peer = true}));
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("dave", *alice));
  ASSERT_NO_FATAL_FAILURE(announce_user(*far, kFarLinkId, "carol", *alice));
  for (const std::string delivery : {"205 carol dave hello over there", "751 carol dave"}) {
    SCOPED_TRACE(delivery);
    ASSERT_TRUE(peer->send(8100, delivery));
    const auto handed_on = far->connection().next_matching(
        [&](const LoopbackFrame& f) { return f.type == 8100 && f.payload == delivery; }, kWait);
    EXPECT_TRUE(handed_on) << server->err_text();
  }
}

// A browse of a user of the peer, which the peer never answers, ends once the link does: the
// requester reads one 213 naming that user, and no other.
TEST_F(LinkedServicesEndToEnd, ABrowseWhoseLinkEndsBeforeItsEndReadsOneEnd) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("bob", *alice));
  ASSERT_TRUE(alice->send(211, "bob"));
  const auto asked = peer->connection().next_matching([](const LoopbackFrame& f) { return f.type == 211; }, kWait);
  ASSERT_TRUE(asked) << server->err_text();
  peer.reset();
  const auto end = alice->next_matching([](const LoopbackFrame& f) { return f.type == 213 || f.type == 404; }, kWait);
  ASSERT_TRUE(end) << server->err_text();
  EXPECT_EQ(end->type, 213) << end->payload;
  EXPECT_TRUE(end->payload.starts_with("bob")) << end->payload;
  EXPECT_FALSE(alice->next_matching([](const LoopbackFrame& f) { return f.type == 213; }, std::chrono::seconds(2)));
}

// A browse of a user of the peer that is still unanswered when its requester logs out ends with
// the requester's session: logged in again, the requester's next browse of that user goes to the
// peer at once, rather than being refused until the first one's deadline. The peer hears the
// requester's departure after the end of what its session waited for.
TEST_F(LinkedServicesEndToEnd, ABrowseLeftUnansweredAtLogoutHoldsUpNoLaterBrowse) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("bob", *alice));
  const auto browse_asked = [&] {
    return peer->connection().next_matching([](const LoopbackFrame& f) { return f.type == 211; }, kWait);
  };
  ASSERT_TRUE(alice->send(211, "bob"));
  ASSERT_TRUE(browse_asked()) << server->err_text();
  alice.reset();
  ASSERT_TRUE(next_broadcast(8014, "alice")) << server->err_text();

  alice = log_in("alice");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_TRUE(alice->send(211, "bob"));
  const auto asked_again = browse_asked();
  ASSERT_TRUE(asked_again) << server->err_text();
  EXPECT_EQ(asked_again->payload, "alice bob");
  EXPECT_TRUE(server->wait_for_err("KORVANE_LINK_BROWSE_DEGRADED error_id=response-requester-cleanup"))
      << server->err_text();
}

// The housekeeping's statistics, pushed once a minute, reach the peer in a flood envelope from
// the server (a bare 214 from a synchronized peer would end the link), and the link stays.
TEST_F(LinkedServicesEndToEnd, TheServersStatisticsReachThePeerInAFloodEnvelope) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  const auto statistics = peer->connection().next_matching(
      [](const LoopbackFrame& f) {
        const auto inner = ScriptedLinkDialer::unwrap(f);
        return f.type == 214 || (inner && inner->first == 214);
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(statistics) << server->err_text();
  EXPECT_EQ(statistics->type, 8003);
  EXPECT_EQ(server->err_text().find("KORVANE_SERVER_LINK_ENDED"), std::string::npos) << server->err_text();
}

// The peer relays its user far's own link speed (700) and transfer counters (8112); a user here
// reads them in far's whois: the speed as its link type, the first counter (downloads in
// progress, as a client reports them) as downloads and the second as uploads (after the shared
// files, 0 for a remote user). A speed out of range changes nothing.
TEST_F(LinkedServicesEndToEnd, ALinkedUsersOwnSpeedAndCountersShowInItsWhois) {
  ASSERT_NO_FATAL_FAILURE(start_linked({}));
  auto watcher = log_in("watcher");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_NO_FATAL_FAILURE(announce_peer_user("far", *watcher));
  std::string last;
  const auto whois_shows = [&](std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto answer = whois_until(*watcher, "far", 604, kWait);
      if (answer) last = answer->payload;
      if (answer && answer->payload.find(text) != std::string::npos) return true;
    }
    return false;
  };

  ASSERT_TRUE(peer->send_broadcast(kPeerLinkId, 700, "far 7"));
  ASSERT_TRUE(peer->send_broadcast(kPeerLinkId, 8112, "far 3 4 5 6"));
  EXPECT_TRUE(whois_shows(" 0 3 4 7 ")) << last << "\n" << server->err_text();
  // Too fast: the speed stays; the counters sent after it show that it was read.
  ASSERT_TRUE(peer->send_broadcast(kPeerLinkId, 700, "far 11"));
  ASSERT_TRUE(peer->send_broadcast(kPeerLinkId, 8112, "far 8 9 5 6"));
  EXPECT_TRUE(whois_shows(" 0 8 9 7 ")) << last << "\n" << server->err_text();
}

constexpr std::string_view kChainSecret = "chain-secret";

TEST(LinkedServicesChain, APrivilegedLoginOnTheFirstServerIsToldToTheOperatorsTwoHopsAway) {
  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret,
                                               [](const db::MainDatabase& database) {
                                                 store_account(database, "moderm", "moder-pass", 2);
                                               },
                                               {}));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  // The dialer's lines beside the acceptor's: a link that does not form is told by either.
  const auto logs = [&] { return "B: " + b.process->err_text_so_far() + "\nC: " + (c.process ? c.process->err_text_so_far() : ""); };
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [&] { return "A: " + a.process->err_text_so_far() + "\n" + logs(); }));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kWait, logs));

  LoopbackFrameConnection moderm(a.ip, a.port());
  ASSERT_TRUE(moderm.send(2, client_login_payload("moderm", "moder-pass")));
  const auto ack = moderm.next(std::chrono::seconds(10));
  ASSERT_TRUE(ack && ack->type == 3) << a.process->err_text_so_far();
  EXPECT_TRUE(linked_notice_heard(c, "set moderm to level", kWait))
      << "a:\n" << a.process->err_text_so_far() << "\nb:\n" << b.process->err_text_so_far() << "\nc:\n" << c.process->err_text_so_far();
  for (LinkedServer* server : {&c, &b, &a}) stop_linked_server(*server);
}

}  // namespace linked_services_end_to_end
}  // namespace korvane::end_to_end
