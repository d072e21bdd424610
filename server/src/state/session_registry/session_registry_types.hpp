#pragma once
// The values the session registry takes and keeps beside its class: the clocks it reads, the
// observer told of removed sessions, a commit's request, a removal's preparation and a cleanup
// retry's record, and the reduction of a list to one record per name.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_store.hpp"

namespace korvane::session_registry {

// The clocks the registry reads; tests give a virtual one.
class RegistryClock {
 public:
  virtual ~RegistryClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Unix seconds, 0 before 1970.
  virtual std::uint64_t unix_seconds() const = 0;
};
std::shared_ptr<const RegistryClock> system_registry_clock();

// Told once a committed session has left the registry (its entry gone, before its index row is
// published), on the thread that removed it, with no registry lock held but the lifecycle order lock; it
// must not call back into the registry's lifecycle. Tables keyed by sessions drop theirs here.
class SessionRemovalObserver {
 public:
  virtual ~SessionRemovalObserver() = default;
  virtual void session_removed(std::string_view name_key, const SessionHandle& handle) = 0;
};

// How the commit treats the new-login rate window.
enum class LoginRateMode : std::uint8_t { NotCounted, Counted, Enforced };

struct CommitRequest {
  UserEgress egress;
  CommittedIdentity identity;
  std::optional<protocol::SecretBytes> login_password;
  PeerAddress peer_address;
  std::optional<LoginAttachment> login_attachment;
  std::array<std::uint8_t, 2> login_flags{};
  std::optional<std::uint64_t> source_address_limit;
  std::uint64_t new_login_limit = 0;
  LoginRateMode rate_mode = LoginRateMode::NotCounted;
};

// What the preparation of a removal carries to its finish.
struct PreparedRemoval {
  std::string name_key;
  SessionHandle handle;
  bool committed = false;
  std::optional<CommittedIdentity> identity;
  std::optional<PeerAddress> peer_address;
  struct WriteBack {
    AccountId user_id;
    std::uint64_t downloads = 0;
    std::uint64_t uploads = 0;
  };
  std::optional<WriteBack> write_back;
  std::vector<std::string> channels;
  std::shared_ptr<SessionStore> store;
  std::unique_ptr<LifecycleSlot> slot;
};

// prepare_session_removal: the prepared removal, or nothing to remove (the entry is gone).
using RemovalPreparation = std::optional<PreparedRemoval>;

struct RetryRecord {
  std::chrono::nanoseconds backoff;
  std::chrono::steady_clock::time_point due;
  bool emit_event = true;
};

// Reduces a list to the first record of each name, keeping list order.
template <class Record, class NameOf>
std::vector<Record> distinct_by_name(std::vector<Record> records, NameOf name_of) {
  std::vector<Record> kept;
  std::unordered_set<std::string> seen;
  for (auto& record : records) {
    if (!seen.emplace(name_of(record)).second) continue;
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace korvane::session_registry
