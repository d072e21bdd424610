// The offline-message removals a server made while no link was up reach a link that forms later
// only when its peer runs this software: a peer of another dialect knows nothing of the mailbox's
// user, who may be nobody it ever heard of, and closes the link on a removal from such a user.
// The server under test is alone; the peers are played by the test, dialling it one after the
// other, the foreign one first so that the removal is still waiting for both.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_outcome_notices.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_catch_up_removals_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kOfflineWriteType = 10502;
constexpr std::uint16_t kOfflineRemovalType = 10503;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr auto kWait = std::chrono::seconds(30);

using LinkedCatchUpRemovalsTest = LinkedPairFixture;

TEST_F(LinkedCatchUpRemovalsTest, OnlyAPeerOfThisSoftwareGetsTheRemovalsItMissed) {
  struct Peer {
    const char* host;
    std::uint16_t port;
    std::int32_t link_id;
    const char* software;
    bool gets_removal;
  };
  const std::vector<Peer> peers = {
      {"foreign.example", 7011, 25011, "SlavaNap 2.4.0", false},
      {"korvane.example", 7012, 25012, "Korvane Server 1.1.6", true},
  };
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    store_account(database, "regc", "regc-pass", 1);
    for (const Peer& peer : peers) {
      add_password_link_row(database, {.host = peer.host, .port = peer.port, .password = "link-secret",
                                       .remote_password = std::string(peer.host) + "-secret"});
    }
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  const auto listener_stderr = [&] { return listener.process->err_text(); };

  // A message left for regc and read by regc while the server has no link: its removal waits.
  {
    auto writer = log_in_to(listener, "carol");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(writer->send(kOfflineWriteType, "regc left while alone"));
    const auto stored = writer->next_matching(
        [](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload.starts_with("MsgServ "); },
        kWait);
    ASSERT_TRUE(stored) << listener_stderr();
    ASSERT_EQ(stored->payload, "MsgServ Message stored.");
  }
  {
    auto reader = log_in_to(listener, "regc", "regc-pass");
    ASSERT_FALSE(HasFailure());
    const auto delivered = reader->next_matching(
        [](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload.ends_with("left while alone"); },
        kWait);
    ASSERT_TRUE(delivered) << listener_stderr();
    ASSERT_TRUE(reader->send(kWhoisType, "regc"));
    ASSERT_TRUE(reader->frames_until(kWhoisOnlineType, kWait)) << listener_stderr();
  }

  int marker = 0;
  std::vector<std::unique_ptr<LoopbackFrameConnection>> markers;
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.software);
    ScriptedLinkDialer dialer(listener.ip, listener.port(), peer.host, peer.port, peer.link_id, peer.software);
    ASSERT_TRUE(dialer.link(std::string(peer.host) + "-secret", kWait)) << listener_stderr();
    ASSERT_EQ(link_outcome_listed_or_heard(*listener.observer, peer.host, kWait), LinkOutcomeHeard::linked)
        << listener_stderr();
    // A login once the link is listed: the server sends it after what the link's commit sent.
    const std::string nick = "marker" + std::to_string(++marker);
    if (!peer.gets_removal) {
      markers.push_back(log_in_to(listener, nick));
      ASSERT_FALSE(HasFailure());
    }
    bool removal = false;
    bool marked = false;
    for (const auto until = std::chrono::steady_clock::now() + kWait;
         !marked && !(removal && peer.gets_removal) && std::chrono::steady_clock::now() < until;) {
      const auto frame = dialer.connection().next(std::chrono::seconds(1));
      if (!frame) continue;
      const auto inner = ScriptedLinkDialer::unwrap(*frame);
      const std::uint16_t type = inner ? inner->first : frame->type;
      const std::string& payload = inner ? inner->second : frame->payload;
      if (type == kOfflineRemovalType) removal = true;
      if (type >= 8012 && type <= 8013 && payload.starts_with(nick + " ")) marked = true;
    }
    if (!peer.gets_removal) {
      ASSERT_TRUE(marked) << "the login after the link never reached the peer\n" << listener_stderr();
    }
    EXPECT_EQ(removal, peer.gets_removal) << listener_stderr();
  }
}

}  // namespace linked_catch_up_removals_end_to_end
}  // namespace korvane::end_to_end
