#pragma once
// Where a share frame's work leaves command execution: the search and browse worker, the hash-find
// worker, keyword autojoin and the channel registry the membership gate reads. Each answers as if
// the service were absent while it is not running here (no worker took the request, nobody is
// joined, the user is in no channel), so the executor then closes the request itself.

#include <string>
#include <vector>

#include "commands/execution/share_frames/share_frame_execution.hpp"
#include "messages/shares/share.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::channel_membership {
struct ChannelRegistry;
}  // namespace korvane::channel_membership

namespace korvane::command_execution {

// The requester of a search or browse as submission takes it, from the session's profile; with
// an operation log, also the client the user logged in with, which a completed search names.
user_services::ShareQueryRequester share_query_who(const ExecutionFrame& frame,
                                                   const session_registry::SessionHandle& session, bool utf8,
                                                   std::optional<std::uint32_t> address,
                                                   const session_registry::SessionProfile& profile);

// Hands a search or browse to its worker, which then owns the answer queue (the sink is taken);
// false when no worker took it (the sink is kept). A search's point charge runs on
// `point_settings`, the settings its threshold was judged on.
rt::Awaitable<bool> launch_share_query(const ExecutionFrame& frame, const ShareFrameRequest& request,
                                       protocol::ShareMessage parsed, session_registry::SessionProfile requester,
                                       std::optional<open_nap_settings::PointSettings> point_settings,
                                       ShareAnswerSink& sink);

// The same for a hash find (9274).
rt::Awaitable<bool> launch_share_hash_find(const ExecutionFrame& frame, const ShareFrameRequest& request,
                                           ShareAnswerSink& sink);

// Keyword autojoin over the names of the counted files a list change added, in file order.
rt::Awaitable<void> hand_keyword_autojoin(const ExecutionFrame& frame, session_registry::SessionHandle session,
                                          std::vector<std::string> counted_names);

// The channel registry of the running service; null while none runs here.
const channel_membership::ChannelRegistry* share_frame_channels(const ExecutionFrame& frame);

}  // namespace korvane::command_execution
