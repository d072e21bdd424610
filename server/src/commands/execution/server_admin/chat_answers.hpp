#pragma once
// The in-chat ">admin" (">a") and ">server" (">s") families as the channel text interpreter
// hands them over: the sub-verbs answered here (help, debug, ip, blocked, the registered list,
// passmail, cycle and redirect; ts, lag, help, ping, pingall, list, stats, version and
// reconnectors) and the unknown-command line; a sub-verb that stands for another client message
// is left to that message's translation (an empty reply until it exists). Every answer goes to
// the sender alone, as public messages in the channel from "Server". Included by the channel
// public message arm and the files under server_admin/ that build these answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/execution/command_arms.hpp"
#include "messages/notice.hpp"
#include "protocol/text/key.hpp"
#include "protocol/text/renderers/server_stats_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"

namespace korvane::command_execution::server_admin {

// What the interpreter gives a family: the channel as typed and the working text, beginning with
// the command word.
struct ChatCommandText {
  std::string channel;
  std::string text;
};

bool is_admin_chat_word(std::string_view word);
bool is_server_chat_word(std::string_view word);

ExecutionAnswer answer_admin_chat_command(ExecutionFrame frame, SessionCommand command,
                                          session_registry::SessionSnapshot sender, ChatCommandText typed);
ExecutionAnswer answer_server_chat_command(ExecutionFrame frame, SessionCommand command,
                                           session_registry::SessionSnapshot sender, ChatCommandText typed);

// The figures of ">server stats": users and shares here and over the network, the peaks (raised
// here), the activity counters, the uptime and the linked servers.
rt::Awaitable<protocol_text::ServerStatsReport> gather_server_stats_for_chat(ExecutionFrame frame);

// The text from argument 2 (the word after the sub-verb) to the end; empty when there is none.
std::string_view chat_arguments(std::string_view text);

// The lines of one answer in the channel, each a 403 from "Server" to the sender.
class ChannelLines {
 public:
  ChannelLines(protocol::NoticeRecipient recipient, std::string channel, protocol_text::ProtocolLocale locale)
      : recipient_(recipient), channel_(std::move(channel)), locale_(locale) {}

  // A text already in the sender's encoding (a renderer's result); none adds nothing.
  void add_encoded(const std::optional<std::string>& text);
  // A text in UTF-8, encoded for the sender; a text the sender's encoding cannot carry adds nothing.
  void add(std::string_view text);
  void add_all(const std::vector<std::string>& texts);

  protocol_text::ProtocolLocale locale() const { return locale_; }
  // The channel's display name the lines are shown in.
  const std::string& channel() const { return channel_; }
  bool utf8() const { return recipient_.utf8; }
  std::size_t skipped() const { return skipped_; }
  FrameList take() { return std::move(frames_); }

 private:
  protocol::NoticeRecipient recipient_;
  std::string channel_;
  protocol_text::ProtocolLocale locale_;
  FrameList frames_;
  std::size_t skipped_ = 0;
};

// The common start of both families: the channel decoded, the sender a member (its display
// name), the sender's level at least `level`. Otherwise the answer: the empty list for an
// undecodable channel or a non-member, none (abort) for a failed channel registry, and
// PERMISSION_DENIED_BODY in the channel for a level too low.
std::expected<ChannelLines, FramesAnswer> open_channel_answer(const ExecutionFrame& frame,
                                                              const SessionCommand& command,
                                                              std::string_view channel, std::uint8_t sender_level,
                                                              std::uint8_t level);

// UNKNOWN_COMMAND_PREFIX, the sub-verb and the family's suffix; the empty list for a sub-verb that
// is not UTF-8.
FramesAnswer unknown_sub_verb_answer(ChannelLines lines, std::string_view sub_verb,
                                     protocol_text::UnknownCommandKind family);

}  // namespace korvane::command_execution::server_admin
