#include "commands/user_queries/user_queries.hpp"
#include "state/observability/process_figures/process_figures.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "commands/user_queries/query_support.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_queries {
namespace {

constexpr std::uint8_t kQueryModeratorLevel = 2;

}  // namespace

void write_query_line(const QueryContext& context, std::string_view line) { observability::write_line_or_stderr(context.write_line, line); }

std::optional<protocol::Bytes> query_error_frame(const QueryContext& context, std::string_view encoded) {
  auto built = protocol::encode_frame_bytes(protocol::kErrorMessageType, encoded, query_payload_limit(context));
  if (!built) return std::nullopt;
  return std::move(*built);
}

FrameList frames_of_optional(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  if (frame) frames.push_back(std::move(*frame));
  return frames;
}

std::expected<session_registry::SessionSnapshot, RequesterMissing> snapshot_requester(
    const QueryContext& context, const open_nap_session::SessionCommand& command) {
  const auto& registry = context.runtime.session_registry;
  if (!command.handle || !registry) return std::unexpected(RequesterMissing::Absent);
  auto snapshot = registry->snapshot_session(*command.handle);
  if (!snapshot) return std::unexpected(RequesterMissing::Failed);
  if (!*snapshot) return std::unexpected(RequesterMissing::Absent);
  return std::move(**snapshot);
}

bool hidden_by_cloak(const QueryContext& context, std::string_view name, std::uint8_t requester_level) {
  if (requester_level >= kQueryModeratorLevel || !context.runtime.session_registry) return false;
  auto view = context.runtime.session_registry->presence_view_of_user(encoding::lowercase_chars(name));
  return view && *view && (*view)->cloaked;
}

}  // namespace korvane::user_queries
