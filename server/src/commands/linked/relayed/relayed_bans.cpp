#include "commands/linked/relayed/relayed_bans.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "arguments.hpp"
#include "commands/linked/relayed/relayed_commands.hpp"
#include "commands/moderation/ban_commands.hpp"
#include "links/services/locked_link_operations.hpp"
#include "message_types.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

constexpr std::uint64_t kBanningLevel = 2;  // Moderator
// A change from a link names the target, the expiry and the reason.
constexpr std::size_t kRelayedBanChangeArguments = 3;
// The ban operation's hand-over for a command a link brought: nothing is sent.
constexpr std::uint8_t kFromLinkRelayMode = 1;

// The link dialect of the session that delivered the event; none without the link runtime.
rt::Awaitable<std::optional<std::uint8_t>> delivering_link_dialect(const LinkedCommandContext& context,
                                                                   const LinkEvent& event) {
  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (!runtime) co_return std::nullopt;
  auto querying = link_services::query_link_session_link_dialect_locked(*runtime, event.generation);
  co_return co_await std::move(querying);
}

}  // namespace

std::uint64_t relayed_ban_default_duration(std::uint8_t link_dialect) {
  return link_dialect == kWeekBanLinkDialect ? kWeekBanSeconds : kMonthBanSeconds;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_ban_command(const LinkedCommandContext& context,
                                                              const LinkEvent& event, RelayedBanCommand command) {
  auto asking = delivering_link_dialect(context, event);
  const std::optional<std::uint8_t> dialect = co_await std::move(asking);
  // No session with that generation (or no runtime) reads as any dialect but 3.
  const std::uint64_t default_duration = relayed_ban_default_duration(dialect.value_or(0));
  if (command.sender_level < kBanningLevel) co_return LinkEventDisposition::Applied;
  const std::size_t arguments = protocol::split_arguments(command.text).size();
  if (arguments == 0) co_return LinkEventDisposition::Applied;
  if (event.message.type == protocol::kNameUnbanType && arguments < kRelayedBanChangeArguments) {
    co_return LinkEventDisposition::Applied;
  }
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  // A change another server's console operator asked for is that operator's here too, named with
  // the server it was made on; the protocol notice still names the user that sent it.
  if (event.credit) {
    moderation->standing.notices.acting_operator = event.credit->operator_name + " (" + event.credit->server + ")";
    moderation->standing.notices.acting_for = command.sender;
  }

  moderation::BanCommand ban{.actor_name = std::move(command.sender),
                             .message_type = event.message.type,
                             .arguments = std::move(command.text),
                             .default_timeout = default_duration,
                             .utf8 = link_events::is_utf8(event),
                             .link_relay_mode = kFromLinkRelayMode,
                             .order = event.order};
  auto banning = moderation::run_to_end([moderation = std::move(*moderation), ban = std::move(ban)]() mutable {
    return moderation::execute_ban_command(std::move(moderation), std::move(ban));
  });
  // What the operation would answer its actor stays here: a relayed sender gets no replies.
  (void)co_await std::move(banning);
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
