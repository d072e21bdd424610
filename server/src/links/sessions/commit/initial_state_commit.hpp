#pragma once
// The commit of a peer's initial state, run when its statistics close it: the peer's users are
// screened against the local bans, the whole state goes to the link-sync hook in one step, the
// servers it announced join the directory, its topology is installed and its session becomes
// synchronized. A commit that fails ends the link and applies none of the peer's state. Also the
// projection of a server's statistics, the commit's last step and every later 214's handling.
//
// The hook's work runs on the blocking pool with no link lock held (the hook takes the
// user-ownership lock, and link locks always come before it); what the hook applied for a link
// that then fails to commit is taken out again when the link ends (its users belong to its
// generation).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"
#include "rt/awaitable.hpp"

namespace korvane::server_link {

struct InitialCommitContext {
  std::shared_ptr<LinkRuntime> runtime;
  std::string peer_name;
  LinkGeneration generation = 0;
  std::int32_t peer_link_id = 0;
  std::int32_t own_link_id = 0;
};

// The frame loop's commit for this link.
InitialStateCommit initial_state_commit(InitialCommitContext context);

// Rounds a stale preview is taken again at once; after them each waits this pause first, until
// the commit's deadline.
inline constexpr int kCommitPreviewRounds = 8;
inline constexpr std::chrono::milliseconds kStalePreviewPause{1};

// The alias stored for the configured row of the peer's link name (on the blocking pool); nothing
// when the link name is not configured or the runtime has no database. Only for an alias that
// was applied to the peer's own entry.
rt::Awaitable<void> store_configured_peer_alias(LinkRuntime& runtime, const std::string& peer_name, std::string alias);

// The statistics of a 214 projected for the server of its link id when the link state serves
// that id through this generation; otherwise, or when the projection fails, the degraded line.
rt::Awaitable<void> project_link_statistics(LinkRuntime& runtime, LinkGeneration generation, const LinkFrame& frame,
                                            const LinkFrameTag& tag, bool committing,
                                            const server_link_transport::LinkLogSink& log);

}  // namespace korvane::server_link
