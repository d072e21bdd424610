#pragma once
// Small lookups that commands run against the session registry, the remote-user directory and
// the link topology, and the pending channel invitations. Each is a read (the invitation take
// copies and removes one entry) that takes at most one lock at a time and sends nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settings/control/live_cells.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_services {

// The pending channel invitations: by the invited user's folded nickname, the invitation's text
// and the instant it was stored. An entry lives at most an hour.
class PendingInvitationStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{3600};

  // Stores or replaces the nickname's entry, dropping expired entries first. Poisoned: nothing.
  void store(std::string_view nickname, std::string text, Clock::time_point now);
  // Drops the nickname's entry; whether there was one (false when poisoned).
  bool forget(std::string_view nickname);
  // Drops expired entries, then removes and returns the nickname's text.
  std::optional<std::string> take(std::string_view nickname, Clock::time_point now);

  // Poisons the lock, as a holder that failed would.
  void poison_for_test();

 private:
  struct Entry {
    std::string text;
    Clock::time_point stored_at;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  static void drop_expired(Entries& entries, Clock::time_point now);

  rt::Mutex<Entries> entries_;
};

// The text invited to the nickname, taken once; none when absent, expired or the lock is poisoned.
std::optional<std::string> take_pending_invitation(PendingInvitationStore& store, std::string_view nickname,
                                                   PendingInvitationStore::Clock::time_point now);

// The online session whose nickname folds to the folded nickname (the first of that user's
// sessions); none when nobody of that name is online.
[[nodiscard]] std::expected<std::optional<session_registry::SessionSnapshot>, session_registry::SessionRegistryError>
find_online_session_by_nick(const session_registry::SessionRegistry& registry, std::string_view nickname);

// The console user's nickname when one is set up; none otherwise.
std::optional<std::string> console_actor(const std::shared_ptr<open_nap_settings::ConsoleUsernameCell>& console_nick);

// The first name whose fold equals the folded key.
std::optional<std::string> find_folded_name(std::span<const std::string> names, std::string_view folded_key);

// Appends every recipient whose session is not among the excluded, in order.
void exclude_sessions(std::span<const session_registry::RecipientSnapshot> entries,
                      std::span<const session_registry::SessionHandle> excluded,
                      std::vector<session_registry::RecipientSnapshot>& output);

// The first element whose flag byte has bit 0 set.
template <class T>
std::optional<T> first_flagged(std::vector<T> list) {
  for (auto& element : list) {
    if ((element.flag & 0x1) != 0) return std::move(element);
  }
  return std::nullopt;
}

// One server of the link topology.
struct ServerTopologyEntry {
  std::string host_name;
  std::string alias;
  std::optional<std::string> parent;  // none: linked to nobody above it
  friend bool operator==(const ServerTopologyEntry&, const ServerTopologyEntry&) = default;
};

// The start count plus the entries without a parent.
std::uint64_t count_root_servers(std::span<const ServerTopologyEntry> entries, std::uint64_t start);

// The first entry whose host name or alias is the name, byte for byte.
std::optional<ServerTopologyEntry> find_server_by_name_or_alias(std::span<const ServerTopologyEntry> entries,
                                                                std::string_view name);

// A voice target: the name the server knows the user by (or as typed) and his level (-1: unknown).
struct VoiceTarget {
  std::string name;
  std::int64_t level = -1;
  friend bool operator==(const VoiceTarget&, const VoiceTarget&) = default;
};

enum class VoiceLookupError : std::uint8_t { RegistryPoisoned, DirectoryPoisoned };

// Per name: the user's primary local session, else the remote-user directory, else the name as
// typed with level -1. A poisoned lock ends the whole walk.
[[nodiscard]] std::expected<std::vector<VoiceTarget>, VoiceLookupError> resolve_voice_targets(
    const session_registry::SessionRegistry& registry, const remote_user_directory::RemoteUserDirectory* directory,
    std::span<const std::string> names);

}  // namespace korvane::user_services
