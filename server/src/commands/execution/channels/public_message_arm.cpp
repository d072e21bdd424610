// Kind 57: a client's public channel message (402, or 403 as received). Text that does not
// begin with ">" is channel chat, delivered to the channel's members (state/channels/traffic)
// with the channel-message point credit; text that does begin with ">" is an in-chat command.
// The interpreter recognises the command word: ">point" shows the balance or transfers points,
// ">help" (and a bare ">", and ">raw" alone) lists the in-chat commands the sender may use there,
// ">motd" shows the channel's message of the day, each answered in the channel to the sender
// alone; ">admin" and ">server" go to their families (server_admin/chat_answers.hpp); the words
// of the speech, ban, channel, user and server families go to chat_words.hpp, most of them run
// as the client message they stand for; a word nobody knows gets the unknown-command line from
// "Server" in the channel. Chat passes
// the flood check before it is delivered and then goes to the linked servers that hold members
// of the channel, once each, and to the guild peers.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/channels/chat_words.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/chat_answers.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "commands/operator_notices/operator_text.hpp"
#include "commands/points/point_commands.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/text_arguments/text_commands.hpp"
#include "commands/replies/execution_replies.hpp"
#include "message_types.hpp"
#include "messages/notice.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "protocol/text/key.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/channel_text.hpp"
#include "storage/points/point_replies.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

// What the interpreter does with a ">" text: ">point", then the channel help (">help", a bare
// ">", ">raw" alone), ">motd", the families, a word nobody knows; anything else (a number after
// ">", ">raw" with more, a word of the table that no family takes) is ordinary text, which is
// never delivered since it begins with ">".
enum class ChatCommandRoute : std::uint8_t { Point, Help, Motd, Family, Unknown, OrdinaryText };

ChatCommandRoute route_chat_command(const command_replies::OptionalWord& word, std::string_view text) {
  if (command_replies::is_point_word(word)) return ChatCommandRoute::Point;
  if (command_replies::asks_for_general_help(word, text)) return ChatCommandRoute::Help;
  if (word == "motd") return ChatCommandRoute::Motd;
  if (server_admin::is_admin_chat_word(*word) || server_admin::is_server_chat_word(*word) ||
      is_chat_family_word(*word)) {
    return ChatCommandRoute::Family;
  }
  if (command_replies::keep_unknown_command_word(word)) return ChatCommandRoute::Unknown;
  return ChatCommandRoute::OrdinaryText;
}

rt::Awaitable<bool> consent_blocks_chat(const ExecutionFrame& frame, const std::string& user_name) {
  const auto& consent = frame.runtime().consent;
  if (!consent.store || !consent.settings.enabled || !consent.settings.chat_block) co_return false;
  auto job = [store = consent.store, settings = open_nap_session::consent_store_settings(consent.settings),
              name = user_name] { return login_consent::read_consent_state_logged(store.get(), settings, name); };
  co_return co_await rt::run_blocking(std::move(job));
}

// The unknown-command line to the sender, in the channel, when the sender is a member.
FramesAnswer unknown_command_reply(const ExecutionFrame& frame, const SessionCommand& command,
                                   std::string_view channel, std::string_view word) {
  const auto& runtime = frame.runtime();
  const auto decoded = protocol::decode_wire_text(channel, command.utf8);
  if (!decoded || !runtime.channels) return FrameList{};
  auto shown = channel_membership::read_channel_string_if_member(runtime.channels->registry, *command.handle, *decoded);
  if (!shown) return std::nullopt;
  if (!*shown || !encoding::is_valid_utf8(word)) return FrameList{};
  const auto text = protocol_text::render_unknown_command_text(runtime.protocol_locale, command.utf8, word,
                                                               protocol_text::UnknownCommandKind::Chat);
  if (!text) return FrameList{};
  const protocol::NoticeRecipient recipient{static_cast<std::size_t>(runtime.frame_limit), command.utf8};
  auto notice = protocol::build_notice_frame(recipient, protocol::ChannelNoticeTarget{**shown}, *text);
  if (!notice) return FrameList{};
  return FrameList{std::move(*notice)};
}

FramesAnswer channel_motd_reply(const ExecutionFrame& frame, const SessionCommand& command, std::string_view channel) {
  const auto& runtime = frame.runtime();
  const auto decoded = protocol::decode_wire_text(channel, command.utf8);
  if (!decoded || !runtime.channels) return FrameList{};
  auto lines = channel_membership::render_channel_motd_for_member(runtime.channels->registry, *command.handle, *decoded);
  if (!lines) return std::nullopt;
  if (!*lines) return FrameList{};
  return std::move(**lines);
}

constexpr std::uint64_t kConsoleUserLevel = 5;

// The channel's display name when the sender is a member; none otherwise (an empty answer);
// an answer of none aborts.
std::expected<std::optional<std::string>, FramesAnswer> member_channel_name(const ExecutionFrame& frame,
                                                                            const SessionCommand& command,
                                                                            std::string_view channel) {
  const auto& runtime = frame.runtime();
  const auto decoded = protocol::decode_wire_text(channel, command.utf8);
  if (!decoded || !runtime.channels) return std::nullopt;
  auto shown = channel_membership::read_channel_string_if_member(runtime.channels->registry, *command.handle, *decoded);
  if (!shown) return std::unexpected(std::nullopt);
  return std::move(*shown);
}

// ">help": the in-chat commands the sender may use in the channel, as lines from "Server" there.
FramesAnswer channel_help_reply(const ExecutionFrame& frame, const SessionCommand& command,
                                const session_registry::CommittedIdentity& sender, std::string_view channel) {
  const auto& runtime = frame.runtime();
  auto shown = member_channel_name(frame, command, channel);
  if (!shown) return std::move(shown.error());
  if (!*shown) return FrameList{};
  const auto& registry = runtime.channels->registry;
  auto status = channel_membership::query_channel_member_status(registry, sender.display_name, sender.level, **shown);
  if (!status) return std::nullopt;
  auto settings = channel_membership::snapshot_channel_settings(registry, **shown);
  if (!settings) return std::nullopt;
  const bool topic_mode = *settings && ((*settings)->mode & channel_membership::kModeTopic) != 0;
  const std::string alias =
      runtime.cells.invite_alias ? live_settings::read_invite_alias(*runtime.cells.invite_alias) : std::string();
  const protocol_text::ChannelHelpViewer viewer{sender.level, sender.level == kConsoleUserLevel,
                                                *status && (*status)->is_operator, topic_mode};
  const auto lines = protocol_text::render_channel_help_lines(runtime.protocol_locale, viewer, alias);
  return operator_notices::encode_help_lines(**shown, lines, command.utf8, static_cast<std::size_t>(runtime.frame_limit),
                                             frame.execution().write_line);
}

// The decoded text after the command word, without the spaces that lead it.
std::string text_after_word(std::string_view working, bool utf8) {
  const auto decoded = protocol::decode_wire_text(working, utf8);
  if (!decoded) return {};
  const std::size_t space = decoded->find(' ');
  if (space == std::string::npos) return {};
  const std::size_t start = decoded->find_first_not_of(' ', space);
  return start == std::string::npos ? std::string() : decoded->substr(start);
}

std::string request_text(const SessionCommand& command, std::size_t index) {
  if (!command.request || command.request->fields.size() <= index) return {};
  return std::string(command.request->fields[index].view());
}

// The sender's answer to text that was not delivered: "You are muzzled" for a refusal (unless
// the sender hides errors), nothing for text that is invalid; a registry failure aborts.
FramesAnswer text_refusal(const ExecutionFrame& frame, const SessionCommand& command,
                          const session_registry::CommittedIdentity& identity,
                          const channel_membership::ChannelTextFailure& failure) {
  if (std::holds_alternative<channel_membership::ChannelMembershipError>(failure)) return std::nullopt;
  if (std::get<channel_membership::ChannelTextError>(failure) != channel_membership::ChannelTextError::Refused) {
    return FrameList{};
  }
  FrameList frames;
  const protocol::NoticeRecipient recipient{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8};
  if (auto reply = command_replies::wanted_error_reply(!identity.hides_error, protocol_text::Key::CHANNEL_CANNOT_TALK,
                                                       frame.runtime().protocol_locale, recipient)) {
    frames.push_back(std::move(*reply));
  }
  return frames;
}

}  // namespace

ExecutionAnswer run_channel_public(ExecutionFrame frame, SessionCommand command) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) co_return std::nullopt;
  const auto& runtime = frame.runtime();
  const auto& identity = acting->identity;
  const std::string channel = request_text(command, 0);
  std::string text = request_text(command, 1);
  // RTF, and text that does not decode, is dropped without a word while RTF is off.
  const bool rtf_allowed = runtime.cells.channel_rtf_enabled && runtime.cells.channel_rtf_enabled->load();
  if (!channel_membership::passes_rtf_check(text, command.utf8, rtf_allowed)) co_return FrameList{};
  const bool prevent_shouting = runtime.settings && runtime.settings->prevent_shouting;
  std::string working =
      text_arguments::apply_shouting_prevention(prevent_shouting, text, identity.level, command.utf8);
  if (runtime.cells.invite_alias) {
    working = rewrite_invite_alias(std::move(working), live_settings::read_invite_alias(*runtime.cells.invite_alias),
                                   command.utf8);
  }
  if (const auto word = command_replies::chat_command_word(working)) {
    switch (route_chat_command(word, working)) {
      case ChatCommandRoute::Point: {
        auto shown = member_channel_name(frame, command, channel);
        if (!shown) co_return std::move(shown.error());
        if (!*shown) co_return FrameList{};
        std::optional<protocol::NoticeTarget> in_channel = protocol::ChannelNoticeTarget{**shown};
        auto pointing = point_commands::run_point_command(runtime, frame.execution().handlers.lookup, *acting,
                                                          std::move(in_channel), text_after_word(working, command.utf8),
                                                          frame.execution().write_line);
        co_return co_await std::move(pointing);
      }
      case ChatCommandRoute::Help: co_return channel_help_reply(frame, command, identity, channel);
      case ChatCommandRoute::Motd: co_return channel_motd_reply(frame, command, channel);
      case ChatCommandRoute::Family:
        if (server_admin::is_admin_chat_word(*word) || server_admin::is_server_chat_word(*word)) {
          // Every argument is named before the await: g++ 12 frees a temporary argument of an
          // awaited coroutine twice.
          server_admin::ChatCommandText typed{channel, working};
          auto answering = server_admin::is_admin_chat_word(*word)
                               ? server_admin::answer_admin_chat_command(frame, std::move(command),
                                                                         std::move(*acting), std::move(typed))
                               : server_admin::answer_server_chat_command(frame, std::move(command),
                                                                          std::move(*acting), std::move(typed));
          auto answer = co_await std::move(answering);
          // A sub-verb may have carried a password: the line's copies here are left holding zeros.
          (void)protocol::SecretBytes::take_from(working);
          (void)protocol::SecretBytes::take_from(text);
          co_return answer;
        }
        {
          auto answering = run_chat_word(frame, std::move(command), std::move(*acting), channel, working, *word);
          co_return co_await std::move(answering);
        }
      case ChatCommandRoute::Unknown: co_return unknown_command_reply(frame, command, channel, *word);
      case ChatCommandRoute::OrdinaryText: break;
    }
  }
  if (!runtime.channels) co_return FrameList{};
  bool refused = identity.muzzled;
  if (!refused) refused = co_await consent_blocks_chat(frame, identity.display_name);
  const auto request = member_text_request(frame, command, channel, text, refused);
  // The channel, membership and moderation checks come before the flood check, which comes
  // before delivery: a line nobody could have read counts for nothing.
  auto checked = channel_membership::check_member_channel_text(runtime.channels->registry, request);
  if (!checked) co_return text_refusal(frame, command, identity, checked.error());
  auto flooding = check_channel_chat_flood(frame, chat_line_of(command, identity, *checked, channel, text));
  if (auto stopped = co_await std::move(flooding)) co_return std::move(*stopped);
  auto delivered = channel_membership::deliver_member_channel_text(runtime.channels->registry, request);
  if (!delivered) co_return text_refusal(frame, command, identity, delivered.error());
  auto relaying = relay_channel_text(frame, protocol::kPublicMessageType, identity.display_name, checked->name,
                                     delivered->payload);
  co_await std::move(relaying);
  // The channel-message credit, for delivered text that does not begin with "~".
  auto crediting = points::credit_channel_message_when_accepted(
      point_commands::point_rules_of(runtime, frame.execution().write_line), true, identity.display_name, text);
  co_await std::move(crediting);
  co_return FrameList{};
}

}  // namespace korvane::command_execution
