#include "guild/service/guild_service.hpp"

#include <algorithm>
#include <iostream>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/wire/guild_fields.hpp"
#include "guild/wire/guild_message.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::guild {

struct GuildService::Private {};

namespace {

std::optional<GuildOfflineText> offline_text(protocol_text::Key key, protocol_text::ProtocolLocale locale) {
  const std::string_view text = protocol_text::lookup_protocol_text(key, locale);
  auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::nullopt;
  return GuildOfflineText{std::string(text), std::move(*encoded)};
}

}  // namespace

GuildLocalIdentity guild_identity_from_settings(std::string_view server_name, std::string_view display_name) {
  return GuildLocalIdentity{std::string(server_name),
                            is_valid_server_abbreviation(display_name) ? std::string(display_name) : std::string()};
}

GuildService::GuildService(Private, GuildServiceInputs inputs, GuildOfflineText prefix, GuildOfflineText suffix)
    : database_(std::move(inputs.database)),
      offline_prefix_(std::move(prefix)),
      offline_suffix_(std::move(suffix)),
      notice_limit_(inputs.notice_limit),
      locale_(inputs.locale),
      write_line_(std::move(inputs.write_line)),
      load_peers_(inputs.load_peers ? std::move(inputs.load_peers) : GuildPeerLoader(server_link_persistence::load_guild_peers_with_keys)),
      identity_(std::move(inputs.identity)),
      stop_(rt::watch::channel<bool>(false).first),
      stop_kept_(stop_.subscribe()) {}

void GuildService::write_line(std::string_view line) const {
  if (write_line_) {
    write_line_(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

void GuildService::raise_stop() { stop_.send(true); }

std::shared_ptr<GuildService> new_guild_service(GuildServiceInputs inputs) {
  auto prefix = offline_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, inputs.locale);
  auto suffix = offline_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, inputs.locale);
  if (!prefix || !suffix) {
    GuildLineWriter write = inputs.write_line;
    const std::string_view line = "KORVANE_GUILD_DEGRADED error_id=relay-messages";
    if (write) {
      write(line);
    } else {
      std::cerr << line << '\n' << std::flush;
    }
    return nullptr;
  }
  return std::make_shared<GuildService>(GuildService::Private{}, std::move(inputs), std::move(*prefix),
                                        std::move(*suffix));
}

GuildLocalIdentity read_guild_local_identity(const GuildService& service) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  return service.identity_.copy_even_if_poisoned();
}

namespace {

// A peer learns this server's name and abbreviation from the handshake only: every connection
// made under the old identity is closed and its peer dialled at once, so that the next hello
// announces the new one. Messages sent meanwhile under the new name would be refused by the peer
// as coming from a server it does not know on that connection.
void renew_guild_connections(GuildService& service) {
  (void)with_guild_peer_table(service, [](GuildPeerTable& table) {
    for (auto& [key, entry] : table.entries) {
      if (!entry.live) continue;
      request_guild_close(*entry.live, guild_reason_code(GuildReason::PeerChanged), "local-identity-changed");
      entry.connect_now = true;
      entry.wake->notify_one();
    }
  });
}

}  // namespace

void set_guild_local_identity(GuildService& service, GuildLocalIdentity identity) {
  bool changed = false;
  bool replaced_identity = false;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    auto replaced = service.identity_.with([&](GuildLocalIdentity& current) {
      if (current == identity) return;
      current = std::move(identity);
      changed = true;
      replaced_identity = true;
    });
    if (!replaced) changed = true;  // poisoned: the fragments are recomputed, the identity stays
  }
  if (changed) recompute_reserved_name_fragments(service);
  if (replaced_identity) renew_guild_connections(service);
}

void recompute_reserved_name_fragments(GuildService& service) {
  const GuildLocalIdentity identity = read_guild_local_identity(service);
  std::vector<std::string> candidates;
  bool any_entry = false;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
    auto copied = service.peers_.with([&](const GuildPeerTable& table) {
      any_entry = !table.entries.empty();
      for (const auto& [key, entry] : table.entries) {
        candidates.push_back(entry.config.hostname);
        candidates.push_back(entry.config.remote_abbreviation);
      }
    });
    if (!copied) return;
  }
  std::vector<std::string> fragments;
  if (any_entry) {
    candidates.insert(candidates.begin(), {identity.server_name, identity.abbreviation});
    for (const auto& candidate : candidates) {
      if (candidate.empty() || candidate == "-") continue;
      std::string folded = encoding::lowercase_chars(candidate);
      if (std::ranges::find(fragments, folded) == fragments.end()) fragments.push_back(std::move(folded));
    }
  }
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)service.fragments_.with([&](std::vector<std::string>& kept) { kept = std::move(fragments); });
}

std::vector<std::string> reserved_name_fragments(const GuildService& service) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  return service.fragments_.copy_even_if_poisoned();
}

bool guild_cluster_ineligible(GuildService& service) {
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
  auto ineligible = service.cluster().with([](const GuildClusterState& state) { return !state.ineligible_servers.empty(); });
  return !ineligible || *ineligible;
}

std::string guild_peer_key(std::string_view hostname) { return encoding::ascii_lowercase(hostname); }

std::optional<std::optional<std::string>> find_same_cluster_peer(GuildService& service, std::string_view hostname) {
  const std::string wanted = encoding::ascii_lowercase(hostname);
  const std::string local = encoding::ascii_lowercase(read_guild_local_identity(service).server_name);
  std::optional<bool> in_local;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildClusterState};
    auto read = service.cluster().with([&](const GuildClusterState& state) {
      if (wanted == local) return true;
      return std::ranges::any_of(state.cluster_servers,
                                 [&](const std::string& server) { return encoding::ascii_lowercase(server) == wanted; });
    });
    if (!read) return std::nullopt;
    in_local = *read;
  }
  if (*in_local) return std::optional<std::string>();
  std::optional<std::optional<std::string>> found;
  (void)with_guild_peer_table(service, [&](const GuildPeerTable& table) {
    for (const auto& [key, entry] : table.entries) {
      if (key == wanted || !entry.live) continue;
      const bool shares = encoding::ascii_lowercase(entry.config.hostname) == wanted ||
                          std::ranges::any_of(entry.live->server_list, [&](const std::string& server) {
                            return encoding::ascii_lowercase(server) == wanted;
                          });
      if (shares) {
        found = std::optional<std::string>(entry.config.hostname);
        return;
      }
    }
  });
  return found;
}

}  // namespace korvane::guild
