#pragma once
// How the share writer shows what it committed: the share-limit notice to a file's owner, a
// session's new visible file count, and the count of an owner whose session went. The writer
// calls them on its own thread after each commit; they never wait on a queue or a lock of the
// share runtime.

#include <cstdint>
#include <string>
#include <string_view>

#include "state/session_registry/session_id.hpp"

namespace korvane::shares {

// 0: the server-wide file limit; 1: the per-user file limit.
enum class ShareLimitKind : std::uint8_t { ServerTotal = 0, PerUser = 1 };

struct ShareLimitNotice {
  ShareLimitKind kind = ShareLimitKind::PerUser;
  std::string file_name;
};

class ShareDisplayHooks {
 public:
  virtual ~ShareDisplayHooks() = default;
  // False only when the session was found, the notice was built and could not be queued.
  virtual bool notify_share_limit(const session_registry::SessionHandle& session, const ShareLimitNotice& notice) = 0;
  virtual void display_session_share_count(const session_registry::SessionHandle& session, std::uint64_t count) = 0;
  virtual void display_departed_owner_share_count(std::string_view owner_key) = 0;
};

}  // namespace korvane::shares
