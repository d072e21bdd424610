#pragma once
// Small steps the user queries share: the requester as a notice recipient, 404 texts, the acting
// session's snapshot and whether a found user is shown to the requester.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "commands/user_queries/user_queries.hpp"
#include "messages/notice.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::user_queries {

inline std::size_t query_payload_limit(const QueryContext& context) {
  return static_cast<std::size_t>(context.runtime.frame_limit);
}

inline protocol::NoticeRecipient query_recipient(const QueryContext& context, bool utf8) {
  return protocol::NoticeRecipient{query_payload_limit(context), utf8};
}

// One 404 frame of text already in the session's encoding; none when it does not fit.
std::optional<protocol::Bytes> query_error_frame(const QueryContext& context, std::string_view encoded);

// A frame list of at most one frame.
FrameList frames_of_optional(std::optional<protocol::Bytes> frame);

// The acting session: absent (no handle, no entry) or failed (the registry's lock).
enum class RequesterMissing : std::uint8_t { Absent, Failed };
std::expected<session_registry::SessionSnapshot, RequesterMissing> snapshot_requester(
    const QueryContext& context, const open_nap_session::SessionCommand& command);

// A user of this server who is cloaked counts as offline for a requester below Moderator.
bool hidden_by_cloak(const QueryContext& context, std::string_view name, std::uint8_t requester_level);

}  // namespace korvane::user_queries
