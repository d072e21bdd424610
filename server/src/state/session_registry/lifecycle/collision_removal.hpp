#pragma once
// The removal in one step of the local sessions whose names a server link's synchronisation
// claims for users owned elsewhere. SessionRegistry::begin_collision_removal prepares it: it
// takes the lifecycle order lock and `state`, checks that no cleanup or publication is under
// way, and computes the entries to remove, the account totals to write back and the presence
// index without those sessions. The caller writes the totals back and releases the batch;
// releasing it (or finish_collision_removal) takes the sessions out, installs the index and
// ends each session: with the frame the caller gave to tell it why (say_why), then its end,
// through its egress; by its stop signal when there is no such frame or its egress refuses them. Each committed session's logout goes to the lifecycle hook, as an
// ordinary logout's does (the last of a name as its last terminal); nothing else is written back.
// abandon_collision_removal gives a batch up with nothing removed.
//
// While a batch lives the registry is closed to every other operation, and the locks it holds
// belong to the thread that began it: begin, write-back and release run as one synchronous
// block on one blocking-pool thread, with no await in between.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "rt/sync/watch.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "state/session_registry/presence_index.hpp"
#include "state/session_registry/registry_lock.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::session_registry {

class SessionRegistry;

class CollisionRemovalBatch {
 public:
  struct Removal {
    std::string name_key;
    SessionId id;
    std::uint64_t generation = 0;
    // None for a reserved entry, which has no egress yet.
    std::optional<UserEgress> egress;
    bool utf8 = false;  // the session's text mode, for the frame that tells it why
  };
  // The frame that tells an ended session why, in its text mode; none: it is only stopped.
  using WhyFrame = std::function<std::optional<protocol::Bytes>(bool utf8)>;
  // The totals of a listed registered user, from its first committed entry with an account.
  struct WriteBack {
    AccountId user_id{};
    std::uint64_t uploads_total = 0;
    std::uint64_t downloads_total = 0;
  };

  CollisionRemovalBatch(CollisionRemovalBatch&& other) noexcept;
  CollisionRemovalBatch& operator=(CollisionRemovalBatch&&) = delete;
  CollisionRemovalBatch(const CollisionRemovalBatch&) = delete;
  CollisionRemovalBatch& operator=(const CollisionRemovalBatch&) = delete;
  // Completes the removal unless finish_collision_removal already did.
  ~CollisionRemovalBatch();

  // Every entry of every listed user that is here, in list order.
  const std::vector<Removal>& removals() const { return removals_; }
  // Empty when the registry writes nothing to storage.
  const std::vector<WriteBack>& write_backs() const { return write_backs_; }
  // The name keys of the users the batch removes, each once, in list order.
  std::vector<std::string> removed_name_keys() const;
  // Every session the batch ends reads this frame before its connection closes.
  void say_why(WhyFrame frame) { why_ = std::move(frame); }

 private:
  friend class SessionRegistry;
  CollisionRemovalBatch(SessionRegistry& registry, RegistryMutex::Guard order, RegistryMutex::Guard state);

  SessionRegistry* registry_;  // none once completed or moved from
  std::optional<RegistryMutex::Guard> order_;
  std::optional<RegistryMutex::Guard> state_;
  std::vector<Removal> removals_;
  std::vector<WriteBack> write_backs_;
  std::shared_ptr<const PresenceIndex> new_index_;
  WhyFrame why_;
};

}  // namespace korvane::session_registry
