#include "settings/legacy_config_vars/server_variables/server_variable_requests.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::legacy_config_vars {
namespace {

using protocol_text::ProtocolLocale;

constexpr std::string_view kRemoteUpdater = "remote-config";

std::uint8_t level_of(open_nap_settings::UserLevel level) { return static_cast<std::uint8_t>(level); }

// The words of the text, split at Unicode white space; empty pieces dropped.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t c = encoding::next_code_point(text, pos);
    if (c != encoding::kInvalidUtf8 && open_nap_settings::is_white_space(static_cast<char32_t>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string value_line(std::string_view name, std::string_view value) {
  return std::string(name) + " = " + std::string(value);
}

// The answers of one request, as texts before encoding.
struct Answer {
  std::vector<std::string> lines;
  std::optional<ConfigVariableChange> change;
};

// List, read or set, with the texts that answer each. `actor` is the updater of a saved
// record; `change_actor` the asking user named in the change notice; `wallop_actor` the actor
// of the change line sent back as a reply (none: no such line).
Answer run_command(const ServerVariableContext& context, const ServerVariableCommand& command,
                   ProtocolLocale locale, std::string_view actor, std::string_view change_actor,
                   std::optional<std::string_view> wallop_actor) {
  Answer answer;
  switch (command.kind) {
    case ServerVariableCommand::Kind::List:
      for (const auto& [name, value] : list_server_variables(context)) {
        answer.lines.push_back(value_line(name, value));
      }
      break;
    case ServerVariableCommand::Kind::Get:
      if (auto value = get_server_variable(context, command.name)) {
        answer.lines.push_back(value_line(command.name, *value));
      } else {
        answer.lines.emplace_back(
            protocol_text::lookup_protocol_text(protocol_text::Key::BAD_CONFIG_VARIABLE, locale));
      }
      break;
    case ServerVariableCommand::Kind::Set:
      if (set_server_variable(context, command.name, command.value, actor) !=
          VariableSetOutcome::Saved) {
        answer.lines.emplace_back(
            protocol_text::lookup_protocol_text(protocol_text::Key::INVALID_CONFIG_VALUE, locale));
        break;
      }
      if (wallop_actor) {
        answer.lines.push_back(protocol_text::render_config_variable_changed_wallop_text(
            locale, *wallop_actor, command.name, command.value));
      }
      answer.change = ConfigVariableChange{
          protocol_text::render_config_variable_changed_wallop_text(locale, change_actor,
                                                                    command.name, command.value),
          std::string(change_actor), command.name, command.value};
      break;
  }
  return answer;
}

void send_encoded(ServerVariableReplies& replies, const std::vector<std::string>& lines,
                  bool utf8) {
  std::vector<std::string> encoded;
  for (const std::string& line : lines) {
    if (auto bytes = protocol::encode_client_text_owned(line, utf8)) encoded.push_back(std::move(*bytes));
  }
  if (!encoded.empty()) replies.send(std::move(encoded));
}

}  // namespace

std::optional<ServerVariableCommand> parse_server_variable_request(std::string_view text,
                                                                   bool server_word,
                                                                   std::string* addressed_server) {
  std::string request(text);
  if (const std::size_t equals = request.find('='); equals != std::string::npos) {
    request[equals] = ' ';
  }
  std::vector<std::string> words = split_words(request);
  if (server_word) {
    if (words.empty()) return std::nullopt;
    if (addressed_server != nullptr) *addressed_server = words.front();
    words.erase(words.begin());
  }
  ServerVariableCommand command;
  if (words.empty()) return command;
  command.name = encoding::ascii_lowercase(words[0]);
  command.kind = ServerVariableCommand::Kind::Get;
  if (words.size() >= 2) {
    command.kind = ServerVariableCommand::Kind::Set;
    command.value = words[1];
  }
  return command;
}

void handle_set_config_variable(const std::optional<ServerVariableContext>& context,
                                const ConfigVariableRequester& requester, std::string_view payload,
                                ServerVariableReplies& replies) {
  const auto deny = [&] {
    if (auto text = protocol_text::render_permission_denied_body_text(requester.locale,
                                                                      requester.raw_utf8)) {
      replies.send({std::move(*text)});
    }
  };
  if (requester.level < level_of(open_nap_settings::UserLevel::admin)) return deny();
  const auto text = protocol::decode_wire_text(payload, requester.raw_utf8);
  if (!text) return;
  const auto command = parse_server_variable_request(*text);
  if (!command || !context) return;
  if (command->kind == ServerVariableCommand::Kind::Set &&
      requester.level < level_of(open_nap_settings::UserLevel::elite)) {
    return deny();
  }
  Answer answer = run_command(*context, *command, requester.locale, requester.nickname,
                              requester.nickname, std::nullopt);
  send_encoded(replies, answer.lines, requester.raw_utf8);
  if (answer.change) replies.announce_change(std::move(*answer.change));
}

void handle_remote_config_variable(const std::optional<ServerVariableContext>& context,
                                   const RemoteVariableOrigin& origin, std::string_view payload,
                                   const RemoteUserLookup& find_remote_user,
                                   ServerVariableReplies& replies) {
  const std::size_t space = payload.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  const auto nickname = protocol::decode_wire_text(payload.substr(0, space), origin.link_utf8);
  if (!nickname) return;
  const auto user = find_remote_user(*nickname);
  if (!user || user->name != *nickname || user->link != origin.link) return;
  const auto text = protocol::decode_wire_text(payload.substr(space + 1), origin.link_utf8);
  if (!text) return;
  std::string server_word;
  const auto command = parse_server_variable_request(*text, true, &server_word);
  if (!command) return;

  Answer answer;
  if (command->kind == ServerVariableCommand::Kind::Set &&
      user->level < level_of(open_nap_settings::UserLevel::elite)) {
    answer.lines.emplace_back(
        protocol_text::lookup_protocol_text(protocol_text::Key::ACCESS_DENIED, origin.locale));
  } else {
    if (!context) return;
    answer = run_command(*context, *command, origin.locale, kRemoteUpdater, *nickname,
                         origin.server_name);
  }

  const auto nickname_bytes = protocol::encode_client_text_owned(*nickname, origin.link_utf8);
  const auto word_bytes = protocol::encode_client_text_owned(server_word, origin.link_utf8);
  std::vector<std::string> encoded;
  for (const std::string& line : answer.lines) {
    const auto line_bytes =
        protocol::encode_client_text_owned(origin.server_name + " " + line, origin.link_utf8);
    if (!nickname_bytes || !word_bytes || !line_bytes) continue;
    encoded.push_back(*nickname_bytes + " " + *word_bytes + " " + *line_bytes);
  }
  if (!encoded.empty()) replies.send(std::move(encoded));
  if (answer.change) replies.announce_change(std::move(*answer.change));
}

}  // namespace korvane::legacy_config_vars
