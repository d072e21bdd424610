// Offline-message events of linked users: a sender the delivering link session reports is heard,
// and so is one nobody reports (its announcement and its mailbox changes cross at its server); one
// the directory knows otherwise closes the link, but for the removal of one read message. A new message is stored for its recipient (or handed to the guild), a deletion or a
// clear changes the sender's own mailbox.

#include "commands/linked/network_updates/offline_message_events.hpp"

#include "stored_fixture.hpp"
#include "storage/offline_messages/offline_message_store.hpp"

namespace korvane::linked_commands::testing {
namespace {

using link_events::LinkEventDisposition;
using link_events::LinkEventRoute;

class LinkedOfflineMessages : public StoredLinkedCommandsTest {
 protected:
  LinkEventDisposition apply(std::uint16_t type, std::string payload, std::uint32_t link_id = kB,
                             std::uint64_t generation = kSession) {
    return rt::block_on(runtime_, apply_linked_offline_message_event(
                                      context, event_of(type, std::move(payload), LinkEventRoute::Broadcast,
                                                        link_id, generation)));
  }

  std::vector<msgserv_store::OfflineMessage> mailbox(std::string_view recipient) {
    return msgserv_store::list_offline_messages(*database, recipient, false, 50).value();
  }

  void store(std::string_view recipient, std::string_view sender, std::string_view body) {
    ASSERT_TRUE(msgserv_store::insert_offline_message(*database, recipient, sender, "2026/01/02", "03:04:05", body, 100)
                    .value());
  }
};

TEST_F(LinkedOfflineMessages, AMessageFromAReportedUserIsStoredForItsRecipient) {
  EXPECT_EQ(apply(kLinkedOfflineWriteType, "bob ann see you tomorrow"), LinkEventDisposition::Applied);
  const auto stored = mailbox("ann");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sender, "bob");
  EXPECT_EQ(stored[0].body, "see you tomorrow");
  EXPECT_TRUE(stored[0].unread);
  EXPECT_EQ(stored[0].stamp_date.size(), 10u) << stored[0].stamp_date;
  EXPECT_EQ(stored[0].stamp_time.size(), 8u) << stored[0].stamp_time;
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedOfflineMessages, SendersTheDirectoryKnowsOtherwiseCloseTheLinkAndStoreNothing) {
  const struct {
    const char* what;
    std::string payload;
    std::uint32_t link_id;
    std::uint64_t generation;
  } cases[] = {
      {"a sender another server reports", "carol ann hi", kB, kSession},
      {"a sender of an earlier session of the link", "bob ann hi", kB, kSession + 1},
      {"a sender spelled otherwise", "Bob ann hi", kB, kSession},
      {"a payload that begins with a space", " bob ann hi", kB, kSession},
      {"an empty payload", "", kB, kSession},
      {"a sender that is no CP932 text", "\x81 ann hi", kB, kSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply(kLinkedOfflineWriteType, c.payload, c.link_id, c.generation), LinkEventDisposition::CloseLink);
  }
  EXPECT_TRUE(mailbox("ann").empty());
  EXPECT_TRUE(lines.empty());
}

// A write stored just before its writer logged out, and the delete of a message read at a login
// not yet announced here: the sender is no remote user here, and the change still applies. It
// goes on to peers of this build only: one of another kind closes its link on a sender it was
// never told of.
TEST_F(LinkedOfflineMessages, ASenderNobodyReportsIsHeard) {
  EXPECT_EQ(apply(kLinkedOfflineWriteType, "zed ann left before this came"), LinkEventDisposition::AppliedForOwnKind);
  ASSERT_EQ(mailbox("ann").size(), 1u);
  EXPECT_EQ(mailbox("ann")[0].sender, "zed");
  store("zed", "ann", "read at login");
  EXPECT_EQ(apply(kLinkedOfflineDeleteType, "zed 2026/01/02 03:04:05 ann read at login"),
            LinkEventDisposition::AppliedForOwnKind);
  EXPECT_TRUE(mailbox("zed").empty());
  store("zed", "ann", "cleared");
  EXPECT_EQ(apply(kLinkedOfflineClearType, "zed"), LinkEventDisposition::AppliedForOwnKind);
  EXPECT_TRUE(mailbox("zed").empty());
  EXPECT_TRUE(lines.empty());
}

// A link that forms passes on the removals made while a server was cut off, from the server that
// kept them, whoever reports their user by then: a removal of one read message is heard from any
// route, and passed on to peers of this build only; a write or a clear from such a route still
// closes the link.
TEST_F(LinkedOfflineMessages, ARemovalIsHeardWhoeverReportsItsUser) {
  store("carol", "ann", "read elsewhere");
  EXPECT_EQ(apply(kLinkedOfflineDeleteType, "carol 2026/01/02 03:04:05 ann read elsewhere"),
            LinkEventDisposition::AppliedForOwnKind);
  EXPECT_TRUE(mailbox("carol").empty());
  store("carol", "ann", "kept");
  EXPECT_EQ(apply(kLinkedOfflineClearType, "carol"), LinkEventDisposition::CloseLink);
  EXPECT_EQ(mailbox("carol").size(), 1u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedOfflineMessages, AMessageWithoutABodyIsNotStored) {
  EXPECT_EQ(apply(kLinkedOfflineWriteType, "bob ann"), LinkEventDisposition::Applied);
  EXPECT_EQ(apply(kLinkedOfflineDeleteType, "bob ann 2026/01/02"), LinkEventDisposition::Applied);
  EXPECT_TRUE(mailbox("ann").empty());
}

// The delete reads as the user's own delete on its server: "<date> <time> <sender> <body>", with
// that server's stamps, which may lie a second from those of the copy here.
TEST_F(LinkedOfflineMessages, ADeletionTakesTheMatchingMessageOfTheSendersOwnMailbox) {
  const struct {
    const char* what;
    std::string payload;
    std::vector<std::string> left;  // bob's bodies left, newest first
  } cases[] = {
      {"the stamps of the copy here", "bob 2026/01/02 03:04:05 ann first", {"second"}},
      {"its server's stamps a second later", "bob 2026/01/02 03:04:06 ann first", {"second"}},
      {"another body", "bob 2026/01/02 03:04:05 ann third", {"second", "first"}},
      {"another sender", "bob 2026/01/02 03:04:05 carl first", {"second", "first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(msgserv_store::delete_offline_messages_for_recipient(*database, "bob").has_value());
    store("bob", "ann", "first");
    store("bob", "ann", "second");
    EXPECT_EQ(apply(kLinkedOfflineDeleteType, c.payload), LinkEventDisposition::Applied);
    std::vector<std::string> left;
    for (const auto& row : mailbox("bob")) left.push_back(row.body);
    EXPECT_EQ(left, c.left);
  }
  store("ann", "ann", "first");
  EXPECT_EQ(apply(kLinkedOfflineDeleteType, "bob 2026/01/02 03:04:05 ann first"), LinkEventDisposition::Applied);
  EXPECT_EQ(mailbox("bob").size(), 1u);
  EXPECT_EQ(mailbox("ann").size(), 1u) << "only the sender's own mailbox";
  EXPECT_EQ(apply(kLinkedOfflineClearType, "bob"), LinkEventDisposition::Applied);
  EXPECT_TRUE(mailbox("bob").empty());
  EXPECT_EQ(mailbox("ann").size(), 1u);
}

// Through the relay for linked senders, whose failure answers nobody sees: never through the
// one of this server's own private messages.
TEST_F(LinkedOfflineMessages, AMessageForAGuildUserGoesToTheGuildAndIsNotStored) {
  std::vector<std::string> relayed;
  context.server.guild_linked_offline_messages = [&](std::string_view sender, std::string_view target,
                                                     std::string_view text) {
    if (target != "gus") return false;
    relayed.push_back(std::string(sender) + ">" + std::string(target) + ": " + std::string(text));
    return true;
  };
  context.server.guild_private_messages = [&](std::string_view sender, std::string_view target, std::string_view) {
    relayed.push_back("told as a local message: " + std::string(sender) + ">" + std::string(target));
    return true;
  };
  EXPECT_EQ(apply(kLinkedOfflineWriteType, "bob gus hello there"), LinkEventDisposition::Applied);
  EXPECT_EQ(apply(kLinkedOfflineWriteType, "bob ann hello there"), LinkEventDisposition::Applied);
  EXPECT_EQ(relayed, std::vector<std::string>{"bob>gus: hello there"});
  EXPECT_TRUE(mailbox("gus").empty());
  EXPECT_EQ(mailbox("ann").size(), 1u);
}

TEST_F(LinkedOfflineMessages, WithoutADatabaseTheEventIsLoggedAndStillApplied) {
  context.server.database.reset();
  EXPECT_EQ(apply(kLinkedOfflineClearType, "bob"), LinkEventDisposition::Applied);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_MSGSERV_DEGRADED linked-no-database\n"});
}

}  // namespace
}  // namespace korvane::linked_commands::testing
