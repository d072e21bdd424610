// The redirect and cycle: rank checks, then one message of the received number to each of the
// target's terminals, a remote one through the link that owns it.

#include "commands/moderation/redirect_user.hpp"

#include <utility>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {

rt::Awaitable<OperatorCommandResult> forward_client_redirect(ModerationContext context, RedirectCommand command) {
  using protocol_text::Key;
  const ModerationActor& actor = command.actor;
  if (!context.notices().registry) co_return result_of(ModerationOutcome::Failed);
  if (actor.level < kLevelElite) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  if (!command.target) co_return refused(context, actor, Key::WRONG_NUMBER_OF_ARGUMENTS);
  const auto typed = protocol::decode_wire_text(*command.target, actor.utf8);
  if (!typed) co_return result_of(ModerationOutcome::Failed);

  const user_lookup::LookupContext lookup = context.standing.lookup();
  auto resolved = user_lookup::resolve_operator_target(lookup, *typed);
  if (!resolved) co_return result_of(ModerationOutcome::Failed);
  if (!*resolved) co_return refused(context, actor, render_offline_text(context, *typed));
  if ((*resolved)->level >= actor.level) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);

  const session_registry::DeliveryContext delivery{.registry = lookup.registry,
                                                   .max_payload = lookup.max_payload,
                                                   .link_route_hook = lookup.link_route_hook};
  for (user_lookup::UserTerminal& terminal : user_lookup::collect_user_terminals(lookup, (*resolved)->terminal)) {
    protocol::WireMessage message{.type = command.message_type,
                                  .payload = protocol::Bytes::copy_of(command.destination)};
    auto delivering = session_registry::deliver_to_user(delivery, user_lookup::delivery_target_of(std::move(terminal)),
                                                        std::move(message));
    // A terminal that cannot take it is passed over; the others still get theirs.
    (void)co_await std::move(delivering);
  }
  co_return result_of(ModerationOutcome::Applied);
}

}  // namespace korvane::moderation
