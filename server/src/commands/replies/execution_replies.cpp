#include "commands/replies/execution_replies.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "settings/record/validated_setters.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::command_replies {
namespace {

// The 33 sub-command words of ">admin", in the order they are compared.
constexpr std::array<std::string_view, 33> kAdminSubcommandWords = {
    "debug",   "register",   "wallop",   "announce", "clientblocks", "cb",       "ban",      "unban",
    "kill",    "unregister", "unreg",    "nuke",     "level",        "reglist",  "rl",       "muzzle",
    "unmuzzle", "cloak",     "banlist",  "software", "set",          "setremote", "setallremote",
    "redirect", "cycle",     "ip",       "servermsg", "friends",     "block",    "blocks",   "unblock",
    "blocked", "help"};
// The 21 sub-command words of ">server".
constexpr std::array<std::string_view, 21> kServerSubcommandWords = {
    "lag",     "list",    "link",    "links",   "kill",    "ping",       "help",
    "alias",   "stats",   "remove",  "reboot",  "delink",  "restart",    "version",
    "allowed", "connect", "console", "pingall", "disconnect", "setpasswords", "reconnectors"};
// The reports ">server" answers itself.
constexpr std::array<std::string_view, 9> kSelectedServerSubcommands = {
    "ts", "lag", "help", "ping", "list", "stats", "pingall", "version", "reconnectors"};
constexpr std::array<std::string_view, 2> kRedirectOrCycleWords = {"cycle", "redirect"};
constexpr std::array<std::string_view, 2> kReglistWords = {"rl", "reglist"};

// The 49 in-chat command words are the reserved command words without the last one, "point".
std::span<const std::string_view> chat_command_words() {
  return std::span(open_nap_settings::kReservedCommandWords).first(open_nap_settings::kReservedCommandWords.size() - 1);
}

bool word_in(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

OptionalWord keep_if(OptionalWord word, bool keep) {
  if (!word || !keep) return std::nullopt;
  return word;
}

// The family's sub-command: the second argument cut at its first space, "help" without one.
OptionalWord subcommand_word(std::string_view line, std::string_view short_word, std::string_view long_word) {
  const auto command = chat_command_word(line);
  if (!command || (*command != short_word && *command != long_word)) return std::nullopt;
  const auto span = protocol::find_argument_span(line, 1);
  if (!span) return std::string("help");
  const std::string_view rest = line.substr(span->start);
  const std::string_view word = rest.substr(0, rest.find(' '));
  return word.empty() ? std::string("help") : encoding::ascii_lowercase(word);
}

}  // namespace

std::optional<protocol::Bytes> wanted_error_reply(bool wanted, protocol_text::Key key,
                                                  protocol_text::ProtocolLocale locale,
                                                  const protocol::NoticeRecipient& requester) {
  if (!wanted) return std::nullopt;
  const auto encoded = encode_optional_wire_text(protocol_text::lookup_protocol_text(key, locale), requester.utf8);
  if (!encoded) return std::nullopt;
  return encode_optional_error_message(*encoded, requester.max_payload);
}

std::optional<protocol::Bytes> wanted_notice_reply(bool wanted, protocol_text::Key key,
                                                   protocol_text::ProtocolLocale locale,
                                                   const std::optional<protocol::NoticeTarget>& origin,
                                                   const protocol::NoticeRecipient& requester) {
  if (!wanted) return std::nullopt;
  const auto encoded = encode_optional_wire_text(protocol_text::lookup_protocol_text(key, locale), requester.utf8);
  if (!encoded) return std::nullopt;
  return encode_optional_notice(*encoded, origin, requester);
}

std::optional<protocol::Bytes> reply_notice_message(std::optional<std::string> rendered, bool quiet_errors,
                                                    const std::optional<protocol::NoticeTarget>& origin,
                                                    const protocol::NoticeRecipient& requester) {
  if (!rendered) return std::nullopt;
  const auto encoded = encode_optional_wire_text(*rendered, requester.utf8);
  if (!encoded) return std::nullopt;
  return build_optional_notice_message(*encoded, origin, quiet_errors, requester);
}

std::optional<FriendLoginNotice> friend_login_notice(bool wanted, const FriendLogin& login,
                                                     std::string_view server_name,
                                                     protocol_text::ProtocolLocale locale) {
  if (!wanted) return std::nullopt;
  FriendLoginNotice built;
  built.text = protocol_text::render_protocol_text(
      protocol_text::Key::FRIEND_LOGIN, locale,
      {{"username", login.user_name}, {"software", login.software}, {"ip", login.address}});
  built.notice.kind = operator_notices::NoticeKind::friendLogin;
  built.notice.actor = std::string(server_name);
  built.notice.target = std::string(login.user_name);
  operator_notices::add_notice_field(built.notice, operator_notices::NoticeField::client, login.software);
  operator_notices::add_notice_field(built.notice, operator_notices::NoticeField::ip, login.address);
  return built;
}

std::string_view strip_channel_command_prefix(std::string_view text) {
  if (text.starts_with('>')) text.remove_prefix(1);
  return text;
}

OptionalWord chat_command_word(std::string_view line) {
  if (line.empty() || line.front() != '>') return std::nullopt;
  const std::string_view rest = line.substr(1);
  return encoding::ascii_lowercase(rest.substr(0, rest.find(' ')));
}

OptionalWord admin_subcommand_word(std::string_view line) { return subcommand_word(line, "a", "admin"); }

OptionalWord server_subcommand_word(std::string_view line) { return subcommand_word(line, "s", "server"); }

bool raw_argument_is_blank(std::string_view line) {
  const auto span = protocol::find_argument_span(line, 1);
  if (!span) return true;
  return line.substr(span->start, span->size()).find_first_not_of(' ') == std::string_view::npos;
}

bool is_debug_word(const OptionalWord& word) { return word == "debug"; }
bool is_help_word(const OptionalWord& word) { return word == "help"; }
bool is_reglist_word(const OptionalWord& word) { return word && word_in(kReglistWords, *word); }
bool is_ip_word(const OptionalWord& word) { return word == "ip"; }
bool is_passmail_word(const OptionalWord& word) { return word == "passmail"; }
bool is_point_word(const OptionalWord& word) { return word == "point"; }

bool asks_for_general_help(const OptionalWord& word, std::string_view line) {
  if (!word) return false;
  return *word == "help" || word->empty() || (*word == "raw" && raw_argument_is_blank(line));
}

OptionalWord keep_redirect_or_cycle_word(OptionalWord word) {
  const bool keep = word && word_in(kRedirectOrCycleWords, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_unknown_admin_subcommand(OptionalWord word) {
  const bool keep = word && !word_in(kAdminSubcommandWords, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_selected_server_subcommand(OptionalWord word) {
  const bool keep = word && word_in(kSelectedServerSubcommands, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_unknown_server_subcommand(OptionalWord word) {
  const bool keep = word && !word_in(kServerSubcommandWords, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_unknown_command_word(OptionalWord word) {
  const bool keep = word && !std::ranges::all_of(*word, [](char c) { return c >= '0' && c <= '9'; }) &&
                    !word_in(chat_command_words(), *word);
  return keep_if(std::move(word), keep);
}

}  // namespace korvane::command_replies
