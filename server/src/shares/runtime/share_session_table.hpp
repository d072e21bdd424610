#pragma once
// The sessions that may still change the share database, keyed by SessionId with the generation
// that owns the entry. Every command but EndSession is checked against it when it is submitted
// and again when the writer takes it into a batch; ending a session removes its entry first, so
// commands still queued for it are answered as stale.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "state/session_registry/session_id.hpp"
#include "shares/repository/share_error.hpp"

namespace korvane::shares {

using session_registry::SessionHandle;

class ShareSpool;

// One map behind one mutex, held for one map operation at a time and never with another lock
// of the share runtime.
class ShareSessionTable {
 public:
  struct Entry {
    std::uint64_t generation = 0;
    bool active = false;
    std::weak_ptr<const ShareSpool> spool;  // the session's spool, once its share session made it
  };

 private:
  friend std::expected<void, ShareError> register_share_session(ShareSessionTable&, const SessionHandle&);
  friend bool unregister_share_session(ShareSessionTable&, const SessionHandle&);
  friend bool is_share_session_current(const ShareSessionTable&, const SessionHandle&);
  friend void attach_share_session_spool(ShareSessionTable&, const SessionHandle&, std::weak_ptr<const ShareSpool>);
  friend bool share_upload_in_progress(const ShareSessionTable&, const SessionHandle&);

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
// Records the spool of the session's entry (only the entry of this generation).
void attach_share_session_spool(ShareSessionTable& table, const SessionHandle& session,
                                std::weak_ptr<const ShareSpool> spool);
// True while share work the session took in is not yet written: tokens its spool still holds or
// items it has not handed to the writer. False for a session the table does not hold.
bool share_upload_in_progress(const ShareSessionTable& table, const SessionHandle& session);

}  // namespace korvane::shares
