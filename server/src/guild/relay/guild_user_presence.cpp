#include "guild/relay/guild_user_presence.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "ascii_case.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/accounts/credentials/registered_name_keys.hpp"

namespace korvane::guild {
namespace {

// The hot-list notice of a user shown under `display_name` (none: nobody can watch it). Each
// diagnostic line it writes goes to the guild's line writer. `display_key` is the name's key when
// the caller has it at hand.
void notify_watchers_of(const GuildService& service, const GuildLocalServer& local,
                        std::optional<std::string_view> display_name, bool cloaked, std::uint8_t speed,
                        bool signed_on, std::optional<std::string_view> display_key = std::nullopt) {
  if (cloaked || !display_name) return;
  // One stream a thread, emptied after each use: building a stream costs more than most notices.
  // What it holds is read in place (asking the stream for its position costs more than the read).
  thread_local std::ostringstream diagnostics;
  if (!diagnostics.view().empty()) diagnostics.str({});
  user_services::HotlistChange change{*display_name, signed_on, speed, false, false};
  change.user_key = display_key;
  user_services::notify_hotlist_watchers(local.delivery, change, diagnostics);
  if (diagnostics.view().empty()) return;
  std::istringstream lines(diagnostics.str());
  diagnostics.str({});
  for (std::string line; std::getline(lines, line);) service.write_line(line);
}

// False only when the registry answers that no hot list names anyone.
bool may_have_watchers(const GuildLocalServer& local) {
  if (!local.delivery.registry) return true;
  const auto listed = local.delivery.registry->any_hotlist_listing();
  return !listed || *listed;
}

void notify_watchers(const GuildService& service, const GuildLocalServer& local, const GuildRemoteUser& user,
                     bool signed_on) {
  std::optional<std::string_view> display_name;
  if (user.display_name) display_name = *user.display_name;
  notify_watchers_of(service, local, display_name, user.cloaked(), user.speed, signed_on);
}

// The alias of a user that comes or goes when it is not the name the user is shown under: a hot
// list may name the user by it (kim(AB) while kim is shown bare), and its watchers are told too.
std::optional<std::string_view> alias_beside_display(std::optional<std::string_view> alias,
                                                     std::optional<std::string_view> display_name) {
  if (!alias || (display_name && encoding::same_name_key(*alias, *display_name))) return std::nullopt;
  return alias;
}

void notify_watchers_of_alias(const GuildService& service, const GuildLocalServer& local, const GuildRemoteUser& user,
                              bool signed_on) {
  std::optional<std::string_view> alias;
  if (user.alias) alias = *user.alias;
  std::optional<std::string_view> display_name;
  if (user.display_name) display_name = *user.display_name;
  notify_watchers_of(service, local, alias_beside_display(alias, display_name), user.cloaked(), user.speed,
                     signed_on);
}

// The suffixes of a connection's qualified names with their keys, folded once for a run.
struct OriginKeys {
  explicit OriginKeys(const GuildPeerOrigin& origin)
      : origin(origin),
        server_key(encoding::lowercase_chars(origin.server_name)),
        abbreviation_key(origin.abbreviation ? encoding::lowercase_chars(*origin.abbreviation) : std::string()) {}
  const GuildPeerOrigin& origin;
  std::string server_key;
  std::string abbreviation_key;
};

// The candidate names of an announcement, folded.
std::vector<std::string> candidate_keys(const OriginKeys& keys, std::string_view nick, const std::string& nick_key) {
  std::vector<std::string> candidates;
  candidates.reserve(3);
  candidates.push_back(nick_key);
  candidates.push_back(qualified_guild_nick_key(nick, nick_key, keys.origin.server_name, keys.server_key));
  if (keys.origin.abbreviation) {
    candidates.push_back(qualified_guild_nick_key(nick, nick_key, *keys.origin.abbreviation, keys.abbreviation_key));
  }
  return candidates;
}

// The keys that belong to a present account here, or whose lookup failed. Blocking.
std::set<std::string> registered_keys(const db::MainDatabase& database, const std::vector<std::string>& keys) {
  const bool fresh = accounts::refresh_registered_names(database).has_value();
  std::set<std::string> found;
  for (const auto& key : keys) {
    const std::optional<bool> known = fresh ? accounts::registered_name_known(database, key) : std::nullopt;
    if (!known || *known) found.insert(key);
  }
  return found;
}

// The same from a current snapshot of the accounts, without waiting. With no account at all
// the qualified candidates are not even built.
std::set<std::string> registered_keys_in(const accounts::RegisteredNameKeys& names, const OriginKeys& keys,
                                         std::string_view nick, const std::string& nick_key) {
  std::set<std::string> found;
  if (names.keys.empty()) return found;
  for (auto& key : candidate_keys(keys, nick, nick_key)) {
    if (names.keys.contains(key)) found.insert(std::move(key));
  }
  return found;
}

// Characters of a UTF-8 text: the bytes that do not continue a character.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U ? 1 : 0;
  return count;
}

// What each fragment is searched for in a folded nickname: a fragment of three or more
// characters itself, a shorter one in brackets. Built once for a run of announcements; a nickname
// is then read once, trying the patterns only where one of them can begin.
class FragmentPatterns {
 public:
  explicit FragmentPatterns(const std::vector<std::string>& fragments) {
    patterns_.reserve(fragments.size());
    for (const auto& fragment : fragments) {
      patterns_.push_back(char_count(fragment) > 2 ? fragment : "(" + fragment + ")");
      starts_[static_cast<unsigned char>(patterns_.back().front())] = true;
    }
  }

  bool found_in(std::string_view folded) const {
    for (std::size_t at = 0; at < folded.size(); ++at) {
      if (!starts_[static_cast<unsigned char>(folded[at])]) continue;
      const std::string_view rest = folded.substr(at);
      if (std::ranges::any_of(patterns_, [&](const std::string& pattern) { return rest.starts_with(pattern); })) {
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> patterns_;
  std::array<bool, 256> starts_{};
};

// Folds an ASCII text in place, eight bytes at a time, in the same pass that finds it ASCII; false
// (the text then partly folded) at the first byte that is not.
bool fold_ascii_in_place(std::string& text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; size - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, sizeof word);
    if ((word & kHighBits) != 0) return false;
    word = encoding::ascii_lower_word(word);
    std::memcpy(bytes + at, &word, sizeof word);
  }
  for (; at < size; ++at) {
    if (static_cast<unsigned char>(bytes[at]) >= 0x80) return false;
    bytes[at] = encoding::ascii_lower(bytes[at]);
  }
  return true;
}

// Each record's nick folded, in the run's order: an ASCII nick (nearly every one) in its copy, any
// other whole. Kept out of the run's coroutine, whose frame would otherwise hold the loop's state.
std::vector<std::string> folded_nick_keys(std::span<const UserOnline> records) {
  std::vector<std::string> nick_keys;
  nick_keys.reserve(records.size());
  for (const auto& record : records) {
    std::string& key = nick_keys.emplace_back(record.nick);
    if (!fold_ascii_in_place(key)) key = encoding::lowercase_chars(record.nick);
  }
  return nick_keys;
}

// What the directory is handed for each record: the record, its folded nick, and whether the nick
// touches a reserved fragment (then it is never shown bare).
std::vector<GuildUpsertItem> upsert_items(std::span<const UserOnline> records, std::span<const std::string> nick_keys,
                                          const FragmentPatterns& patterns) {
  std::vector<GuildUpsertItem> items;
  items.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    items.push_back(GuildUpsertItem{&records[i], patterns.found_in(nick_keys[i]), &nick_keys[i]});
  }
  return items;
}

// The run's outcomes told here, in its order: a replaced login leaves (its watchers, its local
// channels) before the new one arrives, and each arrival's watchers are told through the local
// side read at the run's start (the slot is filled once, at start-up); a user shown under its bare
// nick is looked up by the nick's key, which the run already holds. The link records of the
// departures and arrivals come back in the same order.
std::vector<GuildLinkRelayRecord> tell_run_outcomes(GuildService& service, const GuildLocalServer* local,
                                                    std::span<const UserOnline> records,
                                                    std::span<const std::string> nick_keys, GuildUpsertRun& run) {
  // While no hot list names anyone, no arrival of the run has a watcher to tell: asked once. A
  // failed answer leaves each arrival to its own look-up, which reports the failure.
  const bool may_be_watched = local != nullptr && may_have_watchers(*local);
  const auto arrived = [&](const GuildArrival& user, std::size_t item) {
    if (!may_be_watched) return;
    std::optional<std::string_view> display_key;
    if (user.display_name && *user.display_name == records[item].nick) display_key = nick_keys[item];
    notify_watchers_of(service, *local, user.display_name, user.cloaked(), user.speed, true, display_key);
    notify_watchers_of(service, *local, alias_beside_display(user.alias, user.display_name), user.cloaked(),
                       user.speed, true);
  };
  std::vector<GuildLinkRelayRecord> link_records;
  link_records.reserve(run.outcomes.size());  // one record a user, two for a login replaced
  for (std::size_t item = 0; item < run.outcomes.size(); ++item) {
    GuildRunOutcome& outcome = run.outcomes[item];
    GuildRemoteUser* departed = run.departed_login(outcome);
    switch (outcome.kind) {
      case UpsertKind::Added: arrived(*outcome.arrival, item); break;
      case UpsertKind::Replaced:
        apply_guild_user_departures(service, {*departed});
        arrived(*outcome.arrival, item);
        break;
      case UpsertKind::Refreshed:
        // The links keep what they were shown of the user at its arrival: a new share count
        // (or speed, level, flags or client) goes to them as the user's record again, as a
        // local user's does.
        if (outcome.counts_changed) append_guild_link_appearance(link_records, *outcome.arrival);
        continue;
      case UpsertKind::PeerNotAttached: continue;
    }
    if (departed != nullptr && departed->alias) link_records.emplace_back(GuildLinkUserLeft{std::move(*departed->alias)});
    append_guild_link_appearance(link_records, *outcome.arrival);
  }
  return link_records;
}

}  // namespace

bool fragment_list_matches(const std::vector<std::string>& fragments, std::string_view nickname) {
  return fragment_list_matches_key(fragments, encoding::lowercase_chars(nickname));
}

bool fragment_list_matches_key(const std::vector<std::string>& fragments, std::string_view folded) {
  return FragmentPatterns(fragments).found_in(folded);
}

bool name_matches_reserved_fragment(const GuildService& service, std::string_view nickname) {
  return fragment_list_matches(reserved_name_fragments(service), nickname);
}

rt::Awaitable<void> apply_guild_user_online(GuildService& service, const GuildPeerOrigin& origin, UserOnline record) {
  std::vector<UserOnline> run;
  run.push_back(std::move(record));
  co_await apply_guild_user_online_run(service, origin, std::move(run));
}

rt::Awaitable<void> apply_guild_user_online_run(GuildService& service, const GuildPeerOrigin& origin,
                                                std::vector<UserOnline> records) {
  if (records.empty()) co_return;
  const auto local = guild_local_server(service);
  // The accounts holding each announcement's candidate names. A current snapshot answers on this
  // task; the announcements it cannot answer go to the blocking pool together, in one trip.
  const OriginKeys origin_keys(origin);
  const std::vector<std::string> nick_keys = folded_nick_keys(records);
  // By item; left empty while no account holds a candidate of the run.
  std::vector<std::set<std::string>> registered;
  std::vector<std::size_t> unanswered;
  // One snapshot answers the whole run, at one generation of the accounts.
  if (const auto names = accounts::registered_names_at_hand(service.database())) {
    for (std::size_t i = 0; i < records.size() && !names->keys.empty(); ++i) {
      auto found = registered_keys_in(*names, origin_keys, records[i].nick, nick_keys[i]);
      if (found.empty()) continue;
      if (registered.empty()) registered.resize(records.size());
      registered[i] = std::move(found);
    }
  } else {
    registered.resize(records.size());
    unanswered.resize(records.size());
    std::iota(unanswered.begin(), unanswered.end(), std::size_t{0});
  }
  if (!unanswered.empty()) {
    // A repeated announcement of the same login only refreshes the record, whatever the accounts
    // say, so its lookup is skipped; the directory tells only while no earlier message of the
    // run names the same user, since that one may change the record first.
    std::vector<std::size_t> looked_up;
    std::vector<std::vector<std::string>> keys;
    std::set<std::string> seen;
    std::size_t position = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const bool first_of_user = seen.insert(nick_keys[i]).second;
      if (position == unanswered.size() || unanswered[position] != i) continue;
      ++position;
      auto known = service.presence().holds_login(origin.peer_key, origin.generation, records[i].nick,
                                                  records[i].login_time);
      if (first_of_user && known && *known) continue;
      looked_up.push_back(i);
      keys.push_back(candidate_keys(origin_keys, records[i].nick, nick_keys[i]));
    }
    if (!keys.empty()) {
      auto lookup = [database = service.database(), keys = std::move(keys)] {
        std::vector<std::set<std::string>> found;
        found.reserve(keys.size());
        for (const auto& one : keys) found.push_back(registered_keys(database, one));
        return found;
      };
      auto found = co_await rt::run_blocking(std::move(lookup));
      for (std::size_t j = 0; j < looked_up.size(); ++j) registered[looked_up[j]] = std::move(found[j]);
    }
  }
  const std::vector<GuildUpsertItem> items =
      upsert_items(records, nick_keys, FragmentPatterns(reserved_name_fragments(service)));
  PresenceResult<GuildUpsertRun> outcomes;
  {
    // The console name and the level names read once for the run's candidates, the sessions and
    // the linked users once at its first check.
    std::optional<GuildRunNameChecks> checks;
    if (local) checks.emplace(*local, nick_keys, registered);
    std::optional<lock_rank::RankedLock> ownership;
    if (local && local->registry) ownership.emplace(local->registry->hold_login_ownership());
    outcomes = service.presence().apply_remote_users(
        origin.peer_key, origin.generation, items, [&](std::size_t item, std::string_view key) {
          if (checks) return checks->taken(item, key);
          return !registered.empty() && registered[item].contains(std::string(key));
        });
  }
  if (!outcomes) {
    for (std::size_t i = 0; i < records.size(); ++i) service.write_line("KORVANE_GUILD_DEGRADED error_id=directory-upsert");
    co_return;
  }
  co_await queue_guild_link_records(service, tell_run_outcomes(service, local.get(), records, nick_keys, *outcomes));
}

std::optional<GuildRemoteUser> apply_guild_user_offline(GuildService& service, const GuildPeerOrigin& origin,
                                                        const UserOffline& record) {
  auto removed = service.presence().remove_remote_user(origin.peer_key, origin.generation, record.nick);
  if (!removed) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=directory-remove");
    return std::nullopt;
  }
  if (*removed) apply_guild_user_departures(service, {**removed});
  return std::move(*removed);
}

void check_guild_user_count(const GuildService& service, const GuildPeerOrigin& origin, std::uint32_t announced,
                            std::uint64_t received) {
  if (announced == received) return;
  service.write_line(fmt::format("KORVANE_GUILD_SYNC_COUNT_MISMATCH peer={} announced={} received={}",
                                 origin.server_name, announced, received));
}

void apply_guild_user_departures(GuildService& service, const std::vector<GuildRemoteUser>& users) {
  if (const auto local = guild_local_server(service)) {
    for (const auto& user : users) {
      notify_watchers(service, *local, user, false);
      notify_watchers_of_alias(service, *local, user, false);
    }
  }
  // The local members of the channels each user was in see it part, under the name the peer
  // wrote at the join.
  for (const auto& user : users) {
    for (const auto& [key, channel] : user.channels) notify_local_channel_membership(service, user, channel, false);
  }
  // No later part or text of a user that is gone reaches the server links.
  for (const auto& user : users) {
    if (!user.alias) continue;
    forget_guild_channel_memberships(service.link_memberships(), *user.alias);
    forget_guild_channel_memberships(service.link_memberships_behind(), *user.alias);
  }
}

void announce_guild_user_arrival(GuildService& service, const GuildRemoteUser& user) {
  if (const auto local = guild_local_server(service)) notify_watchers(service, *local, user, true);
}

void announce_guild_user_departure(GuildService& service, const GuildRemoteUser& user) {
  if (const auto local = guild_local_server(service)) notify_watchers(service, *local, user, false);
}

std::vector<GuildRemoteUser> attach_guild_peer_presence(GuildService& service, const GuildPeerOrigin& origin) {
  auto replaced =
      service.presence().attach_peer(origin.peer_key, origin.server_name, origin.abbreviation, origin.generation);
  if (!replaced) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=directory-attach");
    return {};
  }
  apply_guild_user_departures(service, *replaced);
  return std::move(*replaced);
}

std::vector<GuildRemoteUser> detach_guild_peer_presence(GuildService& service, const GuildPeerOrigin& origin) {
  auto removed = service.presence().detach_peer_if_current(origin.peer_key, origin.generation);
  if (!removed) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=directory-detach");
    return {};
  }
  apply_guild_user_departures(service, *removed);
  return std::move(*removed);
}

}  // namespace korvane::guild
