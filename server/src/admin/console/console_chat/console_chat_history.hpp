#pragma once
// The console user's conversations as the server keeps them for the browser console: one per
// channel, one per private partner and one for the server's notices, each with its recent lines,
// its unread count and, for a channel, its topic. Every message the console user receives or
// sends goes through `record`, which keeps it and publishes it on the console channel view under
// one lock, so a page that takes the history and its subscription together (`follow`) misses
// nothing and sees nothing twice. Kept in memory for the process's life, across console renames;
// bounded (ConsoleChatLimits): past a bound the oldest lines go and are counted. The private
// messages others send it are also kept in the data root until read (the console session stores
// them before it records them here, and restores them at start); a read or a close says which of
// them it releases. Owned by the
// console session; the session task, the console routes and the event WebSocket call it from any
// thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/sync/broadcast.hpp"
#include "state/channels/notices/console_channel_view.hpp"

namespace korvane::console_chat {

using channel_notifications::ConsoleChannelMessage;
using channel_notifications::ConsoleChannelView;
using channel_notifications::ConsoleMessageKind;

enum class ConversationKind : std::uint8_t { Channel, Private, Server };

// "channel", "private", "server"; none for any other word.
[[nodiscard]] std::optional<ConversationKind> conversation_kind_of(std::string_view word);
std::string_view conversation_kind_word(ConversationKind kind);

struct ConsoleChatLimits {
  std::size_t lines_per_conversation = 100;
  std::size_t lines_in_all = 2000;
  std::size_t text_bytes_in_all = 2 * 1024 * 1024;  // senders, texts, recipients and records of the kept lines
  std::size_t conversations = 200;
};

struct ConsoleChatLine {
  ConsoleMessageKind kind = ConsoleMessageKind::Public;
  std::string sender;
  std::string text;
  std::string recipient;  // set on a private message the console user sent
  std::string record;     // a notice's record (its JSON object), empty for none
  bool own = false;       // said by the console user
  std::int64_t time_ms = 0;  // when it was kept, milliseconds since the Unix epoch
  std::uint64_t order = 0;   // its place among every line kept, oldest first
  bool restored = false;     // received before the server last started, kept in the data root
};

// What a line kept in the data root carries into the history.
struct StoredLine {
  std::int64_t id = 0;       // its row; 0 for a line not stored
  std::int64_t time_ms = 0;  // when it was received; 0 for now
  bool restored = false;     // read back at start
};

// The stored messages of one partner that a read or a close of its conversation releases: those
// with ids up to `up_to_id`.
struct StoredRelease {
  std::string sender;
  std::int64_t up_to_id = 0;
};

struct ConsoleConversation {
  ConversationKind kind = ConversationKind::Server;
  std::string name;   // the channel or the partner as first named; empty for the server's notices
  std::string topic;  // a channel's, from its last topic message
  std::deque<ConsoleChatLine> lines;  // oldest first
  std::uint64_t unread = 0;   // lines said by others since the conversation was last read
  std::uint64_t dropped = 0;  // lines that went past a bound
  std::uint64_t created = 0;
  std::uint64_t last_activity = 0;
  std::int64_t newest_stored_id = 0;  // of its lines kept in the data root, dropped ones included
};

// What the history holds now, for its readers and tests.
struct ConsoleChatFigures {
  std::size_t conversations = 0;
  std::size_t lines = 0;
  std::size_t text_bytes = 0;
  std::uint64_t dropped_lines = 0;          // every line that went past a bound
  std::uint64_t dropped_conversations = 0;  // whole conversations that went past the bound
};

class ConsoleChatHistory {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds since the Unix epoch

  explicit ConsoleChatHistory(ConsoleChannelView view, ConsoleChatLimits limits = {}, Clock clock = {});
  ConsoleChatHistory(const ConsoleChatHistory&) = delete;
  ConsoleChatHistory& operator=(const ConsoleChatHistory&) = delete;

  const ConsoleChannelView& view() const { return view_; }
  // Now by the history's clock.
  std::int64_t now() const { return clock_(); }

  // Keeps the message in its conversation (a channel's when it names one, else the partner's of
  // a private message, else the server's) and publishes it. `own`: said by the console user, so
  // not unread. A member's part from a channel no conversation is kept for is only published.
  // `stored`: the row of a private message kept in the data root, and its time when read back.
  void record(ConsoleChannelMessage message, bool own, StoredLine stored = {});

  // The conversation read: its unread count goes to 0 and a Read message names it to every
  // page. Nothing for a conversation not kept. The stored messages it releases, if any.
  [[nodiscard]] std::optional<StoredRelease> mark_read(ConversationKind kind, std::string_view name);

  // The conversation no longer kept (closed in a page, or a channel left). A channel forgotten
  // takes no further lines (those still on their way when the console left) until a topic
  // message, which every join answers, starts it again. The stored messages it releases, if any.
  [[nodiscard]] std::optional<StoredRelease> forget(ConversationKind kind, std::string_view name);

  // The conversations in the order they began, and a subscription to every message recorded
  // after them.
  struct Following {
    std::vector<ConsoleConversation> conversations;
    ConsoleChatFigures figures;
    std::optional<rt::broadcast::Receiver<ConsoleChannelMessage>> receiver;
  };
  [[nodiscard]] Following follow() const;

  [[nodiscard]] ConsoleChatFigures figures() const;

 private:
  struct Key {
    ConversationKind kind;
    std::string folded;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(ConversationKind kind, std::string_view name);

  ConsoleConversation* conversation_for(const Key& key, std::string_view name, bool create);
  void drop_oldest_conversation(const Key& keep);
  void drop_oldest_line();
  void remove_line_front(ConsoleConversation& conversation);
  void publish(ConsoleChannelMessage message) const;
  static std::optional<StoredRelease> release_of(const ConsoleConversation& conversation);

  const ConsoleChannelView view_;
  const ConsoleChatLimits limits_;
  const Clock clock_;

  mutable std::mutex mutex_;  // guards what follows; taken before the view's own lock
  std::map<Key, ConsoleConversation> conversations_;
  std::set<std::string> forgotten_channels_;  // folded; at most `limits_.conversations`
  std::uint64_t next_order_ = 1;
  std::size_t lines_ = 0;
  std::size_t text_bytes_ = 0;
  std::uint64_t dropped_lines_ = 0;
  std::uint64_t dropped_conversations_ = 0;
};

// {"conversations":[{"dropped":n,"kind":"channel","lines":[{"kind":...,"own":true,"recipient":...,
// "record":{...},"sender":...,"text":...,"time":ms},...],"name":...,"topic":...,"unread":n},...],
// "droppedConversations":n,"droppedLines":n}: keys in byte order, "own" only on the console
// user's own lines, "restored":true only on lines received before the server last started, "recipient" only on its private messages, "record" only on notices that
// have one and "topic" only on channels. Every text came out of a strict decoder or a checked
// request, so it is valid UTF-8; a text that is not writes "{}" instead.
[[nodiscard]] std::string encode_console_chat_json(const std::vector<ConsoleConversation>& conversations,
                                                   const ConsoleChatFigures& figures);

}  // namespace korvane::console_chat
