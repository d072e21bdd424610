// Kinds 82 and 84: a queue limit (619) and a direct browse message (640, 641) handed to their
// relays.

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/transfer_services.hpp"
#include "commands/direct_browse/direct_browse_relay.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/queue_limit/queue_limit_relay.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::command_execution {
namespace {

std::string relay_offline_text(const ExecutionFrame& frame, protocol_text::Key key) {
  return std::string(protocol_text::lookup_protocol_text(key, frame.runtime().protocol_locale));
}

std::shared_ptr<const queue_limit::QueueLimitRelayContext> queue_limit_context(const ExecutionFrame& frame) {
  const auto& runtime = frame.runtime();
  auto context = std::make_shared<queue_limit::QueueLimitRelayContext>();
  context->registry = runtime.session_registry;
  context->remote_users = runtime.remote_users;
  context->routes = runtime.return_routes;
  context->link_route_hook = frame.execution().handlers.lookup.link_route_hook;
  context->links = runtime.link_runtime;
  if (runtime.share_runtime) context->share_size = queue_limit::share_size_lookup(runtime.share_runtime->repository());
  context->offline_prefix = relay_offline_text(frame, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX);
  context->offline_suffix = relay_offline_text(frame, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX);
  context->max_payload = static_cast<std::size_t>(runtime.frame_limit);
  context->write_line = [frame](std::string_view line) { write_execution_line(frame, line); };
  if (const auto& transfers = frame.execution().transfers) {
    context->guild = [slot = transfers->relay.guild](std::string_view sender, std::string_view downloader,
                                                     std::string_view file, std::optional<std::uint64_t> limit) {
      const auto guild = slot ? slot->get() : nullptr;
      return guild && guild->relay_queue_limit_to_guild(sender, downloader, file, limit);
    };
    context->guild_downloader = [slot = transfers->relay.guild](std::string_view sender, std::string_view nickname,
                                                                std::string_view file) {
      const auto guild = slot ? slot->get() : nullptr;
      return guild ? guild->guild_downloader(sender, nickname, file, true) : std::nullopt;
    };
  }
  return context;
}

direct_browse::DirectBrowseRelayContext direct_browse_context(const ExecutionFrame& frame) {
  const auto& runtime = frame.runtime();
  direct_browse::DirectBrowseRelayContext context;
  context.registry = runtime.session_registry;
  context.remote_users = runtime.remote_users;
  context.routes = runtime.return_routes;
  context.link_route_hook = frame.execution().handlers.lookup.link_route_hook;
  context.links = runtime.link_runtime;
  context.admission = direct_browse::admit_every_sender();
  context.offline_prefix = relay_offline_text(frame, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX);
  context.offline_suffix = relay_offline_text(frame, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX);
  context.max_payload = static_cast<std::size_t>(runtime.frame_limit);
  context.locale = runtime.protocol_locale;
  context.write_line = [frame](std::string_view line) { write_execution_line(frame, line); };
  if (const auto& transfers = frame.execution().transfers) {
    context.guild = [slot = transfers->relay.guild](std::string_view sender, std::string_view target,
                                                    direct_browse::DirectBrowseKind kind, std::uint32_t address,
                                                    std::uint16_t port) {
      const auto guild = slot ? slot->get() : nullptr;
      return guild && guild->relay_direct_browse_to_guild(sender, target, kind == direct_browse::DirectBrowseKind::Accept,
                                                          address, port);
    };
  }
  return context;
}

// The relays need the sender's session, the nick and one more field, and the registry.
bool relay_command_complete(const ExecutionFrame& frame, const SessionCommand& command) {
  return command.handle && command.request && command.request->fields.size() >= 2 && frame.runtime().session_registry;
}

}  // namespace

ExecutionAnswer run_queue_limit(ExecutionFrame frame, SessionCommand command) {
  if (!relay_command_complete(frame, command)) co_return FrameList{};
  const auto& fields = command.request->fields;
  queue_limit::QueueLimitMessage message{std::string(fields[0].view()), std::string(fields[1].view()), std::nullopt,
                                         command.payload.to_string()};
  if (fields.size() > 2) message.limit = std::string(fields[2].view());
  auto relaying = queue_limit::relay_queue_limit(queue_limit_context(frame), *command.handle, std::move(message),
                                                 command.utf8);
  auto reply = co_await std::move(relaying);
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

ExecutionAnswer run_direct_browse(ExecutionFrame frame, SessionCommand command) {
  if (!relay_command_complete(frame, command)) co_return FrameList{};
  const auto& fields = command.request->fields;
  direct_browse::DirectBrowseMessage message{std::string(fields[0].view()), std::string(fields[1].view()),
                                             static_cast<direct_browse::DirectBrowseKind>(command.request->kind)};
  auto relaying = direct_browse::relay_direct_browse(direct_browse_context(frame), *command.handle, std::move(message),
                                                     command.utf8);
  co_return co_await std::move(relaying);
}

}  // namespace korvane::command_execution
