#pragma once
// The sessions that may still change the share database, keyed by SessionId with the generation
// that owns the entry. Every command but EndSession is checked against it when it is submitted
// and again when the writer takes it into a batch; ending a session removes its entry first, so
// commands still queued for it are answered as stale.

#include <cstdint>
#include <expected>
#include <mutex>
#include <unordered_map>

#include "state/session_registry/session_id.hpp"
#include "shares/repository/share_error.hpp"

namespace korvane::shares {

using session_registry::SessionHandle;

// One map behind one mutex, held for one map operation at a time and never with another lock
// of the share runtime.
class ShareSessionTable {
 public:
  struct Entry {
    std::uint64_t generation = 0;
    bool active = false;
  };

 private:
  friend std::expected<void, ShareError> register_share_session(ShareSessionTable&, const SessionHandle&);
  friend bool unregister_share_session(ShareSessionTable&, const SessionHandle&);
  friend bool is_share_session_current(const ShareSessionTable&, const SessionHandle&);

  mutable std::mutex mutex_;
  std::unordered_map<session_registry::SessionId, Entry, session_registry::SessionIdHash> entries_;
};

// SessionStale when the entry of the id holds the same or a newer generation; otherwise the
// entry becomes (generation, active), replacing an older generation.
[[nodiscard]] std::expected<void, ShareError> register_share_session(ShareSessionTable& table,
                                                                     const SessionHandle& session);
// Removes the entry only when it holds this generation and is active.
bool unregister_share_session(ShareSessionTable& table, const SessionHandle& session);
bool is_share_session_current(const ShareSessionTable& table, const SessionHandle& session);

}  // namespace korvane::shares
