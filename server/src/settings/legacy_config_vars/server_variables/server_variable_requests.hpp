#pragma once
// The server-variable request in its two forms: message 810 from a logged-in user or the
// console user, and link message 8033 from a user on a linked server. The number of words
// decides whether the request lists, reads or sets; the permission checks, the replies with
// their protocol texts and the change notice for operators are here. The carrier (command
// execution, console, link-event application) is given as an input: it receives the encoded
// replies and the change notice. Blocking (the operations read and write the stores): the
// carrier runs a request on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"
#include "protocol/text/key.hpp"

namespace korvane::legacy_config_vars {

struct ServerVariableCommand {
  enum class Kind : std::uint8_t { List, Get, Set };
  Kind kind = Kind::List;
  std::string name;   // lower-cased in ASCII
  std::string value;  // as typed
  friend bool operator==(const ServerVariableCommand&, const ServerVariableCommand&) = default;
};

// The first "=" becomes a blank; the words are split at white space. No word lists, one reads
// (the name), two or more set (the name and the value; further words are ignored). With
// `server_word`, one more word stands first (the server the request is addressed to, returned
// in `addressed_server`), and no word at all is no request.
std::optional<ServerVariableCommand> parse_server_variable_request(
    std::string_view text, bool server_word = false, std::string* addressed_server = nullptr);

// A variable was set: what operators are told. The carrier delivers `wallop_text` with an
// operator notice of kind configChange, flag 1, actor `actor`, target `variable` and the field
// value `value`.
struct ConfigVariableChange {
  std::string wallop_text;
  std::string actor;
  std::string variable;
  std::string value;  // as typed
};

// Where one request's answers go.
class ServerVariableReplies {
 public:
  virtual ~ServerVariableReplies() = default;
  // The reply texts in order, already encoded for the carrier: server notice texts for message
  // 810, whole 8034 payloads for a link. One call per request that answers.
  virtual void send(std::vector<std::string> encoded) = 0;
  virtual void announce_change(ConfigVariableChange change) = 0;
};

// The replies and the change notice of one request, kept for a carrier that sends them once
// the request has run (off the blocking pool).
class CollectedVariableReplies final : public ServerVariableReplies {
 public:
  void send(std::vector<std::string> encoded) override {
    for (auto& text : encoded) texts.push_back(std::move(text));
  }
  void announce_change(ConfigVariableChange made) override { change = std::move(made); }

  std::vector<std::string> texts;
  std::optional<ConfigVariableChange> change;
};

// The asking user of message 810.
struct ConfigVariableRequester {
  std::uint8_t level = 0;  // UserLevel
  std::string nickname;
  bool raw_utf8 = false;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::JaJp;
};

// Message 810 with its payload as received. `context` is absent while the server has no main
// database (the request then ends without a reply after the first permission check).
void handle_set_config_variable(const std::optional<ServerVariableContext>& context,
                                const ConfigVariableRequester& requester, std::string_view payload,
                                ServerVariableReplies& replies);

// Which link, and which session of it, delivered a message.
struct LinkIdentity {
  std::string link;
  std::uint64_t generation = 0;
  friend bool operator==(const LinkIdentity&, const LinkIdentity&) = default;
};

// A user known through a link, as the remote-user directory holds it.
struct RemoteUserEntry {
  std::string name;
  std::uint8_t level = 0;  // UserLevel
  LinkIdentity link;
};

// The directory lookup by nickname (name-key fold); none when unknown or unreadable.
using RemoteUserLookup = std::function<std::optional<RemoteUserEntry>(std::string_view nickname)>;

// The link side of a remote request.
struct RemoteVariableOrigin {
  LinkIdentity link;  // the link and generation that delivered the message
  bool link_utf8 = false;  // the link's text encoding: UTF-8, or CP932
  std::string server_name;  // this server's own name, which prefixes every reply line
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::JaJp;  // this server's
};

// Link message 8033 with its payload as received: the asking nickname, a blank and the request.
// Dropped without a reply unless the nickname is known through this very link and generation
// under exactly that name. The replies are 8034 payloads: the nickname, the addressed server
// word and the line, each part encoded for the link; "remote-config" is the settings updater.
void handle_remote_config_variable(const std::optional<ServerVariableContext>& context,
                                   const RemoteVariableOrigin& origin, std::string_view payload,
                                   const RemoteUserLookup& find_remote_user,
                                   ServerVariableReplies& replies);

}  // namespace korvane::legacy_config_vars
