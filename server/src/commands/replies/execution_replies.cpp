#include "commands/replies/execution_replies.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "commands/replies/reply_helpers.hpp"
#include "settings/record/validated_setters.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::command_replies {
namespace {

constexpr std::array<std::string_view, 2> kRedirectVerbs = {"cycle", "redirect"};
constexpr std::array<std::string_view, 22> kLinkSubcommands = {
    "ts",      "lag",     "list",    "link",       "kill",         "ping",        "help",        "alias",
    "links",   "stats",   "remove",  "delink",     "reboot",       "restart",     "console",     "pingall",
    "version", "allowed", "connect", "disconnect", "reconnectors", "setpasswords"};
constexpr std::array<std::string_view, 33> kOperatorVerbs = {
    "debug", "register",   "wallop", "announce", "clientblocks", "cb",       "ban",     "unban",    "kill",
    "unregister", "unreg", "nuke",   "level",    "reglist",      "rl",       "muzzle",  "unmuzzle", "cloak",
    "banlist", "software", "set",    "setremote", "setallremote", "redirect", "cycle",  "ip",       "servermsg",
    "friends", "block",    "blocks", "unblock",  "blocked",      "help"};
constexpr std::array<std::string_view, 9> kLinkStatusWords = {"ts",   "lag",     "help",    "ping",        "list",
                                                              "stats", "pingall", "version", "reconnectors"};
constexpr std::array<std::string_view, 2> kReglistWords = {"rl", "reglist"};

// The channel command verbs are the reserved command words without the last one, "point".
std::span<const std::string_view> channel_command_verbs() {
  return std::span(open_nap_settings::kReservedCommandWords).first(open_nap_settings::kReservedCommandWords.size() - 1);
}

bool word_in(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

OptionalWord keep_if(OptionalWord word, bool keep) {
  if (!word || !keep) return std::nullopt;
  return word;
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

OptionalWord keep_redirect_verb(OptionalWord word) {
  const bool keep = word && word_in(kRedirectVerbs, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_unless_link_subcommand(OptionalWord word) {
  const bool keep = word && !word_in(kLinkSubcommands, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_unless_operator_verb(OptionalWord word) {
  const bool keep = word && !word_in(kOperatorVerbs, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_link_status_word(OptionalWord word) {
  const bool keep = word && word_in(kLinkStatusWords, *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_name_argument(OptionalWord word) {
  const bool keep = word && !std::ranges::all_of(*word, [](char c) { return c >= '0' && c <= '9'; }) &&
                    !word_in(channel_command_verbs(), *word);
  return keep_if(std::move(word), keep);
}

OptionalWord keep_exact_word(OptionalWord word, std::string_view expected) {
  const bool keep = word && *word == expected;
  return keep_if(std::move(word), keep);
}

OptionalWord keep_reglist_word(OptionalWord word) {
  const bool keep = word && word_in(kReglistWords, *word);
  return keep_if(std::move(word), keep);
}

}  // namespace korvane::command_replies
