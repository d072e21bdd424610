#pragma once
// The link messages that publish one local user's state: the user record 8013 of an online user
// in each dialect's form, the removal 8014 of a user that went offline, the data-port change 703
// and the presence update 8017 of a speed change. Pure; a user record carries the user's
// credential, whose buffers are wiped.

#include <cstdint>
#include <optional>
#include <string_view>

#include "links/runtime/link_state.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/sync/link_sync_records.hpp"
#include "links/transport/link_text_codec.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::server_link {

// The user record of an online user of this server for peers of one dialect, from this server's
// link id. None when the registered user's credential cannot be built or a text cannot be encoded.
[[nodiscard]] std::optional<LinkFrame> encode_online_user_frame(const OnlineUserRecord& record,
                                                              std::int32_t own_link_id,
                                                              server_link_transport::LinkDialect dialect);
// The record in the SlavaNap24, Korvane and FaceNap forms; none when any of them fails.
[[nodiscard]] std::optional<OnlineUserVariants> encode_online_user_variants(const OnlineUserRecord& record,
                                                                          std::int32_t own_link_id);

// 8014 carrying the nickname alone, in CP932; none when a character has no CP932 form.
[[nodiscard]] std::optional<LinkFrame> encode_user_removal_frame(std::string_view nickname);

// 703: the display name and the port text; none when the name is empty, holds a space or has no
// CP932 form, or the port text is not a port number.
[[nodiscard]] std::optional<LinkFrame> encode_data_port_frame(std::string_view display_name,
                                                            std::string_view port_text);

// The nine-argument 8017 of a session's presence values after its link speed changed; none when
// the name is empty, holds a space or has no CP932 form.
[[nodiscard]] std::optional<LinkFrame> encode_speed_change_frame(const session_registry::SessionLinkRecord& record);

}  // namespace korvane::server_link
