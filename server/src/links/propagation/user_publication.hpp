#pragma once
// Publication of one local user's state change to every linked server, as the user lifecycle
// pusher asks for it: a login (the user's current record, read afresh), a logout, a data-port
// change and a link-speed change; and a record that changed while online, read afresh again.
// Each builds its message, takes the link-state lock for the broadcast alone and answers
// whether the broadcast went out; a failure writes its line. A login or logout holds the
// user-sync lock across the read and the broadcast, so the publications of one user by the
// pushers never interleave.

#include <cstdint>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::server_link {

inline constexpr std::string_view kUserSyncLine = "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=";

// The record of an online user as this server reads it now, for the user-record pushers: the
// record, none when the user is not online here, or the degraded line's error id.
enum class OnlineUserRead : std::uint8_t { Found, NotOnline, Failed };
struct OnlineUserReadResult {
  OnlineUserRead outcome = OnlineUserRead::Failed;
  std::optional<OnlineUserRecord> record;
};
// Runs the read on the blocking pool; a failed read writes
// "KORVANE_SERVER_LINK_USER_SYNC_DEGRADED error_id=" with its id ("online-read-task" when the job
// itself failed).
rt::Awaitable<OnlineUserReadResult> read_online_user_record(LinkRuntime& runtime, std::string nickname,
                                                            const server_link_transport::LinkLogSink& log);

rt::Awaitable<bool> publish_online_user(LinkRuntime& runtime, std::string nickname,
                                        server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);
// The same for a user whose record changed while online (its shared-file count): a user gone
// meanwhile is nothing to publish, since its removal tells the links.
rt::Awaitable<bool> republish_online_user(LinkRuntime& runtime, std::string nickname,
                                          server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);
rt::Awaitable<bool> publish_user_offline(LinkRuntime& runtime, std::string nickname);
rt::Awaitable<bool> publish_data_port_change(LinkRuntime& runtime, std::string display_name, std::string port_text);
rt::Awaitable<bool> publish_speed_change(LinkRuntime& runtime, session_registry::SessionLinkRecord record);

}  // namespace korvane::server_link
