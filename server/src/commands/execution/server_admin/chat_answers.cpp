// What the ">admin" and ">server" answers share: the sub-verb and its arguments, the common start
// (channel, membership, level) and the lines in the channel.

#include "commands/execution/server_admin/chat_answers.hpp"

#include <utility>

#include "arguments.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution::server_admin {

bool is_admin_chat_word(std::string_view word) { return word == "admin" || word == "a"; }
bool is_server_chat_word(std::string_view word) { return word == "server" || word == "s"; }

std::string_view chat_arguments(std::string_view text) {
  const auto span = protocol::find_argument_span(text, 2);
  if (!span) return {};
  return text.substr(span->start);
}

void ChannelLines::add_encoded(const std::optional<std::string>& text) {
  if (!text) {
    ++skipped_;
    return;
  }
  auto frame = protocol::build_notice_frame(recipient_, protocol::ChannelNoticeTarget{channel_}, *text);
  if (!frame) {
    ++skipped_;
    return;
  }
  frames_.push_back(std::move(*frame));
}

void ChannelLines::add(std::string_view text) { add_encoded(protocol::encode_client_text_owned(text, recipient_.utf8)); }

void ChannelLines::add_all(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) add(text);
}

std::expected<ChannelLines, FramesAnswer> open_channel_answer(const ExecutionFrame& frame,
                                                              const SessionCommand& command,
                                                              std::string_view channel, std::uint8_t sender_level,
                                                              std::uint8_t level) {
  const auto& runtime = frame.runtime();
  const auto decoded = protocol::decode_wire_text(channel, command.utf8);
  if (!decoded || !runtime.channels || !command.handle) return std::unexpected(FramesAnswer{FrameList{}});
  auto shown = channel_membership::read_channel_string_if_member(runtime.channels->registry, *command.handle, *decoded);
  if (!shown) return std::unexpected(FramesAnswer{});
  if (!*shown) return std::unexpected(FramesAnswer{FrameList{}});
  ChannelLines lines({static_cast<std::size_t>(runtime.frame_limit), command.utf8}, std::move(**shown),
                     runtime.protocol_locale);
  if (sender_level < level) {
    lines.add_encoded(protocol_text::render_permission_denied_body_text(lines.locale(), lines.utf8()));
    return std::unexpected(FramesAnswer{lines.take()});
  }
  return lines;
}

FramesAnswer unknown_sub_verb_answer(ChannelLines lines, std::string_view sub_verb,
                                     protocol_text::UnknownCommandKind family) {
  if (!encoding::is_valid_utf8(sub_verb)) return FrameList{};
  lines.add_encoded(protocol_text::render_unknown_command_text(lines.locale(), lines.utf8(), sub_verb, family));
  return lines.take();
}

}  // namespace korvane::command_execution::server_admin
