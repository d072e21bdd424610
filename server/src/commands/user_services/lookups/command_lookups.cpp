#include "commands/user_services/lookups/command_lookups.hpp"

#include <algorithm>
#include <stdexcept>

#include "name_key.hpp"
#include "commands/live_settings/live_settings.hpp"

namespace korvane::user_services {

void PendingInvitationStore::drop_expired(Entries& entries, Clock::time_point now) {
  std::erase_if(entries, [now](const auto& item) { return now - item.second.stored_at > kLifetime; });
}

void PendingInvitationStore::store(std::string_view nickname, std::string text, Clock::time_point now) {
  (void)entries_.with([&](Entries& entries) {
    drop_expired(entries, now);
    entries.insert_or_assign(encoding::lowercase_chars(nickname), Entry{std::move(text), now});
  });
}

bool PendingInvitationStore::forget(std::string_view nickname) {
  auto erased = entries_.with([&](Entries& entries) { return entries.erase(encoding::lowercase_chars(nickname)) > 0; });
  return erased.value_or(false);
}

std::optional<std::string> PendingInvitationStore::take(std::string_view nickname, Clock::time_point now) {
  auto taken = entries_.with([&](Entries& entries) -> std::optional<std::string> {
    drop_expired(entries, now);
    auto found = entries.find(encoding::lowercase_chars(nickname));
    if (found == entries.end()) return std::nullopt;
    std::string text = std::move(found->second.text);
    entries.erase(found);
    return text;
  });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

void PendingInvitationStore::poison_for_test() {
  try {
    (void)entries_.with([](Entries&) { throw std::runtime_error("poison"); });
  } catch (const std::runtime_error&) {
  }
}

std::optional<std::string> take_pending_invitation(PendingInvitationStore& store, std::string_view nickname,
                                                   PendingInvitationStore::Clock::time_point now) {
  return store.take(nickname, now);
}

std::expected<std::optional<session_registry::SessionSnapshot>, session_registry::SessionRegistryError>
find_online_session_by_nick(const session_registry::SessionRegistry& registry, std::string_view nickname) {
  // The user's sessions are found through the name index instead of a copy of every session;
  // the first of them whose name folds alike is the one a walk in registry order meets first.
  const std::string folded = encoding::lowercase_chars(nickname);
  auto sessions = registry.lookup_user_sessions(folded);
  if (!sessions) return std::unexpected(sessions.error());
  for (auto& session : *sessions) {
    if (encoding::lowercase_chars(session.identity.display_name) == folded) {
      return std::optional<session_registry::SessionSnapshot>(std::move(session));
    }
  }
  return std::optional<session_registry::SessionSnapshot>();
}

std::optional<std::string> console_actor(const std::shared_ptr<open_nap_settings::ConsoleUsernameCell>& console_nick) {
  if (!console_nick) return std::nullopt;
  std::string name = live_settings::read_console_nick(*console_nick);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> find_folded_name(std::span<const std::string> names, std::string_view folded_key) {
  for (const auto& name : names) {
    if (encoding::lowercase_chars(name) == folded_key) return name;
  }
  return std::nullopt;
}

void exclude_sessions(std::span<const session_registry::RecipientSnapshot> entries,
                      std::span<const session_registry::SessionHandle> excluded,
                      std::vector<session_registry::RecipientSnapshot>& output) {
  for (const auto& entry : entries) {
    if (std::ranges::find(excluded, entry.share_key) == excluded.end()) output.push_back(entry);
  }
}

std::uint64_t count_root_servers(std::span<const ServerTopologyEntry> entries, std::uint64_t start) {
  return start + static_cast<std::uint64_t>(
                     std::ranges::count_if(entries, [](const auto& entry) { return !entry.parent.has_value(); }));
}

std::optional<ServerTopologyEntry> find_server_by_name_or_alias(std::span<const ServerTopologyEntry> entries,
                                                                std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.host_name == name || entry.alias == name) return entry;
  }
  return std::nullopt;
}

std::expected<std::vector<VoiceTarget>, VoiceLookupError> resolve_voice_targets(
    const session_registry::SessionRegistry& registry, const remote_user_directory::RemoteUserDirectory* directory,
    std::span<const std::string> names) {
  std::vector<VoiceTarget> targets;
  targets.reserve(names.size());
  for (const auto& name : names) {
    const std::string folded = encoding::lowercase_chars(name);
    auto local = registry.snapshot_primary_session_of_user(folded);
    if (!local) return std::unexpected(VoiceLookupError::RegistryPoisoned);
    if (*local) {
      targets.push_back({(*local)->identity.display_name, static_cast<std::int64_t>((*local)->identity.level)});
      continue;
    }
    if (directory) {
      auto remote = directory->find_remote_user(name);
      if (!remote) return std::unexpected(VoiceLookupError::DirectoryPoisoned);
      if (*remote) {
        targets.push_back({(*remote)->nickname, static_cast<std::int64_t>((*remote)->level)});
        continue;
      }
    }
    targets.push_back({name, -1});
  }
  return targets;
}

}  // namespace korvane::user_services
