#pragma once
// The first stage of the session runtime context: a complete context whose live settings hold
// their built-in defaults and whose late components are absent. It checks the server name,
// renders the canned replies (rendered again only when the protocol texts change, so sessions
// never render them) and builds the remote-user directory over the session registry's
// login-ownership lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/text/session_text_source.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

enum class ContextBuildError : std::uint8_t {
  InvalidServerName = 0,  // the message-of-the-day frames cannot be built with it
  Unrenderable = 1,       // a value out of range, a text without CP932 form, or a frame too long
};
std::string_view context_build_error_text(ContextBuildError error);

struct SessionRuntimeContextInputs {
  std::shared_ptr<open_nap_listener::ListenerSharedContext> listener_context;
  std::shared_ptr<session_registry::SessionRegistry> session_registry;
  std::string server_name;
  std::uint64_t frame_limit = 0;
  std::uint64_t private_message_byte_limit = 8192;  // 1 to 65535
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::shared_ptr<session_registry::UserEgressHandle> egress;
};

// The server-name check of the constructor and of set_display_name: the three header frames of
// the message of the day can be built with the name as server and shown name within the limit
// (no NUL, CR or LF, every frame within the limit).
bool is_frameable_server_name(std::string_view name, std::uint64_t frame_limit);

[[nodiscard]] std::expected<SessionRuntimeContext, ContextBuildError> new_session_runtime_context(
    SessionRuntimeContextInputs inputs);

}  // namespace korvane::runtime_bootstrap
