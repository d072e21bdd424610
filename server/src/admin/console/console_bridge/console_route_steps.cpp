#include "admin/console/console_bridge/console_route_steps.hpp"

#include <utility>

namespace korvane::console_bridge {

open_nap_session::SessionCommand console_session_command(open_nap_session::SessionCommandKind kind,
                                                         const ConsoleSnapshot& snapshot, std::string payload) {
  open_nap_session::SessionCommand command;
  command.kind = kind;
  command.handle = snapshot.handle;
  command.utf8 = snapshot.utf8;
  command.payload = protocol::Bytes::copy_of(payload);
  return command;
}

open_nap_session::SessionCommand console_text_command(open_nap_session::SessionCommandKind kind,
                                                      const ConsoleSnapshot& snapshot, std::string first,
                                                      std::string second) {
  open_nap_session::SessionCommand command = console_session_command(kind, snapshot, first + " " + second);
  command.request = open_nap_session::CommandRequest{
      {protocol::Bytes::copy_of(first), protocol::Bytes::copy_of(second)}, 0, false};
  return command;
}

void write_optional_text(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

admin_http::AdminResponse json_answer(int status, json::Writer& writer) {
  auto text = writer.finish();
  if (!text) return admin_http::AdminResponse::empty(503);
  return admin_http::AdminResponse::json(status, std::move(*text));
}

}  // namespace korvane::console_bridge
