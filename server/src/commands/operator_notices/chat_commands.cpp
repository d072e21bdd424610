#include "commands/operator_notices/chat_commands.hpp"

#include <array>
#include <span>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "messages/channels/channel_public.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

using protocol_text::Key;

struct Verb {
  std::string_view word;
  std::uint16_t type;
};

constexpr std::array kBanVerbs{Verb{"ban", 422}, Verb{"unban", 423}, Verb{"banip", 8111}, Verb{"banlist", 420},
                               Verb{"banclear", 424}};
constexpr std::array kChannelVerbs{Verb{"invite", 10210}, Verb{"limit", 826}, Verb{"level", 823},
                                   Verb{"topic", 410}};
constexpr std::array kUserVerbs{Verb{"op", 10204}, Verb{"deop", 10205}, Verb{"voice", 10211},
                                Verb{"unvoice", 10212}};
constexpr std::array kAdminVerbs{
    Verb{"cb", 8123},        Verb{"clientblocks", 8123}, Verb{"ban", 612},         Verb{"set", 810},
    Verb{"kill", 610},       Verb{"nuke", 611},          Verb{"block", 8105},      Verb{"cloak", 652},
    Verb{"level", 606},      Verb{"unban", 614},         Verb{"muzzle", 622},      Verb{"wallop", 627},
    Verb{"blocks", 8107},    Verb{"banlist", 615},       Verb{"friends", 8115},    Verb{"unblock", 8106},
    Verb{"announce", 628},   Verb{"register", 10200},    Verb{"software", 10118},  Verb{"unmuzzle", 623},
    Verb{"setremote", 8126}, Verb{"servermsg", 8121},    Verb{"unreg", 8124},      Verb{"unregister", 8124},
    Verb{"setallremote", 8127}};
constexpr std::array kServerVerbs{
    Verb{"link", 10100},  Verb{"connect", 10100}, Verb{"delink", 10101},  Verb{"disconnect", 10101},
    Verb{"kill", 10111},  Verb{"alias", 8119},    Verb{"links", 10112},   Verb{"remove", 10111},
    Verb{"reboot", 8128}, Verb{"allowed", 8122},  Verb{"console", 8109},  Verb{"restart", 8104},
    Verb{"setpasswords", 8125}};

struct Usage {
  std::uint16_t type;
  std::size_t needs;
  Key key;
};
constexpr std::array kUsage{
    Usage{422, 1, Key::SYNTAX_BAN},          Usage{423, 1, Key::SYNTAX_UNBAN},
    Usage{8111, 1, Key::SYNTAX_BANIP},       Usage{10204, 1, Key::SYNTAX_OP},
    Usage{10205, 1, Key::SYNTAX_DEOP},       Usage{10211, 1, Key::SYNTAX_VOICE},
    Usage{10212, 1, Key::SYNTAX_UNVOICE},    Usage{829, 1, Key::SYNTAX_KICK},
    Usage{10207, 1, Key::SYNTAX_REMOVE},     Usage{10210, 1, Key::SYNTAX_INVITE},
    Usage{10119, 1, Key::SYNTAX_SHOWSERVER}, Usage{10200, 1, Key::SYNTAX_A_REGISTER},
    Usage{612, 1, Key::SYNTAX_A_BAN},        Usage{614, 1, Key::SYNTAX_A_UNBAN},
    Usage{610, 1, Key::SYNTAX_A_KILL},       Usage{8124, 1, Key::SYNTAX_A_UNREGISTER},
    Usage{611, 1, Key::SYNTAX_A_NUKE},       Usage{606, 2, Key::SYNTAX_A_LEVEL},
    Usage{622, 1, Key::SYNTAX_A_MUZZLE},     Usage{623, 1, Key::SYNTAX_A_UNMUZZLE}};

// The typed word with its ASCII capitals made small against a word written in small letters.
bool equals_folded(std::string_view typed, std::string_view word) {
  return std::ranges::equal(typed, word, {}, encoding::ascii_lower);
}

std::string_view first_word(std::string_view text) { return text.substr(0, text.find(' ')); }

// The text from argument 1 on (argument 0 being the word in front); empty when there is none.
std::string_view rest_after_first_argument(std::string_view text) {
  const auto span = protocol::find_argument_span(text, 1);
  if (!span) return {};
  return text.substr(span->start);
}

std::optional<std::uint16_t> find_verb(std::span<const Verb> verbs, std::string_view typed) {
  for (const Verb& verb : verbs) {
    if (equals_folded(typed, verb.word)) return verb.type;
  }
  return std::nullopt;
}

std::optional<ChatCommand> parse_top_level(std::string_view text, std::span<const Verb> verbs) {
  if (text.size() < 2 || text[0] != '>') return std::nullopt;
  const auto type = find_verb(verbs, first_word(text.substr(1)));
  if (!type) return std::nullopt;
  return ChatCommand{*type, std::string(rest_after_first_argument(text))};
}

std::optional<ChatCommand> parse_with_sub_command(std::string_view text, std::string_view short_verb,
                                                  std::string_view long_verb, std::span<const Verb> verbs) {
  if (text.size() < 2 || text[0] != '>') return std::nullopt;
  const std::string_view verb = first_word(text.substr(1));
  if (!equals_folded(verb, short_verb) && !equals_folded(verb, long_verb)) return std::nullopt;
  const std::string_view rest = rest_after_first_argument(text);
  if (rest.empty()) return std::nullopt;
  const auto type = find_verb(verbs, first_word(rest));
  if (!type) return std::nullopt;
  return ChatCommand{*type, std::string(rest_after_first_argument(rest))};
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t blank = text.find(' ', pos);
    const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
    if (end > pos) ++count;
    if (blank == std::string_view::npos) break;
    pos = blank + 1;
  }
  return count;
}

std::optional<protocol::Bytes> channel_reply(const ChannelReplyContext& context, std::string_view channel,
                                             std::string_view text, bool utf8) {
  auto encoded_channel = protocol::encode_wire_text(channel, utf8);
  auto encoded_text = protocol::encode_wire_text(text, utf8);
  if (!encoded_channel || !encoded_text) return std::nullopt;
  auto frame = protocol::encode_public_message(encoded_channel->view(), "Server", encoded_text->view(),
                                               context.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::optional<ChatCommand> parse_ban_chat_command(std::string_view text) { return parse_top_level(text, kBanVerbs); }
std::optional<ChatCommand> parse_channel_chat_command(std::string_view text) {
  return parse_top_level(text, kChannelVerbs);
}
std::optional<ChatCommand> parse_user_chat_command(std::string_view text) { return parse_top_level(text, kUserVerbs); }
std::optional<ChatCommand> parse_admin_chat_command(std::string_view text) {
  return parse_with_sub_command(text, "a", "admin", kAdminVerbs);
}
std::optional<ChatCommand> parse_server_chat_command(std::string_view text) {
  return parse_with_sub_command(text, "s", "server", kServerVerbs);
}

int parse_level_word(std::string_view word) { return protocol::parse_level_word(word); }

std::optional<protocol::Bytes> usage_notice_for_short_command(const ChannelReplyContext& context, std::uint16_t type,
                                                              std::string_view arguments, std::string_view channel,
                                                              bool utf8) {
  for (const Usage& usage : kUsage) {
    if (usage.type != type) continue;
    if (count_words(arguments) >= usage.needs) return std::nullopt;
    return channel_reply(context, channel, protocol_text::lookup_protocol_text(usage.key, context.locale), utf8);
  }
  return std::nullopt;
}

std::optional<protocol::Bytes> unknown_command_reply(const ChannelReplyContext& context, std::string_view channel,
                                                     CommandFamily family, std::string_view word, bool utf8) {
  const Key suffix = family == CommandFamily::Admin    ? Key::UNKNOWN_ADMIN_COMMAND_SUFFIX
                     : family == CommandFamily::Server ? Key::UNKNOWN_SERVER_COMMAND_SUFFIX
                                                       : Key::UNKNOWN_COMMAND_SUFFIX;
  std::string text(protocol_text::lookup_protocol_text(Key::UNKNOWN_COMMAND_PREFIX, context.locale));
  text += word;
  text += protocol_text::lookup_protocol_text(suffix, context.locale);
  return channel_reply(context, channel, text, utf8);
}

std::optional<protocol::Bytes> permission_denied_reply(const ChannelReplyContext& context, std::string_view channel,
                                                       bool utf8) {
  return channel_reply(context, channel,
                       protocol_text::lookup_protocol_text(Key::PERMISSION_DENIED_BODY, context.locale), utf8);
}

}  // namespace korvane::operator_notices
