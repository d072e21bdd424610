#include "command_execution/user_queries/user_queries.hpp"
#include "registered_login_runtime/runtime_helpers.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "command_execution/user_queries/query_support.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "session_registry/session_registry.hpp"

namespace korvane::user_queries {
namespace {

constexpr std::uint8_t kQueryModeratorLevel = 2;

}  // namespace

void write_query_line(const QueryContext& context, std::string_view line) { registered_login_runtime::write_line_or_stderr(context.write_line, line); }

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

bool is_user_query_kind(open_nap_session::SessionCommandKind kind) {
  using enum open_nap_session::SessionCommandKind;
  switch (kind) {
    case HotListChange: case Friends: case UserSpeed: case WhichServer: case SetLinkSpeed: case SetDataPort:
    case MotdRequest: case ServerStats: case ClientVersionStats: case ServerVersion:
    case UsageStats:
      return true;
    default:
      return false;
  }
}

rt::Awaitable<QueryAnswer> run_user_query(QueryContext context, open_nap_session::SessionCommand command) {
  using enum open_nap_session::SessionCommandKind;
  switch (command.kind) {
    case HotListChange:
      co_return run_hotlist_change(context, command);
    case UserSpeed:
      co_return run_user_speed_query(context, command);
    case WhichServer:
      co_return run_which_server(context, command);
    case Friends: {
      auto friends = run_friend_list(std::move(context), std::move(command));
      co_return co_await std::move(friends);
    }
    case SetLinkSpeed: {
      auto speed = run_own_link_speed(std::move(context), std::move(command));
      co_return co_await std::move(speed);
    }
    case SetDataPort: {
      auto port = run_own_data_port(std::move(context), std::move(command));
      co_return co_await std::move(port);
    }
    case MotdRequest: {
      auto motd = run_motd_request(std::move(context), std::move(command));
      co_return co_await std::move(motd);
    }
    case ServerVersion:
      co_return run_server_version(context, command);
    case ClientVersionStats: {
      auto software = run_client_version_stats(std::move(context), std::move(command));
      co_return co_await std::move(software);
    }
    case UsageStats: {
      auto usage = run_usage_stats(std::move(context), std::move(command));
      co_return co_await std::move(usage);
    }
    case ServerStats: {
      auto stats = run_server_stats(std::move(context));
      co_return co_await std::move(stats);
    }
    default:
      co_return FrameList{};
  }
}

}  // namespace korvane::user_queries
