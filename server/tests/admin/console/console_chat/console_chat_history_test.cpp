// The console's kept conversations: which conversation a message goes to and what counts as
// unread, the bounds (lines per conversation, lines and text bytes in all, conversations) with
// the oldest lines counted as they go, read marks published to every page, forgetting, and a
// subscription taken with the history that sees exactly what comes after it; the stored private
// messages a read or a close releases, and the lines read back at start.

#include "admin/console/console_chat/console_chat_history.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::console_chat {
namespace {

ConsoleChannelMessage message(std::string channel, std::string sender, std::string text, ConsoleMessageKind kind,
                              std::string recipient = {}) {
  return ConsoleChannelMessage{std::move(channel), std::move(sender), std::move(text), kind, std::move(recipient)};
}

ConsoleChannelMessage from(std::string sender, std::string text) {
  return message("", std::move(sender), std::move(text), ConsoleMessageKind::Private);
}

ConsoleChatHistory::Clock fixed_clock() {
  return [] { return std::int64_t{1000}; };
}

std::vector<std::string> texts_of(const ConsoleConversation& conversation) {
  std::vector<std::string> texts;
  for (const auto& line : conversation.lines) texts.push_back(line.text);
  return texts;
}

const ConsoleConversation* find(const std::vector<ConsoleConversation>& conversations, std::string_view name) {
  for (const auto& conversation : conversations) {
    if (conversation.name == name) return &conversation;
  }
  return nullptr;
}

TEST(ConsoleChatHistoryTest, EachMessageGoesToItsConversationAndOnlyWhatOthersSayIsUnread) {
  ConsoleChatHistory history(channel_notifications::new_console_channel_view(), {}, fixed_clock());
  history.record(message("#lobby", "Console-1", "", ConsoleMessageKind::Joined), false);
  history.record(message("#lobby", "", "Talk here", ConsoleMessageKind::Topic), false);
  history.record(message("#lobby", "bob", "hi", ConsoleMessageKind::Public), false);
  history.record(message("#LOBBY", "Console-1", "hello", ConsoleMessageKind::Public), true);
  history.record(from("alice", "psst"), false);
  history.record(message("", "Console-1", "back", ConsoleMessageKind::Private, "ALICE"), true);
  history.record(message("", "", "No such user.", ConsoleMessageKind::Notice), false);
  // A part from a channel no conversation is kept for starts none.
  history.record(message("#gone", "bob", "", ConsoleMessageKind::Parted), false);
  // A read message is never a line.
  history.record(message("", "alice", "", ConsoleMessageKind::Read), false);

  const auto followed = history.follow();
  EXPECT_EQ(encode_console_chat_json(followed.conversations, followed.figures),
            R"({"conversations":[)"
            R"({"dropped":0,"kind":"channel","lines":[)"
            R"({"kind":"joined","sender":"Console-1","text":"","time":1000},)"
            R"({"kind":"topic","sender":"","text":"Talk here","time":1000},)"
            R"({"kind":"public","sender":"bob","text":"hi","time":1000},)"
            R"({"kind":"public","own":true,"sender":"Console-1","text":"hello","time":1000}],)"
            R"("name":"#lobby","topic":"Talk here","unread":1},)"
            R"({"dropped":0,"kind":"private","lines":[)"
            R"({"kind":"private","sender":"alice","text":"psst","time":1000},)"
            R"({"kind":"private","own":true,"recipient":"ALICE","sender":"Console-1","text":"back","time":1000}],)"
            R"("name":"alice","unread":1},)"
            R"({"dropped":0,"kind":"server","lines":[{"kind":"notice","sender":"","text":"No such user.","time":1000}],)"
            R"("name":"","unread":1}],"droppedConversations":0,"droppedLines":0})");
}

TEST(ConsoleChatHistoryTest, PastEachBoundTheOldestLinesGoAndAreCounted) {
  struct Case {
    std::string name;
    ConsoleChatLimits limits;
    std::vector<ConsoleChannelMessage> messages;
    // Per kept conversation: its texts and its dropped count; conversations not listed are gone.
    std::vector<std::pair<std::string, std::pair<std::vector<std::string>, std::uint64_t>>> kept;
    ConsoleChatFigures figures;
  };
  const std::vector<Case> cases = {
      {"lines per conversation",
       {.lines_per_conversation = 3},
       {from("bob", "b0"), from("bob", "b1"), from("bob", "b2"), from("bob", "b3"), from("bob", "b4")},
       {{"bob", {{"b2", "b3", "b4"}, 2}}},
       {1, 3, 15, 2, 0}},
      {"lines in all, the oldest of all first",
       {.lines_in_all = 4},
       {from("bob", "b0"), from("carol", "c0"), from("bob", "b1"), from("carol", "c1"), from("carol", "c2")},
       {{"bob", {{"b1"}, 1}}, {"carol", {{"c0", "c1", "c2"}, 0}}},
       {2, 4, 26, 1, 0}},
      {"text bytes in all",
       {.text_bytes_in_all = 12},
       {from("bob", "b0"), from("bob", "b1"), from("bob", "b2")},
       {{"bob", {{"b1", "b2"}, 1}}},
       {1, 2, 10, 1, 0}},
      {"conversations: the one whose last line is oldest goes whole",
       {.conversations = 2},
       {from("ann", "a0"), from("bob", "b0"), from("ann", "a1"), from("carol", "c0")},
       {{"ann", {{"a0", "a1"}, 0}}, {"carol", {{"c0"}, 0}}},
       {2, 3, 17, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleChatHistory history(channel_notifications::new_console_channel_view(), c.limits, fixed_clock());
    for (const auto& m : c.messages) history.record(m, false);
    const auto followed = history.follow();
    ASSERT_EQ(followed.conversations.size(), c.kept.size());
    for (const auto& [name, kept] : c.kept) {
      const ConsoleConversation* conversation = find(followed.conversations, name);
      ASSERT_NE(conversation, nullptr) << name;
      EXPECT_EQ(texts_of(*conversation), kept.first) << name;
      EXPECT_EQ(conversation->dropped, kept.second) << name;
    }
    const auto figures = history.figures();
    EXPECT_EQ(figures.conversations, c.figures.conversations);
    EXPECT_EQ(figures.lines, c.figures.lines);
    EXPECT_EQ(figures.text_bytes, c.figures.text_bytes);
    EXPECT_EQ(figures.dropped_lines, c.figures.dropped_lines);
    EXPECT_EQ(figures.dropped_conversations, c.figures.dropped_conversations);
  }
}

TEST(ConsoleChatHistoryTest, UnreadLinesThatWentPastTheBoundStayCountedUntilRead) {
  ConsoleChatHistory history(channel_notifications::new_console_channel_view(), {.lines_per_conversation = 2},
                             fixed_clock());
  for (const char* text : {"1", "2", "3", "4"}) history.record(from("bob", text), false);
  auto followed = history.follow();
  ASSERT_EQ(followed.conversations.size(), 1U);
  EXPECT_EQ(followed.conversations[0].unread, 4U);
  EXPECT_EQ(followed.conversations[0].dropped, 2U);
  (void)history.mark_read(ConversationKind::Private, "BOB");
  EXPECT_EQ(history.follow().conversations[0].unread, 0U);
}

TEST(ConsoleChatHistoryTest, AReadMarkNamesTheConversationToEveryFollowerAndForgettingRemovesIt) {
  ConsoleChatHistory history(channel_notifications::new_console_channel_view(), {}, fixed_clock());
  history.record(from("bob", "before"), false);
  history.record(message("#lobby", "bob", "hi", ConsoleMessageKind::Public), false);
  auto followed = history.follow();
  ASSERT_TRUE(followed.receiver);
  auto& receiver = *followed.receiver;
  // Only what is kept after the history was taken arrives, in the order it was kept.
  EXPECT_EQ(receiver.try_recv().error().kind, rt::broadcast::RecvErrorKind::Empty);

  history.record(from("bob", "after"), false);
  (void)history.mark_read(ConversationKind::Private, "Bob");
  (void)history.mark_read(ConversationKind::Channel, "#LOBBY");
  (void)history.mark_read(ConversationKind::Private, "nobody");  // not kept: nothing to tell
  EXPECT_EQ(receiver.try_recv(), from("bob", "after"));
  EXPECT_EQ(receiver.try_recv(), message("", "bob", "", ConsoleMessageKind::Read));
  EXPECT_EQ(receiver.try_recv(), message("#lobby", "", "", ConsoleMessageKind::Read));
  EXPECT_EQ(receiver.try_recv().error().kind, rt::broadcast::RecvErrorKind::Empty);

  (void)history.forget(ConversationKind::Private, "BOB");
  const auto after = history.follow();
  ASSERT_EQ(after.conversations.size(), 1U);
  EXPECT_EQ(after.conversations[0].name, "#lobby");
  EXPECT_EQ(after.figures.lines, 1U);
  EXPECT_EQ(after.figures.text_bytes, 5U);
  EXPECT_EQ(after.figures.dropped_lines, 0U);  // forgotten, not dropped

  // A channel left takes the lines still on their way no more; the topic of a new join starts it.
  (void)history.forget(ConversationKind::Channel, "#Lobby");
  history.record(message("#lobby", "bob", "late", ConsoleMessageKind::Public), false);
  EXPECT_TRUE(history.follow().conversations.empty());
  history.record(message("#lobby", "", "Talk here", ConsoleMessageKind::Topic), false);
  history.record(message("#lobby", "bob", "again", ConsoleMessageKind::Public), false);
  const auto rejoined = history.follow();
  ASSERT_EQ(rejoined.conversations.size(), 1U);
  EXPECT_EQ(texts_of(rejoined.conversations[0]), (std::vector<std::string>{"Talk here", "again"}));
}

TEST(ConsoleChatHistoryTest, AReadOrACloseReleasesThePartnersStoredMessagesUpToTheNewestKept) {
  ConsoleChatHistory history(channel_notifications::new_console_channel_view(), {.lines_per_conversation = 1},
                             fixed_clock());
  history.record(from("Bob", "restored"), false, StoredLine{4, 500, true});
  history.record(from("bob", "later"), false, StoredLine{9, 0, false});  // the restored line goes past the bound
  history.record(from("carol", "not stored"), false);
  history.record(message("#lobby", "", "Talk here", ConsoleMessageKind::Topic), false);

  const auto followed = history.follow();
  // Read back at start, a line keeps its time and says so; a new one takes the clock's.
  EXPECT_EQ(encode_console_chat_json({followed.conversations[0]}, followed.figures),
            R"({"conversations":[{"dropped":1,"kind":"private","lines":[)"
            R"({"kind":"private","sender":"bob","text":"later","time":1000}],"name":"Bob","unread":2}],)"
            R"("droppedConversations":0,"droppedLines":1})");
  ConsoleChatHistory restored_only(channel_notifications::new_console_channel_view(), {}, fixed_clock());
  restored_only.record(from("dora", "hi"), false, StoredLine{2, 500, true});
  const auto kept = restored_only.follow();
  EXPECT_EQ(encode_console_chat_json(kept.conversations, kept.figures),
            R"({"conversations":[{"dropped":0,"kind":"private","lines":[)"
            R"({"kind":"private","restored":true,"sender":"dora","text":"hi","time":500}],"name":"dora","unread":1}],)"
            R"("droppedConversations":0,"droppedLines":0})");

  struct Case {
    bool read;
    ConversationKind kind;
    std::string name;
    std::optional<StoredRelease> released;
  };
  const std::vector<Case> cases = {
      {true, ConversationKind::Private, "BOB", StoredRelease{"Bob", 9}},  // dropped lines included
      {true, ConversationKind::Private, "bob", StoredRelease{"Bob", 9}},  // read again: still all of them
      {true, ConversationKind::Private, "carol", std::nullopt},           // nothing stored
      {true, ConversationKind::Channel, "#lobby", std::nullopt},
      {true, ConversationKind::Private, "nobody", std::nullopt},
      {false, ConversationKind::Private, "bob", StoredRelease{"Bob", 9}},
      {false, ConversationKind::Private, "bob", std::nullopt},  // closed already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.read ? " read" : " closed"));
    const auto released = c.read ? history.mark_read(c.kind, c.name) : history.forget(c.kind, c.name);
    ASSERT_EQ(released.has_value(), c.released.has_value());
    if (!released) continue;
    EXPECT_EQ(released->sender, c.released->sender);
    EXPECT_EQ(released->up_to_id, c.released->up_to_id);
  }
}

}  // namespace
}  // namespace korvane::console_chat
