// A removal of an offline message that a server kept while it had no link goes, once a link
// forms, to its peer of this software, which passes it on to its own peers of this software
// alone: a peer of another dialect one hop further was never told of the mailbox's user and
// closes the link on a removal from such a user. A mailbox change of a user that peer was told
// of still reaches it. The mailbox is on the listener (A), which the dialer (B) dials once the
// peer of another dialect (P, played by the test) has linked to B: the chain A-B-P.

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

using LinkedCatchUpOnwardTest = LinkedPairFixture;

TEST_F(LinkedCatchUpOnwardTest, APeerOfAnotherDialectBehindAPeerGetsNoRemovalOfAUserItNeverHeardOf) {
  ASSERT_NO_FATAL_FAILURE(prepare(
      dialer, "dialer",
      [&](const db::MainDatabase& database) {
        add_link_row(database, listener.ip, listener.port(), false, "pair-secret");
        add_password_link_row(database, {.host = kForeignHost, .port = kForeignPort, .password = "link-secret",
                                         .remote_password = "foreign-secret"});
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
  start_dialing();
  ASSERT_TRUE(dialer_linked()) << logs();
  // dora is a user of A that P is told of, once the link is up.
  auto dora = log_in_to(listener, "dora");
  ASSERT_FALSE(HasFailure());

  struct Case {
    const char* what;
    const char* action;  // what dora sends on A first; empty: nothing
    std::uint16_t type;  // the mailbox change looked for
    bool reaches;        // whether P reads it before the marker's login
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
      // MsgServ answers once the clear went to the links, before the marker's login below.
      ASSERT_TRUE(dora->next_matching(
          [](const LoopbackFrame& f) { return f.type == kPrivateMessageType && f.payload.starts_with("MsgServ "); },
          kWait))
          << logs();
    }
    // A login on A after the link is listed there: A sends it after what the link's commit sent,
    // and B passes both on to P in that order.
    const std::string nick = "marker" + std::to_string(++marker);
    markers.push_back(log_in_to(listener, nick));
    bool changed = false;
    bool marked = false;
    for (const auto until = std::chrono::steady_clock::now() + kWait;
         !marked && std::chrono::steady_clock::now() < until;) {
      const auto frame = foreign.connection().next(std::chrono::seconds(1));
      if (!frame) continue;
      const auto inner = ScriptedLinkDialer::unwrap(*frame);
      const std::uint16_t type = inner ? inner->first : frame->type;
      const std::string& payload = inner ? inner->second : frame->payload;
      if (type == c.type) changed = true;
      if (type >= 8012 && type <= 8013 && payload.starts_with(nick + " ")) marked = true;
    }
    ASSERT_TRUE(marked) << "the login on A never reached P\n" << logs();
    EXPECT_EQ(changed, c.reaches) << logs();
  }
  // P's link stayed up throughout: a frame it could not take would have ended it.
  EXPECT_EQ(dialer.process->err_text_so_far().find(std::string(kLinkEndedLine) + kForeignHost), std::string::npos)
      << logs();
}

}  // namespace linked_catch_up_onward_end_to_end
}  // namespace korvane::end_to_end
