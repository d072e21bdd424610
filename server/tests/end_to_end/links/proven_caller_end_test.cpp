// A peer played by the test dials the real binary, proves its password and then ends its call
// abnormally: it stalls past the handshake timeout, or closes the moment its proof is sent. The
// next dial of the peer links. Two proven calls of one name in the same instant: one links, the
// other is closed once the handshake timeout has passed, and a line names the busy name.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace proven_caller_end_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24242;
// The server's handshake timeout: a stalled call holds the name this long.
constexpr std::uint64_t kHandshakeSeconds = 5;
constexpr auto kWait = std::chrono::seconds(30);
constexpr std::string_view kLinkEnded = "KORVANE_SERVER_LINK_ENDED host=";
constexpr std::string_view kNameBusy = "KORVANE_SERVER_LINK_REJECTED error_id=name-busy name=[peer.example]:7000\n";

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class ProvenCallerEndTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.server_fqdn = "127.0.0.1";
          settings.login_timeout = open_nap_settings::LoginTimeout{kHandshakeSeconds, 0};
        },
        [](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
        }));
  }

  std::unique_ptr<ScriptedLinkDialer> peer() const {
    return std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
  }
};

TEST_F(ProvenCallerEndTest, ACallEndedAbnormallyAfterItsProofLetsTheNextDialLink) {
  struct Case {
    const char* name;
    std::function<void()> first_call;
  };
  const std::vector<Case> cases{
      {"stalls past the handshake timeout",
       [this] {
         auto stalled = peer();
         // The reply and the server's state, then nothing: the server gives up on this side's state.
         ASSERT_TRUE(stalled->read_server_state(kRemoteSecret, kWait)) << server->err_text();
         EXPECT_TRUE(stalled->connection().closed_within(kWait)) << server->err_text();
       }},
      {"closes the moment its proof is sent",
       [this] { ASSERT_TRUE(peer()->close_after_proof(kRemoteSecret, kWait)) << server->err_text(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(test.first_call());
    // The real peer dials at once: it links, waiting if need be for the first call to let go.
    auto taker = peer();
    ASSERT_TRUE(taker->link(kRemoteSecret, kWait)) << server->err_text();
    // Its link ends before the next case starts.
    const std::size_t ended = occurrences(server->err_text_so_far(), kLinkEnded);
    taker.reset();
    ASSERT_TRUE(server->wait_for_err_count(std::string(kLinkEnded), ended + 1)) << server->err_text();
  }
  stop();
  EXPECT_EQ(server->err_text().find("KORVANE_SERVER_LINK_REJECTED"), std::string::npos) << server->err_text();
}

TEST_F(ProvenCallerEndTest, OfTwoProvenCallsAtOnceOneLinksAndTheOtherIsToldTheNameWasBusy) {
  // Both stay open until both have ended: the one that links keeps the name.
  auto first = peer();
  auto second = peer();
  auto first_linked = std::async(std::launch::async, [&] { return first->link_unless_closed(kRemoteSecret, kWait); });
  auto second_linked =
      std::async(std::launch::async, [&] { return second->link_unless_closed(kRemoteSecret, kWait); });
  const int linked = int{first_linked.get()} + int{second_linked.get()};
  EXPECT_EQ(linked, 1) << server->err_text();
  EXPECT_TRUE(server->wait_for_err(std::string(kNameBusy))) << server->err_text();
  stop();
  EXPECT_EQ(occurrences(server->err_text(), kNameBusy), 1u) << server->err_text();
}

}  // namespace proven_caller_end_end_to_end
}  // namespace korvane::end_to_end
