#pragma once
// Small pieces the command handlers share: the error reply that respects the requester's ERROR
// mode, the offline notice for a name that does not decode and the password permission check.
// Pure apart from the registry read of error_reply_frames; any thread. (The transfer-state
// messages 218 to 221 and 8112 are decoded by the session registry's decode_transfer_event.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "protocol/text/key.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_message.hpp"

namespace korvane::operator_notices {

// With a route, the notice frame to that route (whatever the ERROR mode); without one, a 404
// unless the requester hides ERROR. A requester session that is gone or unreadable counts as
// not hiding ERROR; no requester session (nullptr): not hiding.
std::vector<protocol::Bytes> error_reply_frames(const session_registry::SessionRegistry& registry,
                                                const session_registry::SessionHandle* requester,
                                                std::optional<std::string_view> text,
                                                const std::optional<protocol::NoticeTarget>& route, bool utf8,
                                                std::size_t max_payload);

// 404 "user <bytes as received> is not online", the name cut at a character boundary to fit.
std::vector<protocol::Bytes> undecodable_argument_reply(protocol_text::ProtocolLocale locale,
                                                        std::string_view argument, bool utf8, bool hides_error,
                                                        std::size_t max_payload);

// False for a password that does not decode, equals the user name ignoring ASCII case, or is on
// the deny list (exactly). No deny list: only the first two checks.
bool is_password_permitted(const policy_lists::PasswordDenyList* deny_list, std::string_view password,
                           std::string_view user_name, bool utf8);


}  // namespace korvane::operator_notices
