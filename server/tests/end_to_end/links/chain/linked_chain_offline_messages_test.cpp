// Offline messages across a chain of three real servers on loopback: A (127.0.0.1) dials B
// (127.0.0.2) and B dials C (127.0.0.3). A message left on one end for a registered user who is
// offline (by a private message to the user, or by MsgServ's write) is kept on every server of
// the chain, once each, and reaches the user exactly once when it logs in on the other end; read
// there, it is gone from the other servers, so that a login on any of them delivers it no more.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace linked_chain_offline_messages_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kAnnouncementType = 628;
constexpr std::uint16_t kOfflineListType = 10500;
constexpr std::uint16_t kOfflineUnreadType = 10501;
constexpr std::uint16_t kOfflineWriteType = 10502;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainOfflineMessagesTest : public LinkedChainFixture {
 protected:
  // Both recipients are registered on every server, as accounts spread across a network.
  void SetUp() override {
    const DataRootRows accounts = [](const db::MainDatabase& database) {
      store_account(database, "regc", "regc-pass", 1);
      store_account(database, "rega", "rega-pass", 1);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(accounts, accounts, accounts));
  }

  // The next frame of the type whose payload starts with the prefix.
  static std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type,
                                              std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with(prefix); }, kWait);
  }

  // Every private message the client reads up to the answer to a whois of its own name, sent
  // last: what the commands before it answered.
  std::vector<std::string> private_messages_until_own_whois(LoopbackFrameConnection& client,
                                                            const std::string& own) const {
    EXPECT_TRUE(client.send(kWhoisType, own));
    std::vector<std::string> read;
    std::string others;  // what else came, for a failure's message
    while (const auto frame = client.next(kWait)) {
      if (frame->type == kWhoisOnlineType && frame->payload.starts_with(own + " ")) return read;
      if (frame->type == kPrivateMessageType) {
        read.push_back(frame->payload);
      } else {
        others += std::to_string(frame->type) + " " + frame->payload + "\n";
      }
    }
    ADD_FAILURE() << "no whois answer for " << own << "; read before the end:\n" << others << all_stderr();
    return read;
  }

  // regc's login on the server, acknowledged, once its session there before has let go of the
  // name (see login_once_name_free).
  static std::unique_ptr<LoopbackFrameConnection> log_in_regc_when_free(const LinkedServer& server) {
    auto login = login_once_name_free(server.ip, server.port(), "regc", "regc-pass", kWait);
    const bool acknowledged = login.answer && login.answer->type == 3;
    if (!acknowledged) {
      ADD_FAILURE() << server.ip << ": "
                    << (login.answer ? std::to_string(login.answer->type) + " " + login.answer->payload : "no answer")
                    << "\n" << server.process->err_text();
    }
    return std::move(login.client);
  }

  // Once `from`'s operator has announced the marker and `to`'s operator has read it, every
  // server between them has applied what `from` flooded before it.
  void flooded_through(LinkedServer& from, LinkedServer& to, const std::string& marker) {
    ASSERT_TRUE(from.observer->send(kAnnouncementType, marker));
    ASSERT_TRUE(next_of(*to.observer, kAnnouncementType, from.observer_name + " " + marker)) << all_stderr();
  }

  // The server killed with SIGKILL, once each neighbour has heard its link end.
  void kill_linked(LinkedServer& killed, const std::vector<LinkedServer*>& neighbours) {
    killed.process->signal(SIGKILL);
    ASSERT_TRUE(killed.process->finish_within(std::chrono::seconds(30)));
    killed.observer.reset();
    for (LinkedServer* side : neighbours) {
      ASSERT_TRUE(linked_notice_heard(*side, "Disconnected from " + killed.ip + ".", kWait)) << side->ip << all_stderr();
    }
  }

  // The killed server started again on its data root, once A and C list each other again.
  void serve_again(LinkedServer& killed) {
    killed.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(killed));
    const auto lists = [this] { return link_list(a, kWait) + link_list(c, kWait) + all_stderr(); };
    ASSERT_TRUE(listed_until(a, c, kWait)) << lists();
    ASSERT_TRUE(listed_until(c, a, kWait)) << lists();
  }

  // regc logs in on each server in turn, once the last login has left A's view too: each
  // delivers and lists nothing.
  void nothing_left_for_regc_on(const std::vector<LinkedServer*>& servers) {
    for (LinkedServer* next : servers) {
      SCOPED_TRACE(next->ip);
      ASSERT_TRUE(whois_not_online_until(*next->observer, "regc", kWait)) << all_stderr();
      auto again = log_in_regc_when_free(*next);
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(again->send(kOfflineListType, ""));
      EXPECT_EQ(private_messages_until_own_whois(*again, "regc"), std::vector<std::string>{}) << all_stderr();
      ASSERT_NO_FATAL_FAILURE(leave_everywhere(again, *next, "regc"));
    }
  }

  // Closes `name`'s session on `server`, waits for it to be gone there, and then for what `server`
  // flooded of its login and logout to be applied on every server of the chain: the name's next
  // login elsewhere must not meet a late announcement of this one (a login the link announces
  // while a local login of the name is under way takes the name from it).
  void leave_everywhere(std::unique_ptr<LoopbackFrameConnection>& session, LinkedServer& server,
                        const std::string& name) {
    session.reset();
    ASSERT_TRUE(whois_not_online_until(*server.observer, name, kWait)) << all_stderr();
    for (LinkedServer* end : {&a, &c}) {
      if (end == &server) continue;
      ASSERT_NO_FATAL_FAILURE(flooded_through(server, *end, name + " left " + std::to_string(++departures)));
    }
  }

  // The messages a stopped server keeps for the recipient, "<sender>: <body>" in arrival order,
  // an unread one marked "(unread)".
  static std::string kept_for(const LinkedServer& server, const std::string& recipient) {
    auto database = db::schema::open_main_database(server.root / "main.sqlite");
    EXPECT_TRUE(database) << database.error().message();
    if (!database) return {};
    auto lease = database->reader();
    EXPECT_TRUE(lease);
    if (!lease) return {};
    const auto rows = db::query_single_row(
        lease->connection(),
        "SELECT coalesce(group_concat(sender || ': ' || body || iif(unread, ' (unread)', ''), '; '), '') FROM "
        "(SELECT sender, body, unread FROM msgserv_messages WHERE recipient = ?1 ORDER BY id)",
        {db::SqlValue(recipient)}, db::read_text_column);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::string();
  }

  int departures = 0;  // numbers the markers that follow the logouts of leave_everywhere
};

TEST_F(LinkedChainOfflineMessagesTest, AMessageLeftAtOneEndReachesItsRecipientOnceAtTheOther) {
  struct Case {
    const char* what;
    LinkedServer* writer_server;
    const char* writer;
    std::uint16_t type;
    std::string payload;
    std::vector<std::string> answers;  // the writer's notices, in order
    LinkedServer* reader_server;
    const char* reader;
    const char* password;
    const char* text;
    // Where the reader logs in next, one after the other, the far end of the chain first.
    std::vector<LinkedServer*> later;
  };
  const std::vector<Case> cases = {
      {"a private message on A for a user who logs in on C", &a, "alice", kPrivateMessageType, "regc note from a",
       {"user regc is not online", "MsgServ Message stored."}, &c, "regc", "regc-pass", "note from a", {&a, &b}},
      {"MsgServ's write on C for a user who logs in on A", &c, "carol", kOfflineWriteType, "rega note from c",
       {"MsgServ Message stored."}, &a, "rega", "rega-pass", "note from c", {&c, &b}},
  };
  int markers = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    auto writer = log_in_to(*each.writer_server, each.writer);
    ASSERT_FALSE(HasFailure());
    // The far end knows the writer (it came through B), so every server takes the message as
    // the writer's.
    ASSERT_TRUE(whois_until(*each.reader_server->observer, each.writer, kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(writer->send(each.type, each.payload));
    for (const std::string& answer : each.answers) {
      const auto heard = writer->next_matching(
          [](const LoopbackFrame& f) { return f.type == kNoticeType || f.type == kPrivateMessageType; }, kWait);
      ASSERT_TRUE(heard) << all_stderr();
      EXPECT_EQ(heard->payload, answer);
    }
    ASSERT_NO_FATAL_FAILURE(
        flooded_through(*each.writer_server, *each.reader_server, "marker " + std::to_string(++markers)));

    auto reader = log_in_to(*each.reader_server, each.reader, each.password);
    ASSERT_FALSE(HasFailure());
    const auto delivered = next_of(*reader, kPrivateMessageType, std::string(each.writer) + " [msg] ");
    ASSERT_TRUE(delivered) << all_stderr();
    EXPECT_TRUE(delivered->payload.ends_with(std::string(" ") + each.text)) << delivered->payload;
    // The login delivered it once and marked it read: the mailbox lists it once, as read, and
    // nothing else reached the reader.
    ASSERT_TRUE(reader->send(kOfflineListType, ""));
    const std::vector<std::string> listed = private_messages_until_own_whois(*reader, each.reader);
    ASSERT_EQ(listed.size(), 1u) << testing::PrintToString(listed) << "\n" << all_stderr();
    EXPECT_TRUE(listed[0].starts_with("MsgServ old ")) << listed[0];
    EXPECT_TRUE(listed[0].ends_with(std::string(" <") + each.writer + "> " + each.text)) << listed[0];
    // What the reader's server sent on for the delivery reached every other server before this.
    ASSERT_NO_FATAL_FAILURE(flooded_through(*each.reader_server, *each.later.front(),
                                            "marker " + std::to_string(++markers)));
    reader.reset();

    // Read on one server, the message is gone from the others: a login on each of them, once the
    // reader is known to have left, delivers and lists nothing.
    for (LinkedServer* next : each.later) {
      SCOPED_TRACE(next->ip);
      ASSERT_TRUE(whois_not_online_until(*next->observer, each.reader, kWait)) << all_stderr();
      auto again = log_in_to(*next, each.reader, each.password);
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(again->send(kOfflineListType, ""));
      EXPECT_EQ(private_messages_until_own_whois(*again, each.reader), std::vector<std::string>{}) << all_stderr();
      ASSERT_NO_FATAL_FAILURE(leave_everywhere(again, *next, each.reader));
    }
  }

  // The server where each message was read keeps it as read; the others keep no copy of it.
  for (LinkedServer* server : {&c, &b, &a}) {
    stop_linked_server(*server);
    server->process.reset();
  }
  const struct {
    const LinkedServer* server;
    const char* regc;
    const char* rega;
  } kept[] = {{&a, "", "carol: note from c"}, {&b, "", ""}, {&c, "alice: note from a", ""}};
  for (const auto& each : kept) {
    SCOPED_TRACE(each.server->ip);
    EXPECT_EQ(kept_for(*each.server, "regc"), each.regc);
    EXPECT_EQ(kept_for(*each.server, "rega"), each.rega);
  }
}

// A message read while a server holding a copy is down is read once: when the server comes back
// (B, which stood between the two ends, or C at the far end), the copies it and the servers
// behind it kept are gone as soon as the chain is whole again, and a login there delivers and
// lists nothing.
TEST_F(LinkedChainOfflineMessagesTest, AMessageReadWhileAServerIsDownIsNotDeliveredAgainAfterItReturns) {
  struct Case {
    const char* what;
    LinkedServer* killed;
    std::vector<LinkedServer*> neighbours;  // the servers that see their link to it end
    const char* body;
  };
  const std::vector<Case> cases = {
      {"B killed, read on A", &b, {&a, &c}, "read while b was down"},
      {"C killed, read on A", &c, {&b}, "read while c was down"},
  };
  int markers = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    auto writer = log_in_to(c, "carol");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*a.observer, "carol", kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(writer->send(kOfflineWriteType, std::string("regc ") + each.body));
    const auto stored = writer->next_matching(
        [](const LoopbackFrame& f) { return f.type == kNoticeType || f.type == kPrivateMessageType; }, kWait);
    ASSERT_TRUE(stored) << all_stderr();
    EXPECT_EQ(stored->payload, "MsgServ Message stored.");
    ASSERT_NO_FATAL_FAILURE(flooded_through(c, a, "marker " + std::to_string(++markers)));
    writer.reset();

    ASSERT_NO_FATAL_FAILURE(kill_linked(*each.killed, each.neighbours));

    // Read on A at login while the killed server cannot hear of it.
    auto reader = log_in_regc_when_free(a);
    ASSERT_FALSE(HasFailure());
    const auto delivered = next_of(*reader, kPrivateMessageType, "carol [msg] ");
    ASSERT_TRUE(delivered) << all_stderr();
    EXPECT_TRUE(delivered->payload.ends_with(std::string(" ") + each.body)) << delivered->payload;
    ASSERT_TRUE(reader->send(kOfflineListType, ""));
    (void)private_messages_until_own_whois(*reader, "regc");
    reader.reset();

    ASSERT_NO_FATAL_FAILURE(serve_again(*each.killed));
    // What A passed on as the link came back reached every server before this.
    ASSERT_NO_FATAL_FAILURE(flooded_through(a, c, "marker " + std::to_string(++markers)));
    ASSERT_NO_FATAL_FAILURE(nothing_left_for_regc_on({&b, &c}));
  }
}

// A message that reaches its recipient while the recipient is logged in is read by MsgServ's
// listing (all messages, or the unread ones as private messages): read there, it is gone from the
// other servers as a message delivered at login is, also from one that was down while it was read
// and comes back (C).
TEST_F(LinkedChainOfflineMessagesTest, AMessageReadByTheListingIsGoneFromTheOtherServers) {
  struct Case {
    const char* what;
    std::uint16_t listing;
    LinkedServer* down;  // none: the chain stays whole
    const char* body;
  };
  const std::vector<Case> cases = {
      {"all listed on A", kOfflineListType, nullptr, "listed while online"},
      {"unread listed on A while C is down", kOfflineUnreadType, &c, "listed while c was down"},
  };
  int markers = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    auto reader = log_in_regc_when_free(a);
    ASSERT_FALSE(HasFailure()) << all_stderr();
    // The login hands over what is unread when its delivery reads the mailbox, after the
    // acknowledgement; a message stored before that read would be delivered by it. A listing
    // waits for that delivery to end: the message is written once it has, and so reaches regc
    // only through the listing below. Nothing is waiting yet.
    ASSERT_TRUE(reader->send(kOfflineUnreadType, ""));
    ASSERT_EQ(private_messages_until_own_whois(*reader, "regc"), std::vector<std::string>{}) << all_stderr();
    auto writer = log_in_to(c, "carol");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*a.observer, "carol", kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(writer->send(kOfflineWriteType, std::string("regc ") + each.body));
    const auto stored = writer->next_matching(
        [](const LoopbackFrame& f) { return f.type == kNoticeType || f.type == kPrivateMessageType; }, kWait);
    ASSERT_TRUE(stored) << all_stderr();
    EXPECT_EQ(stored->payload, "MsgServ Message stored.");
    ASSERT_NO_FATAL_FAILURE(flooded_through(c, a, "marker " + std::to_string(++markers)));
    writer.reset();

    if (each.down) {
      ASSERT_NO_FATAL_FAILURE(kill_linked(*each.down, {&b}));
    }
    ASSERT_TRUE(reader->send(each.listing, ""));
    const std::vector<std::string> listed = private_messages_until_own_whois(*reader, "regc");
    ASSERT_EQ(listed.size(), 1u) << testing::PrintToString(listed) << "\n" << all_stderr();
    EXPECT_TRUE(listed[0].ends_with(std::string(" ") + each.body)) << listed[0];
    reader.reset();
    // The next case logs the same name in on A again: its session here has ended first.
    ASSERT_TRUE(whois_not_online_until(*a.observer, "regc", kWait)) << all_stderr();

    if (each.down) {
      ASSERT_NO_FATAL_FAILURE(serve_again(*each.down));
    }
    // What A sent on for the listing reached every server before this.
    ASSERT_NO_FATAL_FAILURE(flooded_through(a, c, "marker " + std::to_string(++markers)));
    ASSERT_NO_FATAL_FAILURE(nothing_left_for_regc_on({&b, &c}));
  }
}

// A user's login and logout are announced by one task at its server and its mailbox changes by
// the command that made them, so they may leave in either order: a write stored as its writer
// leaves reaches the next server after the writer's removal, and the deletes of the messages a
// login delivered may reach it before the reader's record. Each server still takes them, and
// keeps the link: every message reaches the far end, and once read there is read nowhere else.
TEST_F(LinkedChainOfflineMessagesTest, MailboxChangesCrossingTheirSendersAnnouncementsStillGoAlongTheChain) {
  constexpr int kRounds = 6;
  std::vector<std::string> bodies;
  for (int round = 0; round < kRounds; ++round) {
    const std::string writer_name = "leaver" + std::to_string(round);
    auto writer = log_in_to(a, writer_name);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*c.observer, writer_name, kWhoisOnlineType, kWait)) << all_stderr();
    bodies.push_back("left as it went " + std::to_string(round));
    // Gone at once, while its message is still being stored.
    ASSERT_TRUE(writer->send(kPrivateMessageType, "regc " + bodies.back()));
    writer.reset();
    ASSERT_TRUE(whois_not_online_until(*c.observer, writer_name, kWait)) << all_stderr();
  }
  ASSERT_NO_FATAL_FAILURE(flooded_through(a, c, "after the writers"));

  // Delivered at once at the login, the deletes flooded as the login is announced.
  auto reader = log_in_to(c, "regc", "regc-pass");
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> read;
  while (read.size() < bodies.size()) {
    const auto delivered = next_of(*reader, kPrivateMessageType, "leaver");
    if (!delivered) break;
    read.push_back(delivered->payload.substr(delivered->payload.find("left as it went")));
  }
  std::ranges::sort(read);
  EXPECT_EQ(read, bodies) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(flooded_through(c, a, "after the reader"));
  ASSERT_NO_FATAL_FAILURE(leave_everywhere(reader, c, "regc"));
  // A login on A, then on B, each once the one before has left every server's view: B's "not
  // online" must not come from before it heard of the login on A.
  ASSERT_NO_FATAL_FAILURE(nothing_left_for_regc_on({&a, &b}));
}

}  // namespace linked_chain_offline_messages_end_to_end
}  // namespace korvane::end_to_end
