#include "commands/user_lookup/reserved_nicknames.hpp"

#include <algorithm>
#include <array>

#include "name_key.hpp"
#include "commands/live_settings/live_settings.hpp"

namespace korvane::user_lookup {
namespace {

constexpr std::array<std::string_view, 16> kReservedWords = {
    "operserv", "chanserv", "operator", "nickserv", "msgserv", "leech",  "user", "moderator",
    "mod",      "admin",    "administrator", "elite", "server", "channel", "root", "console"};

bool guild_holds(const ReservedNameSources& sources, std::string_view name) {
  return sources.guild != nullptr && sources.guild->reserves_name(name);
}

}  // namespace

std::span<const std::string_view> reserved_words() { return kReservedWords; }

bool blacklist_in_force(const ReservedNameSources& sources) {
  if (sources.settings != nullptr) {
    if (const auto record = sources.settings->current()) return record->user_id_blacklist_enabled;
  }
  return sources.blacklist_enabled;
}

std::string level_display_name(rt::Mutex<open_nap_settings::RoleDisplayNames>& names, std::uint8_t level) {
  const std::size_t index = std::min<std::size_t>(level, 5);
  const auto names_now = live_settings::read_level_names(names);
  return names_now[index];
}

bool is_reserved_nickname(const ReservedNameSources& sources, std::string_view name) {
  // Each comparison is a name-key comparison in place: no key or copy is built for an ASCII name.
  if (sources.console_nick != nullptr && live_settings::is_console_nick(*sources.console_nick, name)) return true;
  if (std::ranges::any_of(kReservedWords, [name](std::string_view word) { return encoding::same_name_key(word, name); })) {
    return true;
  }
  if (sources.level_names != nullptr && live_settings::is_level_name(*sources.level_names, name)) return true;
  return sources.blacklist != nullptr && blacklist_in_force(sources) &&
         policy_lists::user_id_blacklisted(*sources.blacklist, name);
}

bool is_nickname_unavailable(const ReservedNameSources& sources, std::string_view name) {
  if (is_reserved_nickname(sources, name) || guild_holds(sources, name)) return true;
  return sources.guild != nullptr && sources.guild->presence_has_name(encoding::lowercase_chars(name));
}

bool is_nickname_reserved_or_guild_held(const ReservedNameSources& sources, std::string_view name) {
  return is_reserved_nickname(sources, name) || guild_holds(sources, name);
}

std::optional<GuildSuffixedNick> split_guild_suffixed_nick(std::span<const GuildPeerName> peers,
                                                           std::string_view display_name) {
  if (!display_name.ends_with(')')) return std::nullopt;
  const std::size_t close = display_name.size() - 1;
  const std::size_t open = display_name.rfind('(', close);
  if (open == std::string_view::npos || open + 1 == close) return std::nullopt;
  const std::string abbreviation = encoding::lowercase_chars(display_name.substr(open + 1, close - open - 1));
  for (const auto& peer : peers) {
    if (encoding::lowercase_chars(peer.server_name) == abbreviation ||
        (peer.abbreviation && encoding::lowercase_chars(*peer.abbreviation) == abbreviation)) {
      return GuildSuffixedNick{&peer, open};
    }
  }
  return std::nullopt;
}

}  // namespace korvane::user_lookup
