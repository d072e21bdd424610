#include "commands/linked/peer_relays.hpp"

#include <memory>
#include <string>
#include <utility>

#include "commands/linked/user_relay/linked_peer_requests.hpp"
#include "commands/linked/user_relay/link_user_messages.hpp"
#include "commands/linked/user_relay/linked_private_messages.hpp"
#include "commands/linked/user_relay/onward_relays.hpp"
#include "message_types.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "protocol/text/catalog.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::linked_commands {

std::shared_ptr<queue_limit::QueueLimitRelayContext> queue_limit_reach(
    const runtime_bootstrap::SessionRuntimeContext& server) {
  auto queue_limits = std::make_shared<queue_limit::QueueLimitRelayContext>();
  queue_limits->registry = server.session_registry;
  queue_limits->remote_users = server.remote_users;
  queue_limits->routes = server.return_routes;
  queue_limits->links = server.link_runtime;
  queue_limits->link_route_hook = server.link_route_hook;
  queue_limits->max_payload = static_cast<std::size_t>(server.frame_limit);
  return queue_limits;
}

namespace {

using link_events::LinkEventDisposition;

std::function<void(std::string_view)> line_writer(const LinkedCommandContext& context) {
  return [log = context.log](std::string_view line) {
    std::string text(line);
    text += '\n';
    if (log) {
      log(text);
    } else {
      std::fputs(text.c_str(), stderr);
    }
  };
}

std::string offline_text(const runtime_bootstrap::SessionRuntimeContext& server, protocol_text::Key key) {
  return std::string(protocol_text::lookup_protocol_text(key, server.protocol_locale));
}

// Messages routed here for users of other linked servers go on towards them.
linked_user_relay::OnwardRelayContext onward_context(const LinkedCommandContext& context) {
  return linked_user_relay::OnwardRelayContext{lookup_context(context), context.start_task};
}

linked_user_relay::LinkedMessageContext message_context(const LinkedCommandContext& context) {
  const auto& server = context.server;
  linked_user_relay::LinkedMessageContext messages;
  messages.lookup.registry = server.session_registry;
  messages.lookup.directory = server.remote_users;
  messages.lookup.max_payload = static_cast<std::size_t>(server.frame_limit);
  messages.lookup.return_routes = server.return_routes;
  messages.lookup.link_route_hook = server.link_route_hook;
  messages.byte_limit = server.cells.private_message_byte_limit;
  messages.write_line = line_writer(context);
  // A name that is no user here may be a guild user's alias; else it may be a user of another
  // linked server.
  messages.forward = [onward = onward_context(context), guild = context.guild_link_hooks](
                         const linked_user_relay::LinkSource& source, std::string_view receiver,
                         std::string_view text) {
    if (guild) {
      const auto parts = session_registry::split_first_word(text);
      if (parts && guild->relay_link_private_message_to_guild(parts->first, receiver, parts->second)) return true;
    }
    return linked_user_relay::relay_to_linked_user(onward, source.generation, receiver,
                                                   protocol::kPrivateMessageType, text);
  };
  return messages;
}

// What the relays need for a sender of another server: no points, consent or request limit of
// this server applies to it.
linked_user_relay::LinkedPeerRequestContext peer_request_context(const LinkedCommandContext& context) {
  const auto& server = context.server;
  linked_user_relay::LinkedPeerRequestContext relays;
  auto& transfers = relays.transfers;
  transfers.registry = server.session_registry;
  transfers.remote_users = server.remote_users;
  transfers.routes = server.return_routes;
  transfers.links = server.link_runtime;
  transfers.link_routes = server.link_route_hook;
  transfers.level_names = server.cells.level_names;
  transfers.locale = server.protocol_locale;
  transfers.max_payload = static_cast<std::size_t>(server.frame_limit);
  transfers.write_line = line_writer(context);
  if (context.guild_transfers) transfers.guild = context.guild_transfers;

  auto queue_limits = queue_limit_reach(server);
  if (server.share_runtime) queue_limits->share_size = queue_limit::share_size_lookup(server.share_runtime->repository());
  queue_limits->offline_prefix = offline_text(server, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX);
  queue_limits->offline_suffix = offline_text(server, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX);
  queue_limits->write_line = line_writer(context);
  if (context.guild_transfers) {
    queue_limits->guild = [slot = context.guild_transfers](std::string_view sender, std::string_view downloader,
                                                            std::string_view file, std::optional<std::uint64_t> limit) {
      const auto guild = slot->get();
      return guild && guild->relay_queue_limit_to_guild(sender, downloader, file, limit);
    };
  }
  relays.queue_limits = std::move(queue_limits);

  auto& browses = relays.direct_browses;
  browses.registry = server.session_registry;
  browses.remote_users = server.remote_users;
  browses.routes = server.return_routes;
  browses.links = server.link_runtime;
  browses.link_route_hook = server.link_route_hook;
  browses.admission = direct_browse::admit_every_sender();
  browses.offline_prefix = offline_text(server, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX);
  browses.offline_suffix = offline_text(server, protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX);
  browses.max_payload = static_cast<std::size_t>(server.frame_limit);
  browses.locale = server.protocol_locale;
  browses.write_line = line_writer(context);
  // A linked user's request for a guild user, or its accept of a guild user's request, goes to
  // the guild peer that hosts that user.
  if (context.guild_transfers) {
    browses.guild = [slot = context.guild_transfers](std::string_view sender, std::string_view target,
                                                     direct_browse::DirectBrowseKind kind, std::uint32_t address,
                                                     std::uint16_t port) {
      const auto guild = slot->get();
      return guild && guild->relay_direct_browse_to_guild(sender, target, kind == direct_browse::DirectBrowseKind::Accept,
                                                          address, port);
    };
  }
  return relays;
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_private_message_from_link(const LinkedCommandContext& context,
                                                                    const link_events::LinkEvent& event) {
  const auto messages = message_context(context);
  co_return linked_user_relay::apply_linked_private_message(messages, event);
}

rt::Awaitable<LinkEventDisposition> apply_relayed_peer_request(const LinkedCommandContext& context,
                                                               const link_events::LinkEvent& event) {
  const auto relays = peer_request_context(context);
  auto applying = linked_user_relay::apply_linked_transfer_request(relays, event);
  co_return co_await std::move(applying);
}

rt::Awaitable<LinkEventDisposition> apply_queue_limit_relay(const LinkedCommandContext& context,
                                                            const link_events::LinkEvent& event) {
  const auto relays = peer_request_context(context);
  auto applying = linked_user_relay::apply_linked_queue_limit(relays, event);
  co_return co_await std::move(applying);
}

rt::Awaitable<LinkEventDisposition> apply_direct_browse_relay(const LinkedCommandContext& context,
                                                              const link_events::LinkEvent& event) {
  const auto relays = peer_request_context(context);
  auto applying = linked_user_relay::apply_linked_direct_browse(relays, event);
  co_return co_await std::move(applying);
}

void install_linked_user_router(const std::shared_ptr<server_link::LinkRuntime>& link_runtime,
                                const LinkedCommandContext& base) {
  if (!link_runtime) return;
  LinkedCommandContext context;
  context.server = runtime_bootstrap::clone_session_runtime_context(base.server);
  context.link_runtime = link_runtime;
  context.notices = base.notices;
  context.variables = base.variables;
  context.link_route_hook = base.link_route_hook;
  context.log = base.log;
  context.millis = base.millis;
  context.start_task = base.start_task;
  context.guild_link_hooks = base.guild_link_hooks;
  context.guild_transfers = base.guild_transfers;
  // The router's clone does not hold the handler cells: the runtime that holds the router
  // holds the handler too.
  for (auto& cell : context.server.link_handlers) cell.reset();
  linked_user_relay::LinkUserMessageContext routing;
  routing.messages = message_context(context);
  routing.browses.registry = context.server.session_registry;
  routing.browses.plans = std::make_shared<linked_user_relay::ResponsePlans>();
  routing.browses.max_payload = static_cast<std::size_t>(context.server.frame_limit);
  routing.browses.write_line = line_writer(context);
  const auto onward = onward_context(context);
  // A name that is no user here may be a guild user's alias; else it may be a user of another
  // linked server.
  routing.relay_ping = [onward, guild = context.guild_link_hooks](
                           const linked_user_relay::LinkSource& source, std::uint16_t type, std::string_view sender,
                           std::string_view target, std::uint32_t, std::string_view rest) {
    if (guild) {
      const std::optional<std::string> payload = rest.empty() ? std::nullopt : std::optional(std::string(rest));
      if (guild->relay_link_notice_to_guild(sender, target, type, payload, true)) return true;
    }
    std::string text(sender);
    if (!rest.empty()) text.append(" ").append(rest);
    return linked_user_relay::relay_to_linked_user(onward, source.generation, target, type, text);
  };
  routing.relay_transfer = [onward, guild = context.guild_link_hooks](const linked_user_relay::LinkSource& source,
                                                                      std::string_view target, std::uint16_t type,
                                                                      std::string_view text) {
    const bool transfer_failure = type == protocol::kDownloadErrorType || type == protocol::kAcceptFailedType;
    if (guild && transfer_failure && guild->relay_link_transfer_failure_to_guild(target, type, text)) return true;
    if (guild && type == protocol::kDownloadAckType && guild->relay_link_transfer_accept_to_guild(target, text)) {
      return true;
    }
    return linked_user_relay::relay_to_linked_user(onward, source.generation, target, type, text);
  };
  routing.searches = link_queries::linked_query_context(context.server.linked_share_query);
  link_runtime->install_user_message_router(linked_user_relay::new_link_user_message_router(std::move(routing)));
}

}  // namespace korvane::linked_commands
