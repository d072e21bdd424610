#pragma once
// The request and answer steps the console routes share: the administrator and the JSON body,
// the console user's command built from its snapshot, and the JSON answer of a route's own
// object.

#include <expected>
#include <optional>
#include <string>

#include "admin/console/console_bridge/console_session.hpp"
#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/json/writer.hpp"
#include "network/client_session/commands/session_command.hpp"

namespace korvane::console_bridge {

// The body's record of a request with an authenticated administrator; a bare 401 without one
// (before the body is looked at), the reader's refusal for a body it cannot read.
template <json::DeclaredRecord T>
[[nodiscard]] std::expected<T, admin_http::AdminResponse> read_console_body(const admin_http::AdminRequest& request) {
  if (!admin_http::authenticated_admin(request)) return std::unexpected(admin_http::AdminResponse::empty(401));
  return admin_http::read_json_body<T>(request);
}

// A command of the console user: its kind, handle and text flag, and the payload.
open_nap_session::SessionCommand console_session_command(open_nap_session::SessionCommandKind kind,
                                                         const ConsoleSnapshot& snapshot, std::string payload);

// A command whose message is two wire texts with one space between them (a private message's
// target and text, a channel line's channel and text): the payload, and the two as its fields.
open_nap_session::SessionCommand console_text_command(open_nap_session::SessionCommandKind kind,
                                                      const ConsoleSnapshot& snapshot, std::string first,
                                                      std::string second);

// The text as a JSON string, null when there is none.
void write_optional_text(json::Writer& writer, const std::optional<std::string>& text);

// The finished object with the status; 503 when it could not be written.
admin_http::AdminResponse json_answer(int status, json::Writer& writer);

}  // namespace korvane::console_bridge
