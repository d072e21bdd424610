#include "commands/operator_standing/user_muzzle.hpp"

#include <chrono>
#include <variant>

#include "arguments.hpp"
#include "frame.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "commands/operator_standing/user_state_orders.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace korvane::operator_standing {
namespace {

using protocol_text::Key;
using session_registry::LocalTarget;

constexpr std::uint64_t kModeratorLevel = 2;
constexpr std::uint64_t kStoredMuzzleBit = 0x1;
constexpr std::uint16_t kMuzzleType = 622;
constexpr std::uint16_t kUnmuzzleType = 623;

// What the resolution found, with the live state read from it.
struct MuzzleTarget {
  std::optional<LocalTarget> local;
  std::optional<remote_user_directory::RemoteUser> remote;
  std::uint64_t level = 0;
  bool online() const { return local || remote; }
};

MuzzleOutcome muzzle_refusal(const StandingContext& context, const MuzzleRequest& request, Key key) {
  const std::string text = protocol_text::render_protocol_text(key, context.notices.locale, {});
  return MuzzleOutcome{.replies =
                           refusal_replies(context, request.actor_session, request.reply_route, request.utf8, text),
                       .status = OperatorCommandStatus::Refused,
                       .state = MuzzleState::Unknown};
}

MuzzleOutcome muzzle_abandoned() {
  return MuzzleOutcome{.replies = {}, .status = OperatorCommandStatus::Abandoned, .state = MuzzleState::Unknown};
}

// The live state of a local target: its own flag, else a flood muzzle still running on any of the
// user's sessions.
bool local_muzzle_state(const StandingContext& context, const LocalTarget& target) {
  if (target.snapshot.identity.muzzled) return true;
  auto running = context.notices.registry->is_user_muzzled(target.handle, std::chrono::steady_clock::now());
  return running && *running;
}

// Every terminal of the local target is told, each in its own encoding.
void tell_muzzle_target_terminals(const StandingContext& context, const LocalTarget& target, bool muzzled,
                                  std::string_view reason) {
  auto sessions = context.notices.registry->lookup_user_sessions(target.name_key);
  if (!sessions) {
    operator_notices::write_diagnostic(context.notices.diagnostics,
                                       std::string("KORVANE_USER_MUZZLE_DEGRADED target-terminals error=") +
                                           std::string(session_registry::to_string(sessions.error())));
    return;
  }
  const std::string text =
      muzzled ? protocol_text::render_protocol_text(Key::MUZZLE3, context.notices.locale, {{"reason", reason}})
              : protocol_text::render_protocol_text(Key::UNMUZZLE3, context.notices.locale, {});
  bool tried = false;
  bool sent = false;
  for (const auto& session : *sessions) {
    auto encoded = protocol::encode_wire_text(text, session.identity.utf8_text);
    if (!encoded) continue;
    auto frame = protocol::encode_error_message(encoded->view(), context.notices.max_payload);
    if (!frame) continue;
    tried = true;
    if (session_registry::try_send_user_egress(session.egress,
                                               session_registry::EgressMessage::one_frame(std::move(*frame)))) {
      sent = true;
    }
  }
  if (tried && !sent) {
    operator_notices::write_diagnostic(context.notices.diagnostics, "KORVANE_USER_MUZZLE_DEGRADED target-notice");
  }
}

}  // namespace

std::string muzzle_reason(std::string_view payload, bool utf8) {
  const auto span = protocol::find_argument_span(payload, 1);
  if (!span) return {};
  std::string_view rest = payload.substr(span->start, span->size());
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' && protocol::split_arguments(rest).size() == 1) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return protocol::decode_wire_text(rest, utf8).value_or(std::string());
}

namespace {

// The user's muzzle order goes to the store beside the account's muzzle bit, in the change's turn.
rt::Awaitable<void> keep_muzzle_order(const StandingContext& context, std::string_view target) {
  // Named first: a co_await inside a condition is a g++ 12 trap.
  const bool kept = co_await context.orders->keep(OrderedState::Muzzle, target);
  if (!kept) {
    operator_notices::write_diagnostic(context.notices.diagnostics, "KORVANE_USER_MUZZLE_DEGRADED order-persistence");
  }
}

}  // namespace

rt::Awaitable<MuzzleOutcome> muzzle_user(StandingContext context, MuzzleRequest request) {
  if (request.actor_level < kModeratorLevel) co_return muzzle_refusal(context, request, Key::PERMISSION_DENIED_BODY);
  if (!request.arguments) co_return muzzle_refusal(context, request, Key::USER_KILL_INVALID_ARGUMENTS);
  const MuzzleArguments& arguments = *request.arguments;
  const auto decoded = protocol::decode_wire_text(arguments.target, request.utf8);
  if (!decoded) co_return muzzle_refusal(context, request, Key::USER_KILL_INVALID_ARGUMENTS);
  const std::string& target_name = *decoded;
  // The change is weighed, applied, its order held and it is told before the next muzzle change
  // starts.
  std::optional<UserStateOrders::InTurn> turn;
  if (context.orders) {
    co_await context.orders->restore(context.notices.server_name.name());
    turn.emplace(co_await context.orders->in_turn(OrderedState::Muzzle, target_name, nullptr));
  }

  auto resolved = user_lookup::resolve_operator_target(context.lookup(), target_name);
  if (!resolved) co_return muzzle_abandoned();
  MuzzleTarget target;
  if (*resolved) {
    target.level = (*resolved)->level;
    if (auto* local = std::get_if<LocalTarget>(&(*resolved)->terminal)) {
      target.local = std::move(*local);
    } else {
      target.remote = std::move(std::get<user_lookup::RemoteTerminal>((*resolved)->terminal).user);
    }
  }
  if (arguments.kind == MuzzleKind::Invert && !target.online()) {
    co_return muzzle_refusal(context, request, Key::NO_SUCH_USER);
  }

  auto account = co_await login_auth::find_account_for_operator(*context.accounts, target_name);
  if (!account) co_return muzzle_abandoned();
  const std::optional<bool> stored =
      *account ? std::optional<bool>(((*account)->state_bits & kStoredMuzzleBit) != 0) : std::nullopt;

  bool current = false;
  if (target.remote) {
    auto again = context.directory->find_remote_user(target.remote->nickname);
    if (!again || !*again || (*again)->server_id != target.remote->server_id ||
        (*again)->link != target.remote->link) {
      co_return muzzle_abandoned();
    }
    current = (*again)->muzzled;
  } else if (target.local) {
    current = local_muzzle_state(context, *target.local);
  } else {
    if (!stored) co_return muzzle_refusal(context, request, Key::NO_SUCH_USER);
    current = *stored;
    target.level = (*account)->level;
  }

  const bool desired = arguments.kind == MuzzleKind::Invert ? !current : arguments.kind == MuzzleKind::Muzzle;
  if (desired && target.level >= request.actor_level) {
    co_return muzzle_refusal(context, request, Key::PERMISSION_DENIED_BODY);
  }
  OrderedTurn weighed;
  if (turn) {
    weighed = weigh_change(*context.orders, OrderedState::Muzzle, target_name, request.order,
                           context.notices.server_name.name(), link_extension::change_clock_millis());
    if (!weighed.order) co_return muzzle_abandoned();
  }
  if (current == desired) {
    // A linked change that finds the state it asks for still holds its order, as every server does.
    if (turn && request.order) {
      context.orders->hold(OrderedState::Muzzle, target_name, *weighed.order, false);
      co_await keep_muzzle_order(context, target_name);
    }
    co_return muzzle_refusal(context, request, desired ? Key::MUZZLE1 : Key::UNMUZZLE1);
  }
  if (!confirm_actor_authority(context, request.actor_session, request.actor_name, request.actor_level,
                               request.origin)) {
    co_return muzzle_abandoned();
  }

  if (target.remote) {
    auto updated = context.directory->update_remote_user_muzzle(target.remote->nickname, target.remote->link,
                                                                target.remote->server_id, current, desired);
    if (!updated || *updated != remote_user_directory::RemoteMuzzleResult::Updated) co_return muzzle_abandoned();
  } else if (target.local) {
    auto& registry = *context.notices.registry;
    bool changed = false;
    const bool flag_seen = target.local->snapshot.identity.muzzled;
    if (flag_seen != desired) {
      auto set = registry.set_session_muzzled(target.local->handle, flag_seen, desired);
      changed = set && *set == 0;
    }
    if (!desired) {
      auto cleared = registry.clear_user_muzzle(target.local->handle, std::chrono::steady_clock::now());
      changed = changed || (cleared && *cleared);
    }
    if (!changed) co_return muzzle_abandoned();
  }

  if (stored && *stored != desired) {
    auto written = co_await login_auth::update_state_bits_if(*context.accounts, (*account)->id, *stored, desired);
    if (written && *written) {
      if (!request.origin && context.account_sync) context.account_sync(target_name);
    } else if (!target.online()) {
      co_return muzzle_abandoned();
    } else {
      operator_notices::write_diagnostic(context.notices.diagnostics, "KORVANE_USER_MUZZLE_DEGRADED persistence");
    }
  }

  if (turn) {
    context.orders->hold(OrderedState::Muzzle, target_name, *weighed.order, !request.origin);
    co_await keep_muzzle_order(context, target_name);
  }
  if (weighed.replaced_own) {
    context.orders->forget_own(OrderedState::Muzzle, target_name);
    const std::string lost = render_change_lost(context.notices.locale,
                                                desired ? LostChange::Unmuzzle : LostChange::Muzzle, target_name,
                                                weighed.order->server);
    operator_notices::OperatorNotice notice{.kind = desired ? operator_notices::NoticeKind::muzzleClear
                                                            : operator_notices::NoticeKind::muzzle,
                                            .actor_is_user = false,
                                            .actor = weighed.order->server,
                                            .target = target_name,
                                            .fields = {}};
    operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, lost);
    operator_notices::send_muzzle_notice(context.notices, lost, std::move(notice));
  }

  const std::string reason = muzzle_reason(arguments.payload, request.utf8);
  std::string text = protocol_text::render_protocol_text(desired ? Key::MUZZLE : Key::UNMUZZLE,
                                                         context.notices.locale,
                                                         {{"target", target_name}, {"actor", request.actor_name}});
  if (!reason.empty()) text.append(" : ").append(reason);
  operator_notices::OperatorNotice notice{
      .kind = desired ? operator_notices::NoticeKind::muzzle : operator_notices::NoticeKind::muzzleClear,
      .actor_is_user = true,
      .actor = request.actor_name,
      .target = target_name,
      .fields = {}};
  if (desired) operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, reason);
  operator_notices::send_muzzle_notice(context.notices, text, std::move(notice));
  if (target.local) tell_muzzle_target_terminals(context, *target.local, desired, reason);
  // The operators and the user are told in turn: the change applied next here is told after this
  // one, so that the last muzzle notice anyone read is what stands.
  turn.reset();

  if (auto broadcaster = context.link_broadcaster ? context.link_broadcaster->take() : nullptr) {
    const std::uint16_t type = desired ? kMuzzleType : kUnmuzzleType;
    const bool ordered = weighed.order && request.actor_session && !request.order;
    const bool sent =
        ordered ? co_await broadcaster->broadcast_ordered_client_message(type, request.actor_name, arguments.payload,
                                                                         request.utf8, *weighed.order)
                : co_await broadcaster->broadcast_client_message(type, request.actor_name, arguments.payload,
                                                                 request.utf8, !request.actor_session);
    if (!sent) {
      operator_notices::write_diagnostic(context.notices.diagnostics, "KORVANE_USER_MUZZLE_DEGRADED link-broadcast");
    }
  }

  co_return MuzzleOutcome{.replies = {},
                          .status = OperatorCommandStatus::Applied,
                          .state = desired ? MuzzleState::Muzzled : MuzzleState::NotMuzzled};
}

}  // namespace korvane::operator_standing
