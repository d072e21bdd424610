// The console's kept conversations as the pages change them: one read in a page is read in every
// page, and one closed is no longer kept. The conversations themselves reach a page through the
// event WebSocket's "channel" stream, history first.

#include <utility>

#include "admin/console/console_bridge/console_kept_messages.hpp"
#include "admin/console/console_bridge/console_route_steps.hpp"
#include "admin/console/console_bridge/console_routes.hpp"

namespace korvane::console_bridge {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using console_chat::ConversationKind;
using State = std::shared_ptr<const ConsoleRouteState>;

enum class ChatChange : std::uint8_t { Read, Close };

rt::Awaitable<AdminResponse> change_conversation(State state, AdminRequest request, ChatChange change) {
  auto body = read_console_body<ConversationBody>(request);
  if (!body) co_return std::move(body.error());
  const auto kind = console_chat::conversation_kind_of(body->kind);
  if (!kind) co_return AdminResponse::empty(400);
  if (*kind == ConversationKind::Channel && !is_valid_console_channel(body->name)) co_return AdminResponse::empty(400);
  if (*kind == ConversationKind::Private && !is_valid_console_target(body->name)) co_return AdminResponse::empty(400);
  auto reading = snapshot_console_session(*state->session);
  const auto snapshot = co_await std::move(reading);
  if (!snapshot || !snapshot->chat) co_return AdminResponse::empty(503);
  auto released = change == ChatChange::Read ? snapshot->chat->mark_read(*kind, body->name)
                                             : snapshot->chat->forget(*kind, body->name);
  // Answered once the store has let them go: a restart after this answer does not show them.
  auto releasing = release_console_messages(snapshot->database, std::move(released));
  co_await std::move(releasing);
  co_return AdminResponse::json(200, R"({"ok":true})");
}

}  // namespace

rt::Awaitable<AdminResponse> console_chat_read(State state, AdminRequest request) {
  return change_conversation(std::move(state), std::move(request), ChatChange::Read);
}

rt::Awaitable<AdminResponse> console_chat_close(State state, AdminRequest request) {
  return change_conversation(std::move(state), std::move(request), ChatChange::Close);
}

}  // namespace korvane::console_bridge
