#include "admin/console/console_chat/console_chat_history.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "admin/console/console_frames/console_frames.hpp"
#include "base/json/writer.hpp"
#include "name_key.hpp"

namespace korvane::console_chat {
namespace {

constexpr std::array<std::string_view, 3> kKindWords = {"channel", "private", "server"};

std::int64_t system_milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Lines an operator reads as said to them: joins, parts and topics are not unread.
bool said(ConsoleMessageKind kind) {
  switch (kind) {
    case ConsoleMessageKind::Public:
    case ConsoleMessageKind::Emote:
    case ConsoleMessageKind::Private:
    case ConsoleMessageKind::Notice: return true;
    default: return false;
  }
}

std::size_t text_bytes_of(const ConsoleChatLine& line) {
  return line.sender.size() + line.text.size() + line.recipient.size() + line.record.size();
}

// The conversation a message belongs to, and the name it is shown by.
std::pair<ConversationKind, std::string_view> conversation_of(const ConsoleChannelMessage& message) {
  if (!message.channel.empty()) return {ConversationKind::Channel, message.channel};
  if (message.kind == ConsoleMessageKind::Private) {
    return {ConversationKind::Private, message.recipient.empty() ? message.sender : message.recipient};
  }
  return {ConversationKind::Server, {}};
}

// The Read message that names a conversation as a line of it would.
ConsoleChannelMessage read_message(ConversationKind kind, std::string_view name) {
  ConsoleChannelMessage message;
  message.kind = ConsoleMessageKind::Read;
  if (kind == ConversationKind::Channel) message.channel = std::string(name);
  if (kind == ConversationKind::Private) message.sender = std::string(name);
  return message;
}

}  // namespace

std::optional<ConversationKind> conversation_kind_of(std::string_view word) {
  for (std::size_t i = 0; i < kKindWords.size(); ++i) {
    if (kKindWords[i] == word) return static_cast<ConversationKind>(i);
  }
  return std::nullopt;
}

std::string_view conversation_kind_word(ConversationKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

ConsoleChatHistory::ConsoleChatHistory(ConsoleChannelView view, ConsoleChatLimits limits, Clock clock)
    : view_(std::move(view)), limits_(limits), clock_(clock ? std::move(clock) : Clock(system_milliseconds)) {}

ConsoleChatHistory::Key ConsoleChatHistory::key_of(ConversationKind kind, std::string_view name) {
  return Key{kind, kind == ConversationKind::Server ? std::string() : encoding::lowercase_chars(name)};
}

void ConsoleChatHistory::publish(ConsoleChannelMessage message) const {
  if (view_) (void)view_->send(std::move(message));
}

ConsoleConversation* ConsoleChatHistory::conversation_for(const Key& key, std::string_view name, bool create) {
  const auto found = conversations_.find(key);
  if (found != conversations_.end()) return &found->second;
  if (!create) return nullptr;
  if (limits_.conversations == 0) return nullptr;
  while (conversations_.size() >= limits_.conversations) drop_oldest_conversation(key);
  ConsoleConversation& made = conversations_[key];
  made.kind = key.kind;
  made.name = std::string(name);
  made.created = next_order_;
  return &made;
}

// The conversation whose last line is the oldest goes whole; its lines are counted.
void ConsoleChatHistory::drop_oldest_conversation(const Key& keep) {
  auto oldest = conversations_.end();
  for (auto it = conversations_.begin(); it != conversations_.end(); ++it) {
    if (it->first == keep) continue;
    if (oldest == conversations_.end() || it->second.last_activity < oldest->second.last_activity) oldest = it;
  }
  if (oldest == conversations_.end()) return;
  for (const auto& line : oldest->second.lines) text_bytes_ -= text_bytes_of(line);
  lines_ -= oldest->second.lines.size();
  dropped_lines_ += oldest->second.lines.size();
  dropped_conversations_ += 1;
  conversations_.erase(oldest);
}

void ConsoleChatHistory::remove_line_front(ConsoleConversation& conversation) {
  text_bytes_ -= text_bytes_of(conversation.lines.front());
  lines_ -= 1;
  conversation.lines.pop_front();
  conversation.dropped += 1;
  dropped_lines_ += 1;
}

// The oldest line of all goes, from whichever conversation holds it.
void ConsoleChatHistory::drop_oldest_line() {
  ConsoleConversation* oldest = nullptr;
  for (auto& [key, conversation] : conversations_) {
    if (conversation.lines.empty()) continue;
    if (oldest == nullptr || conversation.lines.front().order < oldest->lines.front().order) oldest = &conversation;
  }
  if (oldest != nullptr) remove_line_front(*oldest);
}

void ConsoleChatHistory::record(ConsoleChannelMessage message, bool own, StoredLine stored) {
  if (message.kind == ConsoleMessageKind::Read) return;
  std::lock_guard lock{mutex_};
  const auto [kind, name] = conversation_of(message);
  const Key key = key_of(kind, name);
  // A part is news only in a channel the console follows; anything else starts a conversation,
  // but in a channel the console left only the topic of a new join does.
  bool starts = message.kind != ConsoleMessageKind::Parted;
  if (kind == ConversationKind::Channel && forgotten_channels_.contains(key.folded)) {
    starts = message.kind == ConsoleMessageKind::Topic;
    if (starts) forgotten_channels_.erase(key.folded);
  }
  ConsoleConversation* conversation = conversation_for(key, name, starts);
  if (conversation != nullptr) {
    const std::uint64_t order = next_order_++;
    if (message.kind == ConsoleMessageKind::Topic) conversation->topic = message.text;
    if (said(message.kind) && !own && message.recipient.empty()) conversation->unread += 1;
    ConsoleChatLine line{message.kind,
                         message.sender,
                         message.text,
                         message.recipient,
                         message.record,
                         own,
                         stored.time_ms != 0 ? stored.time_ms : clock_(),
                         order,
                         stored.restored};
    conversation->newest_stored_id = std::max(conversation->newest_stored_id, stored.id);
    text_bytes_ += text_bytes_of(line);
    lines_ += 1;
    conversation->lines.push_back(std::move(line));
    conversation->last_activity = order;
    while (conversation->lines.size() > limits_.lines_per_conversation) remove_line_front(*conversation);
    while (lines_ > 0 && (lines_ > limits_.lines_in_all || text_bytes_ > limits_.text_bytes_in_all)) {
      drop_oldest_line();
    }
  }
  // Published under the lock: pages see the messages in the order they were kept.
  publish(std::move(message));
}

std::optional<StoredRelease> ConsoleChatHistory::release_of(const ConsoleConversation& conversation) {
  if (conversation.kind != ConversationKind::Private || conversation.newest_stored_id == 0) return std::nullopt;
  return StoredRelease{conversation.name, conversation.newest_stored_id};
}

std::optional<StoredRelease> ConsoleChatHistory::mark_read(ConversationKind kind, std::string_view name) {
  std::lock_guard lock{mutex_};
  ConsoleConversation* conversation = conversation_for(key_of(kind, name), name, false);
  if (conversation == nullptr) return std::nullopt;
  conversation->unread = 0;
  publish(read_message(kind, conversation->name));
  return release_of(*conversation);
}

std::optional<StoredRelease> ConsoleChatHistory::forget(ConversationKind kind, std::string_view name) {
  std::lock_guard lock{mutex_};
  const Key key = key_of(kind, name);
  if (kind == ConversationKind::Channel && limits_.conversations > 0) {
    if (forgotten_channels_.size() >= limits_.conversations) forgotten_channels_.erase(forgotten_channels_.begin());
    forgotten_channels_.insert(key.folded);
  }
  const auto found = conversations_.find(key);
  if (found == conversations_.end()) return std::nullopt;
  for (const auto& line : found->second.lines) text_bytes_ -= text_bytes_of(line);
  lines_ -= found->second.lines.size();
  auto released = release_of(found->second);
  conversations_.erase(found);
  return released;
}

ConsoleChatHistory::Following ConsoleChatHistory::follow() const {
  Following following;
  std::lock_guard lock{mutex_};
  following.conversations.reserve(conversations_.size());
  for (const auto& [key, conversation] : conversations_) following.conversations.push_back(conversation);
  std::sort(following.conversations.begin(), following.conversations.end(),
            [](const ConsoleConversation& a, const ConsoleConversation& b) { return a.created < b.created; });
  following.figures = ConsoleChatFigures{conversations_.size(), lines_, text_bytes_, dropped_lines_,
                                         dropped_conversations_};
  if (view_) following.receiver.emplace(view_->subscribe());
  return following;
}

ConsoleChatFigures ConsoleChatHistory::figures() const {
  std::lock_guard lock{mutex_};
  return ConsoleChatFigures{conversations_.size(), lines_, text_bytes_, dropped_lines_, dropped_conversations_};
}

std::string encode_console_chat_json(const std::vector<ConsoleConversation>& conversations,
                                     const ConsoleChatFigures& figures) {
  json::Writer writer;
  writer.reserve(figures.text_bytes + figures.lines * 64 + 64);
  writer.begin_object();
  writer.key("conversations");
  writer.begin_array();
  for (const auto& conversation : conversations) {
    writer.begin_object();
    writer.key("dropped");
    writer.unsigned_int(conversation.dropped);
    writer.key("kind");
    writer.string(conversation_kind_word(conversation.kind));
    writer.key("lines");
    writer.begin_array();
    for (const auto& line : conversation.lines) {
      writer.begin_object();
      writer.key("kind");
      writer.string(console_bridge::console_kind_word(line.kind));
      if (line.own) {
        writer.key("own");
        writer.boolean(true);
      }
      if (!line.recipient.empty()) {
        writer.key("recipient");
        writer.string(line.recipient);
      }
      if (!line.record.empty()) {
        writer.key("record");
        writer.raw(line.record);
      }
      if (line.restored) {
        writer.key("restored");
        writer.boolean(true);
      }
      writer.key("sender");
      writer.string(line.sender);
      writer.key("text");
      writer.string(line.text);
      writer.key("time");
      writer.signed_int(line.time_ms);
      writer.end_object();
    }
    writer.end_array();
    writer.key("name");
    writer.string(conversation.name);
    if (conversation.kind == ConversationKind::Channel) {
      writer.key("topic");
      writer.string(conversation.topic);
    }
    writer.key("unread");
    writer.unsigned_int(conversation.unread);
    writer.end_object();
  }
  writer.end_array();
  writer.key("droppedConversations");
  writer.unsigned_int(figures.dropped_conversations);
  writer.key("droppedLines");
  writer.unsigned_int(figures.dropped_lines);
  writer.end_object();
  auto written = writer.finish();
  return written ? std::move(*written) : std::string("{}");
}

}  // namespace korvane::console_chat
