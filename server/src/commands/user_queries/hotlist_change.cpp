// Kind 19: the session's hot list. An add checks the name, looks the user up and keeps the entry;
// a remove drops it. The acknowledgement (301), the refusal (302) and the sign-on (209) echo the
// name as the client sent it.

#include <string>
#include <utility>
#include <variant>

#include "storage/accounts/account_input_rules.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "messages/hotlist.hpp"
#include "name_key.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::user_queries {
namespace {

// 207 is op 0, 208 (the client's stored list at login) op 1, 303 op 2.
constexpr std::uint8_t kHotlistAdd = 0;
constexpr std::uint8_t kHotlistRemove = 2;  // 303
constexpr std::uint16_t kHotlistDefaultLimit = 32;

void hotlist_degraded(const QueryContext& context, std::string_view what) {
  write_query_line(context, std::string("KORVANE_HOTLIST_DEGRADED ") + std::string(what));
}

// The console user's current name, in any case.
bool is_console_name(const QueryContext& context, std::string_view name) {
  const auto& cell = context.handlers.lookup.console_nick;
  if (!cell) return false;
  const std::string console = live_settings::read_console_nick(*cell);
  return !console.empty() && encoding::lowercase_chars(console) == encoding::lowercase_chars(name);
}

// Whether a user of a linked server holds the name now: a server in a guild presents the guild's
// users to its links under their aliases, as kim(AB).
bool online_through_links(const QueryContext& context, std::string_view name) {
  const auto& directory = context.handlers.lookup.directory;
  if (!directory) return false;
  const auto found = directory->find_remote_user(name);
  return found && found->has_value();
}

// The name passes the user-name rules and is not one the server keeps for itself; the console
// user's name is kept from logins but may be watched like any user's. Any other name only when
// somebody online holds it: a guild user's, or a nick qualified with a guild peer's name, as
// kim(AB), which the user-name rules refuse for its brackets, here or on a linked server.
bool hotlist_name_allowed(const QueryContext& context, std::string_view name) {
  if (accounts::validate_user_name(name, accounts::link_user_name_mode()) &&
      (is_console_name(context, name) || !user_lookup::is_reserved_nickname(context.reserved_names, name))) {
    return true;
  }
  const auto& guild = context.reserved_names.guild;
  return (guild && guild->knows_name(name)) || online_through_links(context, name);
}

std::uint16_t hotlist_limit(const QueryContext& context) {
  return context.runtime.settings ? context.runtime.settings->max_hotlist_entries : kHotlistDefaultLimit;
}

// The link speed of the user when it is online for the requester (here, on a linked server or on
// a guild peer); none when it is not.
std::optional<std::uint8_t> hotlist_presence(const QueryContext& context, std::string_view name,
                                             std::uint8_t requester_level) {
  user_lookup::LookupContext lookup = context.handlers.lookup;
  if (!lookup.registry) return std::nullopt;
  auto found = user_lookup::resolve_nick_or_console(lookup, name);
  if (!found) {
    hotlist_degraded(context, "directory");
    return std::nullopt;
  }
  if (!*found) {
    // Nobody here or on a linked server: a user of a guild peer who is not cloaked.
    const auto& guild = context.runtime.guild_whois;
    auto remote = guild ? guild->find_guild_user(name) : std::nullopt;
    if (!remote) return std::nullopt;
    return remote->link_type;
  }
  if (hidden_by_cloak(context, name, requester_level)) return std::nullopt;
  return (*found)->link_speed;
}

}  // namespace

QueryAnswer run_hotlist_change(const QueryContext& context, const open_nap_session::SessionCommand& command) {
  const auto& registry = context.runtime.session_registry;
  if (!command.request || command.request->fields.empty() || !command.handle || !registry) return FrameList{};
  const std::string_view received = command.request->fields.front().view();
  const std::uint8_t op = command.request->kind;
  auto name = protocol::decode_wire_text(received, command.utf8);

  if (op == kHotlistRemove) {
    if (!name) return FrameList{};
    auto removed = registry->remove_hotlist_entry(*command.handle, encoding::lowercase_chars(*name));
    if (!removed || *removed == session_registry::HotlistRemoval::NoSession) hotlist_degraded(context, "stale-owner");
    return FrameList{};
  }

  const std::size_t limit = query_payload_limit(context);
  if (!name || !hotlist_name_allowed(context, *name)) {
    if (op != kHotlistAdd) return FrameList{};
    auto refusal = protocol::encode_hotlist_error(received, limit);
    return refusal ? FrameList{std::move(*refusal)} : FrameList{};
  }

  auto requester = snapshot_requester(context, command);
  const std::uint8_t requester_level = requester ? requester->identity.level : 0;
  const auto speed = hotlist_presence(context, *name, requester_level);
  auto added = registry->add_hotlist_entry(*command.handle, encoding::lowercase_chars(*name), *name,
                                           hotlist_limit(context));
  if (!added || std::holds_alternative<session_registry::HotlistNoSession>(*added)) {
    hotlist_degraded(context, "stale-owner");
    return FrameList{};
  }
  if (!std::holds_alternative<session_registry::HotlistAdded>(*added)) return FrameList{};

  FrameList frames;
  if (op == kHotlistAdd) {
    if (auto ack = protocol::encode_hotlist_ack(received, limit)) frames.push_back(std::move(*ack));
  }
  if (speed) {
    if (auto signon = protocol::encode_user_signon(received, *speed, limit)) frames.push_back(std::move(*signon));
  }
  return frames;
}

}  // namespace korvane::user_queries
