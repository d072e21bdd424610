#include "commands/user_lookup/reserved_nicknames.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "ascii_case.hpp"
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

// While the blacklist is in force, a name that holds one of its fragments.
bool blacklisted_now(const ReservedNameSources& sources, std::string_view name) {
  return sources.blacklist != nullptr && blacklist_in_force(sources) &&
         policy_lists::user_id_blacklisted(*sources.blacklist, name);
}

// The bit of a snapshot's start table for an entry of `size` bytes beginning with `first`; names
// of other lengths or bytes may share it (the entries are then compared).
std::size_t start_bit(std::size_t size, char first) {
  return (size * 37 + static_cast<unsigned char>(first)) % 256;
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
  return blacklisted_now(sources, name);
}

ReservedNameSnapshot::ReservedNameSnapshot(const ReservedNameSources& sources) : sources_(&sources) {
  // The entries are kept by length, so that a name is compared only with those of its own length:
  // the fixed words ordered once, the names read now ordered here, and the two merged.
  static const std::vector<std::string> fixed_words = [] {
    std::vector<std::string> words(kReservedWords.begin(), kReservedWords.end());
    std::ranges::stable_sort(words, {}, [](const std::string& word) { return word.size(); });
    return words;
  }();
  std::vector<std::string> read_now;
  if (sources.console_nick != nullptr) {
    const std::string console = live_settings::read_console_nick(*sources.console_nick);
    if (!console.empty()) read_now.push_back(encoding::lowercase_chars(console));
  }
  if (sources.level_names != nullptr) {
    for (const auto& level : live_settings::read_level_names(*sources.level_names)) {
      read_now.push_back(encoding::lowercase_chars(level));
    }
  }
  const auto length = [](const std::string& entry) { return entry.size(); };
  std::ranges::stable_sort(read_now, {}, length);
  folded_.reserve(fixed_words.size() + read_now.size());
  std::ranges::merge(fixed_words, read_now, std::back_inserter(folded_), {}, length, length);
  for (const auto& entry : folded_) {
    if (entry.size() >= 64) continue;
    lengths_ |= std::uint64_t{1} << entry.size();
    if (entry.empty()) continue;
    const std::size_t bit = start_bit(entry.size(), entry.front());
    starts_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  has_long_ = std::ranges::any_of(folded_, [](const std::string& entry) { return entry.size() >= 64; });
}

bool ReservedNameSnapshot::holds(std::string_view name) const {
  // Two names share a key when their folds are equal. A folded entry has no ASCII capital, and an
  // ASCII name folds to ASCII of its own length, so for an ASCII name the match is an entry of
  // that length with the same bytes once the name's capitals are made small (most names match no
  // entry's length at all); any other name is folded.
  const bool ascii = encoding::is_ascii(name);
  const bool length_seen = name.size() < 64 ? ((lengths_ >> name.size()) & 1U) != 0 : has_long_;
  if (ascii && !length_seen) return blacklisted(name);
  // An ASCII name's first byte, made small, is its fold's: no entry of its length begins with it.
  if (ascii && !name.empty() && name.size() < 64 && !may_start(name.size(), encoding::ascii_lower(name.front()))) {
    return blacklisted(name);
  }
  const std::string folded = ascii ? std::string() : encoding::lowercase_chars(name);
  const std::string_view key = ascii ? name : std::string_view(folded);
  // Only the entries of the key's length are read; an ASCII name is compared with one whole only
  // when its first byte already matches.
  const auto same_length =
      std::ranges::equal_range(folded_, key.size(), {}, [](const std::string& entry) { return entry.size(); });
  const bool reserved = std::ranges::any_of(same_length, [&](const std::string& entry) {
    if (!ascii) return entry == key;
    return (key.empty() || entry.front() == encoding::ascii_lower(key.front())) &&
           encoding::equal_ignoring_ascii_case(entry, key);
  });
  return reserved || blacklisted(name);
}

bool ReservedNameSnapshot::blacklisted(std::string_view name) const { return blacklisted_now(*sources_, name); }

bool ReservedNameSnapshot::may_start(std::size_t size, char first) const {
  const std::size_t bit = start_bit(size, first);
  return ((starts_[bit / 64] >> (bit % 64)) & 1U) != 0;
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
