// A removal of an offline message that a server kept while it had no link goes, once a link
// forms, to its peer of this software, which passes it on to its own peers of this software
// alone: a peer of another dialect one hop further was never told of the mailbox's user and
// closes the link on a removal from such a user. A mailbox change of a user that peer was told
// of still reaches it. The mailbox is on the listener (A), which the dialer (B) dials once two
// peers played by the test have linked to B, one of this software (Q) and one of another
// dialect (P): A-B-Q and A-B-P. B passes a frame on to Q and P in one step, so once Q has read
// it, what P reads before a later login on A tells whether it went to P too.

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
namespace linked_catch_up_onward_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kOfflineWriteType = 10502;
constexpr std::uint16_t kOfflineRemovalType = 10503;
constexpr std::uint16_t kOfflineClearType = 10504;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr auto kWait = std::chrono::seconds(30);

constexpr const char* kForeignHost = "foreign.example";
constexpr std::uint16_t kForeignPort = 7021;
constexpr std::int32_t kForeignLinkId = 25021;
constexpr const char* kOwnKindHost = "korvane.example";
constexpr std::uint16_t kOwnKindPort = 7022;
constexpr std::int32_t kOwnKindLinkId = 25022;

// Reads the peer's frames (envelopes opened) until one of `type`, or, with a nick, the user
// record of that nick, within the bound; whether a frame of `type` came before it.
struct PeerRead {
  bool changed = false;
  bool marked = false;
};
PeerRead read_peer(ScriptedLinkDialer& peer, std::uint16_t type, const std::string& nick) {
  PeerRead read;
  for (const auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
    const auto frame = peer.connection().next(std::chrono::seconds(1));
    if (!frame) continue;
    const auto inner = ScriptedLinkDialer::unwrap(*frame);
    const std::uint16_t got = inner ? inner->first : frame->type;
    const std::string& payload = inner ? inner->second : frame->payload;
    if (got == type) read.changed = true;
    if (nick.empty() && read.changed) return read;
    if (!nick.empty() && got >= 8012 && got <= 8013 && payload.starts_with(nick + " ")) {
      read.marked = true;
      return read;
    }
  }
  return read;
}

using LinkedCatchUpOnwardTest = LinkedPairFixture;

TEST_F(LinkedCatchUpOnwardTest, APeerOfAnotherDialectBehindAPeerGetsNoRemovalOfAUserItNeverHeardOf) {
  ASSERT_NO_FATAL_FAILURE(prepare(
      dialer, "dialer",
      [&](const db::MainDatabase& database) {
        add_link_row(database, listener.ip, listener.port(), false, "pair-secret");
        add_password_link_row(database, {.host = kForeignHost, .port = kForeignPort, .password = "link-secret",
                                         .remote_password = "foreign-secret"});
        add_password_link_row(database, {.host = kOwnKindHost, .port = kOwnKindPort, .password = "link-secret",
                                         .remote_password = "korvane-secret"});
      }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
    store_account(database, "regc", "regc-pass", 1);
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const auto logs = [&] { return both_stderr(); };

  // A message left for regc and read by regc while A has no link; regc is gone before any link
  // forms, so no server but A ever hears of regc.
  auto writer = log_in_to(listener, "carol");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(writer->send(kOfflineWriteType, "regc left while alone"));
  ASSERT_TRUE(writer->next_matching(
      [](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload == "MsgServ Message stored."; },
      kWait))
      << logs();
  {
    auto reader = log_in_to(listener, "regc", "regc-pass");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(reader->next_matching(
        [](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload.ends_with("left while alone"); },
        kWait))
        << logs();
  }
  ASSERT_TRUE(whois_not_online_until(*writer, "regc", kWait)) << logs();

  ScriptedLinkDialer foreign(dialer.ip, dialer.port(), kForeignHost, kForeignPort, kForeignLinkId, "SlavaNap 2.4.0");
  ASSERT_TRUE(foreign.link("foreign-secret", kWait)) << logs();
  ASSERT_EQ(link_outcome_listed_or_heard(*dialer.observer, kForeignHost, kWait), LinkOutcomeHeard::linked) << logs();
  ScriptedLinkDialer own_kind(dialer.ip, dialer.port(), kOwnKindHost, kOwnKindPort, kOwnKindLinkId);
  ASSERT_TRUE(own_kind.link("korvane-secret", kWait)) << logs();
  ASSERT_EQ(link_outcome_listed_or_heard(*dialer.observer, kOwnKindHost, kWait), LinkOutcomeHeard::linked) << logs();
  start_dialing();
  ASSERT_TRUE(dialer_linked()) << logs();
  // dora is a user of A that P is told of, once the link is up.
  auto dora = log_in_to(listener, "dora");
  ASSERT_FALSE(HasFailure());

  struct Case {
    const char* what;
    const char* action;  // what dora sends on A first; empty: nothing
    std::uint16_t type;  // the mailbox change looked for
    bool reaches;        // whether P reads it (before a login on A made once Q has read it)
  };
  const std::vector<Case> cases = {
      {"the removal A kept while alone", "", kOfflineRemovalType, false},
      {"a clear by a user P was told of", "clear", kOfflineClearType, true},
  };
  int marker = 0;
  std::vector<std::unique_ptr<LoopbackFrameConnection>> markers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.action) == "clear") {
      // P knows dora before her clear reaches it: her record, then the clear, on one route.
      ASSERT_TRUE(whois_until(*dialer.observer, "dora", kWhoisOnlineType, kWait)) << logs();
      ASSERT_TRUE(dora->send(kOfflineClearType, ""));
    }
    // Q, of this software, gets every such change one hop on; once it has, a login on A goes
    // after it, and B passes that on to P after whatever B passed on of the change.
    ASSERT_TRUE(read_peer(own_kind, c.type, "").changed) << "Q never read the change\n" << logs();
    const std::string nick = "marker" + std::to_string(++marker);
    markers.push_back(log_in_to(listener, nick));
    const PeerRead read = read_peer(foreign, c.type, nick);
    ASSERT_TRUE(read.marked) << "the login on A never reached P\n" << logs();
    EXPECT_EQ(read.changed, c.reaches) << logs();
  }
  // P's link stayed up throughout: a frame it could not take would have ended it.
  EXPECT_EQ(dialer.process->err_text_so_far().find(std::string(kLinkEndedLine) + kForeignHost), std::string::npos)
      << logs();
}

}  // namespace linked_catch_up_onward_end_to_end
}  // namespace korvane::end_to_end
