#include "commands/linked/network_updates/account_updates.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/linked/network_updates/link_broadcasts.hpp"
#include "commands/linked/network_updates/link_settings_read.hpp"
#include "commands/linked_accounts/linked_account_sessions.hpp"
#include "commands/moderation/alter_password.hpp"
#include "commands/operator_standing/set_user_level.hpp"
#include "links/extension/change_order.hpp"
#include "links/services/locked_link_operations.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "links/transport/change_order.hpp"
#include "links/transport/link_ban_account_messages.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;
namespace transport = server_link_transport;

namespace {

constexpr std::uint8_t kUnknownText = 2;
// The operators' category of registrations.
constexpr std::uint64_t kRegistrationNoticeCategory = 0x200000;

// The link dialect of the session that delivered the event; 0 without an answer.
rt::Awaitable<transport::LinkDialect> dialect_of_session(const LinkedCommandContext& context,
                                                        server_link::LinkGeneration generation) {
  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (!runtime) co_return transport::LinkDialect::SlavaNap24;
  const std::uint8_t dialect = co_await link_services::query_link_session_link_dialect_locked(*runtime, generation);
  if (dialect > static_cast<std::uint8_t>(transport::LinkDialect::FaceNap)) co_return transport::LinkDialect::SlavaNap24;
  co_return static_cast<transport::LinkDialect>(dialect);
}

// Whether the peer of the session that delivered the event reads the network's order.
rt::Awaitable<bool> peer_reads_orders(const LinkedCommandContext& context, server_link::LinkGeneration generation) {
  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (!runtime) co_return false;
  co_return co_await link_services::query_link_session_reads_orders_locked(*runtime, generation);
}

// The recovery address the tail asks for: absent unless it names one or clears it.
accounts::LinkRecoveryAddress recovery_address_of(const transport::AccountUpdateExt1& tail) {
  if (std::holds_alternative<transport::Ext1Cleared>(tail)) return std::optional<std::string>{};
  if (const auto* email = std::get_if<transport::Ext1Email>(&tail)) return std::optional<std::string>{email->address};
  return std::nullopt;
}

// The operators here, and the operation log, hear that the registration made here lost the race
// to the earlier one of `winner`.
void tell_registration_lost(const LinkedCommandContext& context, const std::string& name, const std::string& winner) {
  const std::string text = login_auth::render_registration_lost(context.notices.locale, name, winner);
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::register_,
                                          .actor_is_user = false,
                                          .actor = winner,
                                          .target = name,
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, text);
  (void)operator_notices::send_privileged_mutation_notice(context.notices, kRegistrationNoticeCategory, text,
                                                          std::move(notice));
}

// A user known here through a link takes the level an exchange set for its account, as a live
// level change gives a linked user its level.
void update_remote_user_level(const LinkedCommandContext& context, const std::string& name, std::int64_t level) {
  if (!context.server.remote_users) return;
  auto& directory = *context.server.remote_users;
  auto found = directory.find_remote_user(name);
  if (!found || !*found) return;
  const auto& user = **found;
  const auto wanted = static_cast<std::uint64_t>(std::clamp<std::int64_t>(level, 0, accounts::kHighestLinkedLevel));
  if (user.level == wanted) return;
  const auto server_level = static_cast<std::uint64_t>(session_registry::server_actor().level);
  (void)directory.update_remote_user_level(user.nickname, user.link, user.server_id, server_level, user.level, wanted,
                                           std::nullopt);
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_linked_account_update(const LinkedCommandContext& context,
                                                              const LinkEvent& event) {
  if (event.route == link_events::LinkEventRoute::Relayed || event.text_flag == kUnknownText) {
    co_return LinkEventDisposition::CloseLink;
  }
  const transport::LinkDialect dialect = co_await dialect_of_session(context, event.generation);
  // An account change's password in the network's order: the update is read without it.
  const std::optional<transport::ChangeOrder> password_order = transport::read_account_change_order(event.message);
  // The level's order a link's initial exchange carries with the account.
  const std::optional<transport::ChangeOrder> level_order = transport::read_level_change_order(event.message);
  std::optional<protocol::WireMessage> without_order;
  if (password_order || level_order) without_order = transport::without_registration_order(event.message);
  const protocol::WireMessage& update = without_order ? *without_order : event.message;
  std::optional<transport::LinkAccountRecord> decoded = transport::decode_account_update(update, event.text_flag, dialect);
  if (!decoded) co_return LinkEventDisposition::Rejected;
  accounts::LinkedRegisteredAccount record;
  if (dialect == transport::LinkDialect::Korvane) {
    record.recovery_address = recovery_address_of(transport::decode_account_update_ext1(update, event.text_flag));
  }
  record.account = server_link::to_link_account_row(std::move(*decoded));
  record.origin_server = std::to_string(static_cast<std::int32_t>(event.link_id));

  if (!context.server.login_auth) co_return LinkEventDisposition::Rejected;
  // Read before any turn is taken: a turn holds only the weighing and the write.
  const std::optional<server_link_persistence::ServerLinkSettings> settings = co_await read_stored_link_settings(context);
  const accounts::LinkedAccountGate gate{.sync_registered = settings && settings->sync_registered,
                                         .accept_remote_users = settings && settings->accept_remote_users};
  const std::string name = record.account.username;
  // A link's initial exchange brings the levels and passwords each side holds with their orders:
  // each part is weighed as a live change of it, but a change it replaces was made on the other
  // side of a split, so the operators here hear of it whenever it was made here.
  const bool exchanged = transport::is_exchanged_account_update(event.message);
  // (A registration in the order, whose password stands with it, is weighed as one below.)
  bool unordered_from_order_reader = false;
  if (!password_order && !exchanged && !transport::read_registration_order(event.message)) {
    unordered_from_order_reader = co_await peer_reads_orders(context, event.generation);
  }
  // A registration in the network's order: of two of one name, every server keeps the earlier.
  login_auth::RegistrationOrders& orders = context.server.login_auth->registration_orders();
  const std::optional<transport::ChangeOrder> order = transport::read_registration_order(event.message);
  std::optional<login_auth::RegistrationOrders::InTurn> in_turn;
  if (order) {
    auto waiting = orders.in_turn(name, nullptr);
    in_turn.emplace(co_await std::move(waiting));
    const login_auth::RegistrationWeight weight = orders.weigh(record.account.username, *order);
    if (weight == login_auth::RegistrationWeight::Loses) co_return LinkEventDisposition::Consumed;
    record.registration = true;
    record.prevails = weight == login_auth::RegistrationWeight::Prevails;
    record.account.registered_at_ms = order->millis;
    record.account.registered_on = order->server;
  }
  const std::string this_server = context.notices.server_name.name();
  // Of two passwords set at once on two servers, the later in the network's order stands: an
  // earlier one changes nothing here, a later one replaces the stored one.
  login_auth::AccountChangeOrders& passwords = context.server.login_auth->password_orders();
  std::optional<login_auth::AccountChangeOrders::InTurn> password_turn;
  std::optional<transport::ChangeOrder> exchange_displaced_password;
  if (password_order || exchanged) {
    auto waiting = passwords.in_turn(name, nullptr);
    password_turn.emplace(co_await std::move(waiting));
  }
  if (password_order && exchanged) {
    const login_auth::ChangeOrderMerge merge =
        login_auth::merge_exchanged_order(passwords.entry(name), *password_order, this_server);
    record.credential_ordered = merge.applies;
    exchange_displaced_password = merge.displaced_own;
  } else if (password_order) {
    const std::optional<transport::ChangeOrder> held = passwords.held(name);
    if (held != password_order) {
      if (!link_extension::order_wins(*password_order, held)) co_return LinkEventDisposition::Consumed;
      record.credential_ordered = true;
    }
  }
  // An exchanged password that does not pass the one held here leaves it as it is; so does the
  // copy of an account that a peer reading orders sends without its password's order (what its
  // exchange wrote, or its answer with a newer copy): the password changes only in the order.
  record.keep_password = (exchanged || unordered_from_order_reader) && !record.credential_ordered &&
                         passwords.held(name).has_value();
  const bool record_credential_ordered = record.credential_ordered;
  // Of two levels an account was given on two sides of a split, the later in the network's
  // order stands: weighed as a live level change is, in the account's level turn.
  login_auth::AccountChangeOrders& levels = context.server.login_auth->level_orders();
  std::optional<login_auth::AccountChangeOrders::InTurn> level_turn;
  bool level_wins = false;
  std::optional<transport::ChangeOrder> displaced_level;
  if (level_order) {
    auto waiting = levels.in_turn(name, nullptr);
    level_turn.emplace(co_await std::move(waiting));
    const login_auth::ChangeOrderMerge merge =
        login_auth::merge_exchanged_order(levels.entry(name), *level_order, this_server);
    level_wins = merge.applies;
    displaced_level = merge.displaced_own;
    record.level_ordered = level_wins;
  }
  record.keep_level = levels.held(name).has_value();
  const std::int64_t record_level = record.account.level;
  linked_accounts::LinkedAccountSessionsContext sessions{.notices = context.notices,
                                                         .record_address = {},
                                                         .level_names = context.server.cells.level_names,
                                                         .links = link_handover(context)};
  std::shared_ptr<const login_auth::LoginAuthService> store = context.server.login_auth;
  // The orders follow the write inside the turns, which end there: the sessions' update and the
  // relay to the other links come after them.
  std::optional<login_auth::RegistrationOrder> displaced_registration;
  std::optional<transport::ChangeOrder> displaced_password;
  bool password_taken = false;
  bool level_taken = false;
  auto stored = [&](std::uint8_t status) {
    const bool taken = status == 1;
    if (order && taken) displaced_registration = orders.take(name, *order);
    // An exchanged password that passed the one held is stored even where the copy's other
    // fields were older than the stored ones.
    if (record_credential_ordered && (taken || (exchanged && status == 2))) {
      const std::optional<transport::ChangeOrder> live_displaced = passwords.take(name, *password_order, false);
      displaced_password = exchanged ? exchange_displaced_password : live_displaced;
      password_taken = true;
    }
    if (level_wins && (status == 1 || status == 2)) {
      (void)levels.take(name, *level_order, false);
      level_taken = true;
    }
    level_turn.reset();
    password_turn.reset();
    in_turn.reset();
  };
  const linked_accounts::LinkedAccountApplied applied = co_await linked_accounts::apply_linked_registered_account(
      std::move(sessions), std::move(store), std::move(record), gate, stored);
  level_turn.reset();
  password_turn.reset();
  in_turn.reset();
  if (applied.status == 3) co_return LinkEventDisposition::Rejected;
  const bool taken = applied.status == 1 || applied.status == 4;
  if (displaced_registration) tell_registration_lost(context, name, order->server);
  if (level_taken) {
    co_await login_auth::keep_account_change_order(*context.server.login_auth, accounts::AccountOrderPart::Level,
                                                   name, *level_order);
    update_remote_user_level(context, name, record_level);
  }
  if (password_taken) {
    co_await login_auth::keep_account_change_order(*context.server.login_auth, accounts::AccountOrderPart::Password,
                                                   name, *password_order);
  }
  if (displaced_password) moderation::tell_password_change_lost(context.notices, name, password_order->server);
  if (level_taken && displaced_level) {
    operator_standing::tell_level_change_lost(
        context.notices, context.server.cells.level_names, level_order->server, name,
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(record_level, 0, accounts::kHighestLinkedLevel)));
  }
  // An exchanged part that lost changes nothing here and goes no further; one that won goes on
  // along the chain, so that every server of this side weighs it too.
  if (exchanged && !level_taken && !password_taken) co_return LinkEventDisposition::Consumed;
  co_return (taken || level_taken || password_taken) && event.route == link_events::LinkEventRoute::Broadcast
                ? LinkEventDisposition::Applied
                : LinkEventDisposition::Consumed;
}

}  // namespace korvane::linked_commands
