// The in-chat words of the speech, ban, channel, user and server families: one row per word,
// each either a translation into the client message it stands for or an answer of its own
// (the operator list, the version banner, the console user's name, the leaving of the channel,
// the inert ">say").

#include "commands/execution/channels/chat_words.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "arguments.hpp"
#include "commands/execution/server_admin/chat_answers.hpp"
#include "commands/execution/translated_message.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "settings/control/live_cells.hpp"
#include "settings/documents/version_banner.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/texts/channel_window_replies.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "unicode_fold.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::ChannelLines;

constexpr std::uint8_t kModerator = 2;
constexpr std::uint8_t kAdmin = 3;

enum class WordAnswer : std::uint8_t {
  Translated,      // the client message of the row, run nested
  ChannelSetting,  // translated, but without arguments the channel's current setting is shown
  OperatorList,    // the channel's operators, one line each, then "."
  Version,         // the server's version banner
  Console,         // the console user's name
  Part,            // the channel left, on a reply slot of its own
  Say,             // nothing at all
};

struct ChatWordRow {
  std::string_view word;
  WordAnswer answer = WordAnswer::Translated;
  std::uint16_t type = 0;
  ChatPayload payload = ChatPayload::Arguments;
  bool checks_usage = false;
  std::uint8_t level = 0;
  std::string_view fixed_arguments{};  // arguments that replace whatever was typed
};

using enum WordAnswer;
constexpr ChatPayload kArguments = ChatPayload::Arguments;
constexpr ChatPayload kChannel = ChatPayload::ChannelAndArguments;

constexpr auto kChatWords = std::to_array<ChatWordRow>({
    {"ban", Translated, 422, kChannel, true},
    {"unban", Translated, 423, kChannel, true},
    {"banip", Translated, 8111, kChannel, true},
    {"banlist", Translated, 420, kChannel},
    {"banclear", Translated, 424, kChannel},
    {"emote", Translated, 824, kChannel},
    {"me", Translated, 824, kChannel},
    {"opsay", Translated, 10208, kChannel},
    {"o", Translated, 10208, kChannel},
    {"opemote", Translated, 8118, kChannel},
    {"opme", Translated, 8118, kChannel},
    {"wallop", Translated, 627, kArguments, false, kModerator},
    {"announce", Translated, 628, kArguments, false, kAdmin},
    {"listfriends", Translated, 8115, kArguments, false, 0, "list"},
    {"lf", Translated, 8115, kArguments, false, 0, "list"},
    {"oplist", OperatorList, 0, kArguments, false, kModerator},
    {"say", Say},
    {"remove", Translated, 10207, kArguments, true},
    {"showserver", Translated, 10119, kArguments, true},
    {"ss", Translated, 10119, kArguments, true},
    {"topic", Translated, 410, kChannel},
    {"limit", ChannelSetting, 826, kChannel},
    {"level", ChannelSetting, 823, kChannel},
    {"invite", Translated, 10210, kChannel, true},
    {"op", Translated, 10204, kChannel, true},
    {"deop", Translated, 10205, kChannel, true},
    {"voice", Translated, 10211, kChannel, true},
    {"unvoice", Translated, 10212, kChannel, true},
    {"kick", Translated, 829, kChannel, true},
    {"usermode", Translated, 10203, kArguments},
    {"um", Translated, 10203, kArguments},
    {"mode", Translated, 10209, kChannel},
    {"version", Version},
    {"console", Console},
    {"whois", Translated, 603, kArguments},
    {"w", Translated, 603, kArguments},
    {"ghost", Translated, 8120, kArguments},
    {"msg", Translated, 205, kArguments},
    {"drop", Translated, 10207, kChannel},
    {"clear", Translated, 820, kChannel},
    {"part", Part},
});

const ChatWordRow* chat_word_row(std::string_view word) {
  const auto found = std::ranges::find(kChatWords, word, &ChatWordRow::word);
  return found == kChatWords.end() ? nullptr : &*found;
}

// The payload of the translated message: the channel's display name in the sender's encoding
// in front where the row asks for it. None when the name has no form in that encoding.
std::optional<protocol::Bytes> translated_payload(ChatPayload form, std::string_view channel,
                                                  std::string_view arguments, bool utf8) {
  if (form == ChatPayload::Arguments) return protocol::Bytes::copy_of(arguments);
  const auto name = protocol::encode_wire_text(channel, utf8);
  if (!name) return std::nullopt;
  if (arguments.empty()) return protocol::Bytes::copy_of(name->view());
  return protocol::Bytes::joined({name->view(), " ", arguments});
}

// ">oplist": the channel's operators in stored order, each a line, then ".".
FramesAnswer operator_list_answer(const ExecutionFrame& frame, ChannelLines lines) {
  auto settings = channel_membership::snapshot_channel_settings(frame.runtime().channels->registry, lines.channel());
  if (!settings) return std::nullopt;
  if (*settings) {
    for (const auto& name : (*settings)->operators) lines.add(name);
  }
  lines.add(".");
  return lines.take();
}

std::string console_user_name(const ExecutionFrame& frame) {
  const auto& cell = frame.runtime().cells.console_username;
  if (!cell) return {};
  return cell->name.with([](const std::string& name) { return name; }).value_or(std::string());
}

// Bytes 32 and below trimmed from both ends.
std::string_view trimmed_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// ">part": the part command (kind 50) for the channel and the arguments, trimmed.
ExecutionAnswer part_answer(ExecutionFrame frame, SessionCommand command, std::string channel, std::string arguments) {
  const auto payload = translated_payload(ChatPayload::ChannelAndArguments, channel, arguments, command.utf8);
  if (!payload) co_return FrameList{};
  SessionCommand part;
  part.kind = SessionCommandKind::PartChannel;
  part.client_address = command.client_address;
  part.handle = command.handle;
  part.utf8 = command.utf8;
  part.message_type = protocol::kChannelPartType;
  part.payload = protocol::Bytes::copy_of(trimmed_controls(payload->view()));
  auto parting = execute_nested_for_frames(std::move(frame), std::move(part));
  auto answer = co_await std::move(parting);
  // A part that ended without its answer answers the typed line with the empty list.
  co_return answer ? std::move(*answer) : FrameList{};
}

}  // namespace

std::string_view chat_text_from_argument(std::string_view text, std::size_t index) {
  const auto span = protocol::find_argument_span(text, index);
  if (!span) return {};
  return text.substr(span->start);
}

ExecutionAnswer run_chat_translation(ExecutionFrame frame, SessionCommand command, std::string channel,
                                     ChatTranslation translation, std::uint8_t sender_level) {
  auto lines = server_admin::open_channel_answer(frame, command, channel, sender_level, translation.level);
  if (!lines) co_return std::move(lines.error());
  const std::string_view arguments = translation.arguments.expose().view();
  if (translation.checks_usage) {
    const operator_notices::ChannelReplyContext replies{frame.runtime().protocol_locale,
                                                        static_cast<std::size_t>(frame.runtime().frame_limit)};
    if (auto usage = operator_notices::usage_notice_for_short_command(replies, translation.type, arguments,
                                                                      lines->channel(), command.utf8)) {
      co_return FrameList{std::move(*usage)};
    }
  }
  auto payload = translated_payload(translation.payload, lines->channel(), arguments, command.utf8);
  if (!payload || !command.handle) co_return FrameList{};
  NestedOrigin origin{*command.handle, command.utf8, command.client_address,
                      protocol::ChannelNoticeTarget{lines->channel()}};
  auto running = execute_translated_message(std::move(frame), std::move(origin),
                                            TranslatedMessage{translation.type, std::move(*payload)});
  co_return co_await std::move(running);
}

ExecutionAnswer run_chat_sub_verb(const ExecutionFrame& frame, SessionCommand command, std::string channel,
                                  std::string& typed_line, operator_notices::ChatCommand parsed, bool checks_usage,
                                  std::uint8_t sender_level) {
  // Both families are for Moderators and above, whatever the message's own level rule.
  ChatTranslation translation{parsed.type, protocol::SecretBytes::take_from(parsed.payload), ChatPayload::Arguments,
                              checks_usage, kModerator};
  (void)protocol::SecretBytes::take_from(typed_line);
  // The line as received as well: its text field and the payload share the receive buffer.
  if (command.request && command.request->fields.size() > 1) {
    (void)protocol::SecretBytes::take_from(command.request->fields[1]);
  }
  return run_chat_translation(frame, std::move(command), std::move(channel), std::move(translation), sender_level);
}

std::string rewrite_invite_alias(std::string text, std::string_view alias, bool utf8) {
  if (alias.empty() || text.empty() || text.front() != '>') return text;
  const std::size_t space = text.find(' ');
  const std::string_view word = std::string_view(text).substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const auto decoded = protocol::decode_wire_text(word, utf8);
  if (!decoded || encoding::lowercase_full(*decoded) != encoding::lowercase_full(alias)) return text;
  return ">invite" + (space == std::string::npos ? std::string() : text.substr(space));
}

bool is_chat_family_word(std::string_view word) { return chat_word_row(word) != nullptr; }

ExecutionAnswer run_chat_word(ExecutionFrame frame, SessionCommand command, session_registry::SessionSnapshot sender,
                              std::string channel, std::string working, std::string word) {
  const ChatWordRow* row = chat_word_row(word);
  if (row == nullptr || row->answer == Say) co_return FrameList{};
  const std::uint8_t level = sender.identity.level;
  const std::string_view typed_arguments = chat_text_from_argument(working, 1);
  switch (row->answer) {
    case Translated:
    case ChannelSetting: {
      if (row->answer == ChannelSetting && typed_arguments.empty()) {
        auto lines = server_admin::open_channel_answer(frame, command, channel, level, 0);
        if (!lines) co_return std::move(lines.error());
        const auto& runtime = frame.runtime();
        auto answered = channel_membership::answer_channel_setting_query(
            runtime.channels->registry, runtime.protocol_locale, row->type, {}, lines->channel(), command.utf8,
            static_cast<std::size_t>(runtime.frame_limit));
        if (!answered) co_return std::nullopt;
        if (auto* frames = std::get_if<std::vector<protocol::Bytes>>(&*answered)) co_return std::move(*frames);
      }
      const std::string_view arguments = row->fixed_arguments.empty() ? typed_arguments : row->fixed_arguments;
      ChatTranslation translation{row->type, protocol::SecretBytes(arguments), row->payload, row->checks_usage,
                                  row->level};
      auto running = run_chat_translation(std::move(frame), std::move(command), std::move(channel),
                                          std::move(translation), level);
      co_return co_await std::move(running);
    }
    case OperatorList: {
      auto lines = server_admin::open_channel_answer(frame, command, channel, level, row->level);
      if (!lines) co_return std::move(lines.error());
      co_return operator_list_answer(frame, std::move(*lines));
    }
    case Version:
    case Console: {
      auto lines = server_admin::open_channel_answer(frame, command, channel, level, 0);
      if (!lines) co_return std::move(lines.error());
      lines->add(row->answer == Version ? open_nap_settings::format_version_banner() : console_user_name(frame));
      co_return lines->take();
    }
    case Part: {
      auto lines = server_admin::open_channel_answer(frame, command, channel, level, 0);
      if (!lines) co_return std::move(lines.error());
      std::string shown = lines->channel();
      auto parting = part_answer(std::move(frame), std::move(command), std::move(shown), std::string(typed_arguments));
      co_return co_await std::move(parting);
    }
    case Say:
      break;
  }
  co_return FrameList{};
}

}  // namespace korvane::command_execution
