// Ban, unban and change ban over the ban store, their operator notices and link hand-overs.

#include "commands/moderation/ban_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "commands/operator_notices/bans/ban_expiry.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/operator_text.hpp"
#include "commands/operator_standing/user_state_orders.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/text_helpers.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;
using operator_notices::NoticeField;
using operator_notices::NoticeKind;

constexpr std::int64_t kShortestTimedBan = 60;

// The arguments as split_arguments cuts them, viewing `text`.
std::vector<std::string_view> argument_views(std::string_view text) {
  std::vector<std::string_view> views;
  for (const auto& span : protocol::split_arguments(text)) views.push_back(text.substr(span.start, span.size()));
  return views;
}

// The text from argument n to the end, one pair of enclosing double quotes removed; empty
// without argument n.
std::string text_from_argument(std::string_view text, std::size_t n) {
  const auto span = protocol::find_argument_span(text, n);
  if (!span) return {};
  std::string_view rest = text.substr(span->start, span->size());
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A signed 32-bit decimal widened to 64 bits; anything else (absent included) is the default.
std::int64_t timeout_argument(std::optional<std::string_view> text, std::uint64_t fallback) {
  const auto clamped_fallback =
      static_cast<std::int64_t>(std::min<std::uint64_t>(fallback, std::numeric_limits<std::int64_t>::max()));
  if (!text) return clamped_fallback;
  auto parsed = parse_signed_decimal(*text);
  if (!parsed || *parsed < std::numeric_limits<std::int32_t>::min() || *parsed > std::numeric_limits<std::int32_t>::max()) {
    return clamped_fallback;
  }
  return *parsed;
}

void announce(const ModerationContext& context, std::string_view text, operator_notices::OperatorNotice notice) {
  (void)operator_notices::send_privileged_mutation_notice(context.notices(), operator_notices::notice_category::kMban,
                                                          text, std::move(notice));
}

operator_notices::OperatorNotice ban_notice(NoticeKind kind, std::string_view actor, std::string_view target) {
  return operator_notices::OperatorNotice{
      .kind = kind, .actor_is_user = true, .actor = std::string(actor), .target = std::string(target)};
}

// A change made here goes with its order when it took one, and with the console operator it was
// made for, whom the linked servers of this build name as this one does.
rt::Awaitable<void> hand_to_links(const ModerationContext& context, std::uint16_t type, std::string actor,
                                  std::string payload, std::uint8_t mode,
                                  std::optional<protocol::ChangeOrder> order = {}) {
  if (order && mode == 0) {
    auto relaying = privileged_link_broadcast::broadcast_ordered_privileged_link_command(
        context.links, type, std::move(actor), std::move(payload), std::move(*order),
        context.notices().acting_operator);
    co_await std::move(relaying);
    co_return;
  }
  auto relaying = privileged_link_broadcast::broadcast_privileged_link_command(context.links, type, std::move(actor),
                                                                               std::move(payload), mode);
  co_await std::move(relaying);
}

// A ban or unban of one target in its turn: the change's place against the target's last one.
// Without the orders (none kept) every change applies and nothing is held.
struct BanTurn {
  std::optional<operator_standing::UserStateOrders::InTurn> guard;
  operator_standing::OrderedTurn weighed;
  std::string key;
  bool made_here = false;

  bool loses() const { return guard && !weighed.order; }
  // The change applied, or a linked one found the state it asks for: its order is the target's,
  // in memory and in the store beside the ban, before the turn ends.
  rt::Awaitable<void> hold(const ModerationContext& context) const {
    if (!guard || !weighed.order) co_return;
    context.standing.orders->hold(operator_standing::OrderedState::Ban, key, *weighed.order, made_here);
    // Named first: a co_await inside a condition is a g++ 12 trap.
    const bool kept = co_await context.standing.orders->keep(operator_standing::OrderedState::Ban, key);
    if (!kept) {
      write_line(context, "OPENNAP_BAN_COMMAND_DEGRADED order-persistence");
    }
  }
};

// `made_here`: the change was made on this server (not heard from a link, with or without order).
rt::Awaitable<BanTurn> take_ban_turn(const ModerationContext& context, std::string_view target,
                                     const std::optional<protocol::ChangeOrder>& carried, bool made_here) {
  BanTurn turn;
  turn.key = bans::normalize_ban_target(target);
  turn.made_here = made_here;
  if (!context.standing.orders) co_return turn;
  co_await context.standing.orders->restore(context.notices().server_name.name());
  turn.guard.emplace(co_await context.standing.orders->in_turn(operator_standing::OrderedState::Ban, turn.key, nullptr));
  turn.weighed = operator_standing::weigh_change(*context.standing.orders, operator_standing::OrderedState::Ban,
                                                 turn.key, carried, context.notices().server_name.name(),
                                                 link_extension::change_clock_millis());
  co_return turn;
}

// This server's operators, and the operation log, read that their change of the target, made at
// the same time as the one of `winner` that undid it here, lost.
void tell_ban_change_lost(const ModerationContext& context, const BanTurn& turn, operator_standing::LostChange lost,
                          std::string_view target, const protocol::ChangeOrder& winner) {
  context.standing.orders->forget_own(operator_standing::OrderedState::Ban, turn.key);
  const std::string text =
      operator_standing::render_change_lost(context.notices().locale, lost, target, winner.server);
  auto notice = ban_notice(lost == operator_standing::LostChange::Ban ? NoticeKind::banAdd : NoticeKind::banRemove,
                           winner.server, target);
  notice.actor_is_user = false;
  operator_notices::add_notice_field(notice, NoticeField::reason, text);
  announce(context, text, std::move(notice));
}

rt::Awaitable<OperatorCommandResult> store_ban(const ModerationContext& context, BanRequest request,
                                               std::int64_t now) {
  const std::string_view target = request.target;
  const std::int64_t timeout = request.timeout;
  const std::string& reason = request.reason;
  if (timeout < 0 || (timeout > 0 && timeout < kShortestTimedBan)) co_return result_of(ModerationOutcome::Refused);
  const auto invalid = [&] {
    return result_of(ModerationOutcome::Refused,
                     plain_error_reply(context, render(context, Key::INVALID_COMMAND, {{"verb", target}}), request.utf8));
  };
  if (bans::is_wildcard_address_pattern(target)) co_return invalid();
  const bans::BanTargetPair pair = bans::parse_ban_target(target);
  // A ban of every user from every address would shut out every login, here and on the links.
  if (pair.username == bans::kAnyPattern && pair.ip_address == bans::kAnyPattern) co_return invalid();

  const std::string stored_reason = reason.empty() ? std::string("n/a") : reason;
  const std::int64_t expires_at =
      timeout == 0 ? 0 : (now > std::numeric_limits<std::int64_t>::max() - timeout ? std::numeric_limits<std::int64_t>::max()
                                                                                    : now + timeout);
  auto id = db::random_uuid_v4();
  auto banned_text = db::format_utc_seconds(now);
  std::optional<std::string> expires_text;
  if (expires_at != 0) {
    auto formatted = db::format_utc_seconds(expires_at);
    if (formatted) expires_text = std::move(*formatted);
  }
  if (!context.bans || !id || !banned_text || (expires_at != 0 && !expires_text)) {
    write_line(context, "OPENNAP_BAN_COMMAND_DEGRADED persistence");
    co_return result_of(ModerationOutcome::Failed);
  }
  // Bans past their time are removed and announced before the new one is checked against them.
  auto expiring = operator_notices::run_ban_expiry(context.notices(), context.standing.accounts, now);
  co_await std::move(expiring);

  bans::NewBan ban{.id = *id,
                   .username = pair.username,
                   .ip_address = pair.ip_address,
                   .admin = request.actor_name,
                   .reason = stored_reason,
                   .banned_at_utc = std::move(*banned_text),
                   .expires_at_utc = std::move(expires_text),
                   .banned_at = now,
                   .expires_at = expires_at == 0 ? std::nullopt : std::optional(expires_at)};
  BanTurn turn = co_await take_ban_turn(context, target, request.order, request.link_relay_mode == 0);
  if (turn.loses()) co_return result_of(ModerationOutcome::Refused);
  auto insert = [database = *context.bans, ban = std::move(ban)] { return bans::insert_ban(database, ban); };
  auto inserting = rt::run_blocking(std::move(insert));
  auto inserted = co_await std::move(inserting);
  if (!inserted) {
    if (inserted.error().kind() == db::StoreErrorKind::BanAlreadyExists) {
      if (request.order) co_await turn.hold(context);
      co_return result_of(ModerationOutcome::AlreadyPresent,
                          plain_error_reply(context, render(context, Key::BAN_ALREADY_EXISTS), request.utf8));
    }
    write_line(context, "OPENNAP_BAN_COMMAND_DEGRADED persistence");
    co_return result_of(ModerationOutcome::Failed);
  }
  co_await turn.hold(context);
  const std::string shown_target = encoding::lowercase_chars(target);
  const std::string text = protocol_text::render_ban_added_text(context.notices().locale, request.actor_name, shown_target,
                                                                stored_reason, static_cast<std::uint64_t>(timeout));
  auto notice = ban_notice(NoticeKind::banAdd, request.actor_name, shown_target);
  operator_notices::add_notice_field(notice, NoticeField::reason, stored_reason);
  announce(context, text, std::move(notice));
  if (turn.weighed.replaced_own && turn.weighed.order) {
    tell_ban_change_lost(context, turn, operator_standing::LostChange::Unban, shown_target, *turn.weighed.order);
  }
  // Told in its turn, so that the last notice an operator read is what stands; the hand-over to
  // the links waits on the link state, which a frame loop waiting for the turn must not be held
  // behind, so it goes after.
  turn.guard.reset();
  auto relaying = hand_to_links(context, protocol::kNameBanType, request.actor_name,
                                text_arguments::timed_ban_line(
                                    target, static_cast<std::uint64_t>(timeout),
                                    reason.empty() ? std::nullopt : std::optional<std::string_view>(reason)),
                                request.link_relay_mode, turn.weighed.order);
  co_await std::move(relaying);
  co_return result_of(ModerationOutcome::Applied);
}

// A ban message's arguments read into the request: 8116 is "<target> [<timeout> [<reason>]]",
// 612 "<target> [<reason>] [<timeout>]" (a last argument of digits is the timeout).
BanRequest ban_request_of(const BanCommand& command, const std::vector<std::string_view>& args) {
  BanRequest request{.actor_name = command.actor_name,
                     .target = std::string(args[0]),
                     .utf8 = command.utf8,
                     .link_relay_mode = command.link_relay_mode,
                     .order = command.order};
  if (command.message_type == protocol::kNameBanType) {
    request.timeout = timeout_argument(args.size() > 1 ? std::optional(args[1]) : std::nullopt, command.default_timeout);
    request.reason = args.size() == 3 ? std::string(args[2]) : text_from_argument(command.arguments, 2);
  } else if (args.size() == 3 && all_digits(args[2])) {
    request.reason = std::string(args[1]);
    request.timeout = timeout_argument(args[2], command.default_timeout);
  } else {
    request.timeout = timeout_argument(std::nullopt, command.default_timeout);
    request.reason = args.size() == 2 ? std::string(args[1]) : text_from_argument(command.arguments, 1);
  }
  return request;
}

// `comment` goes into the operators' notice; `relayed` is the argument text the links receive.
rt::Awaitable<OperatorCommandResult> remove_ban(const ModerationContext& context, std::string actor_name,
                                                std::string target, std::string comment, std::string relayed,
                                                std::uint8_t link_relay_mode,
                                                std::optional<protocol::ChangeOrder> order) {
  if (!context.bans) {
    write_line(context, "OPENNAP_UNBAN_DEGRADED persistence");
    co_return result_of(ModerationOutcome::Failed);
  }
  BanTurn turn = co_await take_ban_turn(context, target, order, link_relay_mode == 0);
  if (turn.loses()) co_return result_of(ModerationOutcome::Refused);
  auto remove = [database = *context.bans, target] { return bans::delete_ban(database, target); };
  auto removing = rt::run_blocking(std::move(remove));
  auto removed = co_await std::move(removing);
  if (!removed) {
    write_line(context, "OPENNAP_UNBAN_DEGRADED persistence");
    co_return result_of(ModerationOutcome::Failed);
  }
  // An unban holds its order even when nothing was banned here: an older ban heard later loses.
  co_await turn.hold(context);
  const std::string shown_target = encoding::lowercase_chars(target);
  for (const bans::BanRecord& ban : *removed) {
    const std::string text = render(context, Key::BAN_REMOVED,
                                    {{"actor", actor_name},
                                     {"target", shown_target},
                                     {"old_reason", ban.reason},
                                     {"comment", comment}});
    announce(context, text, ban_notice(NoticeKind::banRemove, actor_name, shown_target));
  }
  if (turn.weighed.replaced_own && turn.weighed.order && !removed->empty()) {
    tell_ban_change_lost(context, turn, operator_standing::LostChange::Ban, shown_target, *turn.weighed.order);
  }
  turn.guard.reset();
  // The linked servers hear of it even when nothing was banned here: they may hold the ban.
  auto relaying = hand_to_links(context, protocol::kBanRemoveType, actor_name, relayed, link_relay_mode,
                                turn.weighed.order);
  co_await std::move(relaying);
  co_return result_of(ModerationOutcome::Applied);
}

rt::Awaitable<OperatorCommandResult> change_ban(const ModerationContext& context, const BanCommand& command,
                                                const std::vector<std::string_view>& args) {
  if (args.size() < 2) {
    co_return result_of(ModerationOutcome::Refused,
                        plain_error_reply(context, render(context, Key::WRONG_NUMBER_OF_ARGUMENTS), command.utf8));
  }
  const std::string target(args[0]);
  const auto degraded = [&] {
    write_line(context, "OPENNAP_CHANGEBAN_DEGRADED persistence");
    return result_of(ModerationOutcome::Failed);
  };
  if (!context.bans) co_return degraded();
  auto find = [database = *context.bans, target] { return bans::find_bans_for_target(database, target); };
  auto finding = rt::run_blocking(std::move(find));
  auto found = co_await std::move(finding);
  if (!found) co_return degraded();
  if (!*found) co_return result_of(ModerationOutcome::Refused);
  auto parsed = parse_signed_decimal(args[1]);
  const std::int64_t expiry =
      parsed && *parsed >= 0 ? *parsed : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                             (*found)->expires_at, std::numeric_limits<std::int64_t>::max()));
  std::optional<std::string> reason =
      operator_notices::non_empty_text(args.size() >= 3 ? std::optional(std::string(args[2])) : std::nullopt);
  auto change_job = [database = *context.bans, target, expiry, reason] {
    return bans::change_ban_expiry(database, target, expiry,
                                   reason ? std::optional<std::string_view>(*reason) : std::nullopt);
  };
  auto changing = rt::run_blocking(std::move(change_job));
  auto changed = co_await std::move(changing);
  if (!changed) co_return degraded();
  if (!*changed) co_return result_of(ModerationOutcome::AlreadyPresent);
  const bans::BanChange& change = **changed;
  if (change.expiry_changed) {
    const auto expiry_text =
        expiry == 0 ? std::nullopt : operator_notices::format_optional_expiry(expiry);
    const std::string text = protocol_text::render_ban_expiry_changed_text(
        context.notices().locale, command.actor_name, target,
        expiry_text ? std::optional<std::string_view>(*expiry_text) : std::nullopt);
    auto notice = ban_notice(NoticeKind::banExpiryChange, command.actor_name, target);
    if (expiry_text) operator_notices::add_notice_field(notice, NoticeField::expiry, *expiry_text);
    announce(context, text, std::move(notice));
  }
  if (change.reason_changed) {
    const std::string text = protocol_text::render_ban_reason_changed_text(context.notices().locale, command.actor_name,
                                                                           target, change.record.reason);
    auto notice = ban_notice(NoticeKind::banReasonChange, command.actor_name, target);
    operator_notices::add_notice_field(notice, NoticeField::reason, change.record.reason);
    announce(context, text, std::move(notice));
  }
  auto relaying = hand_to_links(context, protocol::kNameUnbanType, command.actor_name,
                                text_arguments::ban_line_with_reason(target, change.record.expires_at,
                                                                               change.record.reason),
                                command.link_relay_mode);
  co_await std::move(relaying);
  co_return result_of(ModerationOutcome::Applied);
}

}  // namespace

rt::Awaitable<OperatorCommandResult> execute_ban_command(ModerationContext context, BanCommand command) {
  const std::vector<std::string_view> args = argument_views(command.arguments);
  if (args.empty()) {
    co_return result_of(ModerationOutcome::Refused,
                        plain_error_reply(context, render(context, Key::WRONG_NUMBER_OF_ARGUMENTS), command.utf8));
  }
  const std::int64_t now = unix_now();
  switch (command.message_type) {
    case protocol::kBanAddType:
    case protocol::kNameBanType: {
      auto adding = store_ban(context, ban_request_of(command, args), now);
      co_return co_await std::move(adding);
    }
    case protocol::kBanRemoveType: {
      auto removing = remove_ban(context, command.actor_name, std::string(args[0]),
                                 text_from_argument(command.arguments, 1), command.arguments,
                                 command.link_relay_mode, command.order);
      co_return co_await std::move(removing);
    }
    case protocol::kNameUnbanType: {
      auto changing = change_ban(context, command, args);
      co_return co_await std::move(changing);
    }
    default:
      break;
  }
  co_return result_of(ModerationOutcome::Refused);
}

rt::Awaitable<OperatorCommandResult> place_ban(ModerationContext context, BanRequest request) {
  auto adding = store_ban(context, std::move(request), unix_now());
  co_return co_await std::move(adding);
}

rt::Awaitable<OperatorCommandResult> lift_ban(ModerationContext context, UnbanRequest request) {
  std::string relayed = request.target;
  if (!request.reason.empty()) relayed.append(" ").append(request.reason);
  auto removing = remove_ban(context, std::move(request.actor_name), std::move(request.target),
                             std::move(request.reason), std::move(relayed), 0, std::nullopt);
  co_return co_await std::move(removing);
}

rt::Awaitable<std::uint64_t> read_default_ban_timeout(const ModerationContext& context) {
  constexpr std::uint64_t kThirtyOneDays = 2678400;
  if (!context.default_ban_timeout) co_return kThirtyOneDays;
  auto read = [read = context.default_ban_timeout] { return read(); };
  auto reading = rt::run_blocking(std::move(read));
  co_return co_await std::move(reading);
}

}  // namespace korvane::moderation
