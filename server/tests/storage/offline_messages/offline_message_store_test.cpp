#include "storage/offline_messages/offline_message_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::msgserv_store {
namespace {

using db::MainDatabase;
using db::testing::TempDatabase;

class OfflineMessageStoreTest : public ::testing::Test {
 protected:
  OfflineMessageStoreTest() : database_(open()) {}

  MainDatabase open() {
    auto opened = db::schema::open_main_database(temp_.path());
    EXPECT_TRUE(opened.has_value());
    return opened.value_or(MainDatabase(temp_.path()));
  }

  void store(std::string_view recipient, std::string_view sender, std::string_view body,
             std::string_view date = "2024/01/02", std::string_view time = "03:04:05") {
    auto stored = insert_offline_message(database_, recipient, sender, date, time, body, 100);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored);
  }

  std::vector<OfflineMessage> list(std::string_view recipient, bool unread_only = false, std::uint32_t limit = 1000) {
    auto listed = list_offline_messages(database_, recipient, unread_only, limit);
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<OfflineMessage>{});
  }

  TempDatabase temp_;
  MainDatabase database_;
};

TEST_F(OfflineMessageStoreTest, RecipientMatchesInAnyCaseAndSenderKeepsItsCase) {
  store("MiXed", "SenderName", "hello");
  for (std::string_view name : {"MIXED", "mixed", "MiXed"}) {
    auto messages = list(name);
    ASSERT_EQ(messages.size(), 1u) << name;
    EXPECT_EQ(messages[0].sender, "SenderName");
    EXPECT_EQ(messages[0].body, "hello");
    EXPECT_EQ(messages[0].stamp_date, "2024/01/02");
    EXPECT_EQ(messages[0].stamp_time, "03:04:05");
    EXPECT_TRUE(messages[0].unread);
  }
  ASSERT_TRUE(delete_offline_messages_for_recipient(database_, "MIXED").has_value());
  EXPECT_TRUE(list("mixed").empty());
}

TEST_F(OfflineMessageStoreTest, RecipientFoldUsesTheFinalSigma) {
  // "ΟΔΟΣ" folds to "οδος" with a final sigma; both spellings reach the same messages.
  store("ΟΔΟΣ", "a", "x");
  EXPECT_EQ(list("οδος").size(), 1u);
  EXPECT_TRUE(list("οδοσ").empty());
}

TEST_F(OfflineMessageStoreTest, ListsNewestFirstAndUnreadOnly) {
  store("bob", "a", "first");
  store("bob", "a", "second");
  store("bob", "a", "third");
  auto all = list("bob");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].body, "third");
  EXPECT_EQ(all[2].body, "first");
  EXPECT_GT(all[0].id, all[1].id);

  const std::int64_t ids[] = {all[0].id, all[2].id};
  ASSERT_TRUE(mark_offline_messages_read(database_, ids).has_value());
  auto unread = list("bob", true);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].body, "second");
  auto again = list("bob");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_FALSE(again[0].unread);
  EXPECT_TRUE(again[1].unread);
}

TEST_F(OfflineMessageStoreTest, MarkReadWithNothingOrUnknownIdsSucceeds) {
  EXPECT_TRUE(mark_offline_messages_read(database_, {}).has_value());
  // An empty list must not even open the database.
  EXPECT_TRUE(
      mark_offline_messages_read(MainDatabase(temp_.dir() / "missing" / "main.sqlite"), {})
          .has_value());
  const std::int64_t unknown[] = {12345};
  EXPECT_TRUE(mark_offline_messages_read(database_, unknown).has_value());
}

TEST_F(OfflineMessageStoreTest, MatchingDeleteRemovesTheOldestPerCall) {
  store("bob", "Alice", "same");
  store("bob", "ALICE", "same");
  const auto before = list("bob");
  ASSERT_EQ(before.size(), 2u);
  for (int round = 0; round < 2; ++round) {
    auto deleted =
        delete_matching_offline_message(database_, "BOB", "2024/01/02", "03:04:05", "alice", "same");
    ASSERT_TRUE(deleted.has_value());
    EXPECT_TRUE(*deleted);
    auto left = list("bob");
    ASSERT_EQ(left.size(), static_cast<std::size_t>(1 - round));
    if (round == 0) {
      EXPECT_EQ(left[0].sender, "ALICE");  // the older one went first
    }
  }
  auto third =
      delete_matching_offline_message(database_, "bob", "2024/01/02", "03:04:05", "alice", "same");
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(*third);
}

// Rows equal in date, time and body from two senders: a delete removes the named sender's
// oldest row and leaves the other sender's, older or not.
TEST_F(OfflineMessageStoreTest, MatchingDeleteTakesTheNamedSendersOlderRowAmongOthers) {
  store("bob", "carol", "same");
  store("bob", "alice", "same");
  store("bob", "alice", "same");
  const auto before = list("bob");  // newest first
  ASSERT_EQ(before.size(), 3u);
  auto deleted = delete_matching_offline_message(database_, "bob", "2024/01/02", "03:04:05", "alice", "same");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(*deleted);
  const auto left = list("bob");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, before[0].id);  // alice's newer row
  EXPECT_EQ(left[1].id, before[2].id);  // carol's row
}

TEST_F(OfflineMessageStoreTest, MatchingDeleteNeedsEveryFieldToMatch) {
  store("bob", "alice", "body");
  struct Case {
    const char* name;
    std::string_view date, time, sender, body;
  };
  const Case cases[] = {
      {"body differs", "2024/01/02", "03:04:05", "alice", "bodY"},
      {"date differs", "2024/01/03", "03:04:05", "alice", "body"},
      {"time differs", "2024/01/02", "03:04:06", "alice", "body"},
      {"sender differs", "2024/01/02", "03:04:05", "alicf", "body"},
  };
  for (const Case& c : cases) {
    auto deleted = delete_matching_offline_message(database_, "bob", c.date, c.time, c.sender, c.body);
    ASSERT_TRUE(deleted.has_value()) << c.name;
    EXPECT_FALSE(*deleted) << c.name;
  }
  EXPECT_EQ(list("bob").size(), 1u);
}

// A linked server's delete names the stamps of its own copy, which may lie a second or more from
// those this server gave its copy: the copy with those stamps goes, else the oldest of that sender
// with that body. A user's own delete still needs the stamps.
TEST_F(OfflineMessageStoreTest, RelayedDeleteTakesACopyStampedInAnotherSecond) {
  struct Case {
    const char* what;
    bool relayed;
    std::string_view time, sender, body;
    std::vector<std::string> left;  // the stamp times of the rows left, newest first
  };
  const Case cases[] = {
      {"the exact stamp, not the older copy", true, "03:04:06", "alice", "hi", {"03:04:07", "03:04:05"}},
      {"another stamp: the oldest copy", true, "03:04:09", "ALICE", "hi", {"03:04:07", "03:04:06"}},
      {"another body", true, "03:04:09", "alice", "hi!", {"03:04:07", "03:04:06", "03:04:05"}},
      {"the stamps of another sender's copy: the oldest of the sender's", true, "03:04:07", "alice", "hi",
       {"03:04:07", "03:04:06"}},
      {"another sender", true, "03:04:06", "dave", "hi", {"03:04:07", "03:04:06", "03:04:05"}},
      {"a user's own delete with another stamp", false, "03:04:09", "alice", "hi",
       {"03:04:07", "03:04:06", "03:04:05"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(delete_offline_messages_for_recipient(database_, "bob").has_value());
    store("bob", "alice", "hi", "2024/01/02", "03:04:05");
    store("bob", "alice", "hi", "2024/01/02", "03:04:06");
    store("bob", "carol", "hi", "2024/01/02", "03:04:07");
    auto deleted = c.relayed ? delete_relayed_offline_message(database_, "bob", "2024/01/02", c.time, c.sender, c.body)
                             : delete_matching_offline_message(database_, "bob", "2024/01/02", c.time, c.sender, c.body);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, c.left.size() == 2);
    std::vector<std::string> left;
    for (const OfflineMessage& row : list("bob")) left.push_back(row.stamp_time);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(OfflineMessageStoreTest, UnreadRowsAreCappedPerRecipientAndListsAreLimited) {
  for (int i = 0; i < 3; ++i) {
    auto stored = insert_offline_message(database_, "Carol", "s", "d", "t", std::to_string(i), 3);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored) << i;
  }
  // The fourth unread row for Carol (under any spelling) is refused; others are not affected.
  auto refused = insert_offline_message(database_, "CAROL", "s", "d", "t", "3", 3);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(*refused);
  store("dave", "s", "other");
  // Read rows do not count against the cap.
  const auto listed = list("carol", true, 2);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].body, "2");
  EXPECT_EQ(listed[1].body, "1");
  const std::int64_t first_read[] = {listed[0].id};
  ASSERT_TRUE(mark_offline_messages_read(database_, first_read).has_value());
  auto after_read = insert_offline_message(database_, "carol", "s", "d", "t", "3", 3);
  ASSERT_TRUE(after_read.has_value());
  EXPECT_TRUE(*after_read);
  EXPECT_EQ(list("carol").size(), 4u);
}

TEST_F(OfflineMessageStoreTest, TheConsolesMessagesAreKeptApartUntilTheirSenderIsReleased) {
  const auto keep = [&](std::string_view sender, std::string_view body, std::int64_t time_ms) {
    auto kept = keep_console_message(database_, sender, body, time_ms, 4);
    EXPECT_TRUE(kept.has_value());
    return kept.value_or(-1);
  };
  const auto kept_texts = [&] {
    auto listed = list_console_messages(database_, 100);
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> texts;
    for (const auto& row : listed.value_or(std::vector<ConsoleMessage>{})) texts.push_back(row.sender + ":" + row.body);
    return texts;
  };
  const std::int64_t first = keep("Bob", "one", 1767000000123);
  ASSERT_GT(first, 0);
  const std::int64_t second = keep("carol", "two", 2);
  const std::int64_t third = keep("BOB", "three", 3);
  const std::int64_t fourth = keep("bob", "four", 4);
  EXPECT_EQ(keep("dora", "past the cap", 5), 0);
  // None is any user's offline message.
  EXPECT_TRUE(list("bob").empty());

  auto listed = list_console_messages(database_, 100);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(listed->front(), (ConsoleMessage{first, "Bob", "one", 1767000000123}));
  auto newest = list_console_messages(database_, 1);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(*newest, (std::vector<ConsoleMessage>{ConsoleMessage{fourth, "bob", "four", 4}}));

  // Bob's up to the third under any case; carol's and bob's later one stay.
  ASSERT_TRUE(release_console_messages(database_, "bOb", third).has_value());
  EXPECT_EQ(kept_texts(), (std::vector<std::string>{"carol:two", "bob:four"}));
  ASSERT_TRUE(release_console_messages(database_, "carol", second - 1).has_value());
  EXPECT_EQ(kept_texts(), (std::vector<std::string>{"carol:two", "bob:four"}));
  ASSERT_TRUE(release_console_messages(database_, "carol", fourth).has_value());
  EXPECT_EQ(kept_texts(), (std::vector<std::string>{"bob:four"}));
}

TEST_F(OfflineMessageStoreTest, BrokenDatabaseGivesOpenAndSqlErrors) {
  auto missing = list_offline_messages(MainDatabase(temp_.dir() / "no" / "main.sqlite"), "x", false, 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), OfflineMessageStoreErrorKind::Open);

  auto connection = temp_.connect();
  db::testing::exec(connection, "DROP TABLE msgserv_messages");
  auto failed = insert_offline_message(database_, "x", "y", "d", "t", "b", 100);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), OfflineMessageStoreErrorKind::Sql);
  EXPECT_FALSE(failed.error().message().empty());
}

}  // namespace
}  // namespace korvane::msgserv_store
