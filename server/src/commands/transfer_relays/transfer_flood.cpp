#include "commands/transfer_relays/transfer_flood.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "storage/accounts/login_address.hpp"
#include "arguments.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/utc_time_text.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_public.hpp"
#include "name_key.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_standing/set_user_level.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/text_helpers.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "rt/runtime/blocking.hpp"
#include "wire_text.hpp"

namespace korvane::transfer_relays {
namespace {

using operator_notices::write_diagnostic;
using protocol_text::Key;

constexpr std::uint16_t kFloodBanLinkType = 8022;
constexpr std::uint8_t kFloodBanLinkFlag = 2;

void flood_degraded(const TransferFloodContext& context, std::string_view step) {
  write_diagnostic(context.standing.notices.diagnostics, std::string("KORVANE_TRANSFER_FLOOD_DEGRADED ") +
                                                             std::string(step));
}

std::int64_t flood_unix_now(const TransferFloodContext& context) {
  if (context.unix_now) return context.unix_now();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string level_zero_name(const TransferFloodContext& context) {
  if (context.standing.level_names) return user_lookup::level_display_name(*context.standing.level_names, 0);
  return "Leech";
}

rt::Awaitable<std::optional<protocol::Bytes>> demote(TransferFloodContext context, TransferFloodAction action) {
  const std::string text = protocol_text::render_protocol_text(Key::FLOOD_DEMOTION_NOTICE, context.standing.notices.locale,
                                                               {{"role_display_name", level_zero_name(context)}});
  std::optional<protocol::Bytes> notice;
  if (auto encoded = protocol::encode_wire_text(text, action.utf8)) {
    if (auto frame = protocol::encode_error_message_bytes(encoded->view(), context.standing.notices.max_payload)) {
      notice = std::move(*frame);
    }
  }
  const auto wire_name = protocol::encode_client_text_owned(action.user_name, action.utf8);
  if (!wire_name) {
    flood_degraded(context, "demotion-rejected");
    co_return notice;
  }
  // The target travels as a field of its own: a name such as "\"bob\"" must never be read back
  // as another user's name. Only the link payload is an argument line, quoted.
  operator_standing::SetUserLevelRequest request;
  request.actor_level = session_registry::kLevelConsole;
  request.actor_name = context.standing.notices.console_nick
                           ? live_settings::read_console_nick(*context.standing.notices.console_nick)
                           : std::string();
  request.arguments = operator_standing::SetUserLevelArguments{
      .target = *wire_name, .level = "0", .payload = protocol::quote_wire_argument(*wire_name) + " 0"};
  request.utf8 = action.utf8;
  request.actor_is_server = true;
  auto changing = operator_standing::set_user_level(context.standing, std::move(request));
  const auto outcome = co_await std::move(changing);
  if (outcome.status != operator_standing::OperatorCommandStatus::Applied) flood_degraded(context, "demotion-rejected");
  co_return notice;
}

// The ban's row, its announcement and its hand-over to the links. A ban that already exists is
// no failure, but nothing is announced for it.
rt::Awaitable<void> store_flood_ban(const TransferFloodContext& context, const TransferFloodAction& action,
                                    const std::string& target) {
  if (!context.ban_store) {
    flood_degraded(context, "ban-store-unavailable");
    co_return;
  }
  const auto& notices = context.standing.notices;
  const Key reason_key = action.reason == FloodReason::Queue ? Key::FLOOD_BAN_REASON_QUEUE : Key::FLOOD_BAN_REASON_DOWNLOAD;
  const std::string reason =
      protocol_text::render_protocol_text(reason_key, notices.locale, {{"username", action.user_name}});
  const std::uint64_t duration = static_cast<std::uint64_t>(action.ban_minutes) * 60;
  const std::int64_t now = std::min(flood_unix_now(context), db::kLatestUtcSeconds);
  const std::int64_t expires = std::min<std::int64_t>(db::kLatestUtcSeconds, now + static_cast<std::int64_t>(duration));
  auto id = db::random_uuid_v4();
  auto banned_text = db::format_utc_seconds(now);
  auto expires_text = db::format_utc_seconds(expires);
  if (!id || !banned_text || !expires_text) {
    flood_degraded(context, "ban-write-failed");
    co_return;
  }
  bans::NewBan ban{.id = *id,
                   .username = target,
                   .ip_address = std::nullopt,
                   .admin = "server: " + notices.server_name.name(),
                   .reason = reason,
                   .banned_at_utc = std::move(*banned_text),
                   .expires_at_utc = std::move(*expires_text),
                   .banned_at = now,
                   .expires_at = expires};
  auto write = [database = *context.ban_store, ban = std::move(ban)] { return bans::insert_ban(database, ban); };
  const auto inserted = co_await rt::run_blocking(std::move(write));
  if (!inserted) {
    if (inserted.error().kind() != db::StoreErrorKind::BanAlreadyExists) flood_degraded(context, "ban-write-failed");
    co_return;
  }
  if (context.server_ban_notices) {
    const std::string text = protocol_text::render_protocol_text(
        Key::BAN_ADDED_WALLOP, notices.locale,
        {{"server", notices.server_name.name()},
         {"target", target},
         {"duration", protocol_text::format_duration_text(notices.locale, duration)},
         {"reason", reason}});
    operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::banAdd,
                                            .actor_is_user = false,
                                            .actor = notices.server_name.name(),
                                            .target = target,
                                            .fields = {}};
    operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, reason);
    (void)operator_notices::send_privileged_mutation_notice(notices, operator_notices::notice_category::kSban, text,
                                                            std::move(notice));
  }
  auto relaying = privileged_link_broadcast::broadcast_privileged_link_command(
      context.links, kFloodBanLinkType, "",
      text_arguments::server_ban_line(target, notices.server_name.name(), duration, reason), kFloodBanLinkFlag);
  co_await std::move(relaying);
}

std::vector<std::array<std::uint8_t, 4>> session_ipv4_addresses(
    const std::vector<session_registry::SessionSnapshot>& sessions) {
  std::vector<std::array<std::uint8_t, 4>> addresses;
  for (const auto& session : sessions) {
    const auto& field = session.identity.ipv4_field;
    if (field[0] == 1) addresses.push_back({field[1], field[2], field[3], field[4]});
  }
  return addresses;
}

rt::Awaitable<void> ban_and_disconnect(TransferFloodContext context, TransferFloodAction action) {
  const auto& registry = *context.standing.notices.registry;
  const std::string target = encoding::lowercase_chars(action.user_name);
  std::vector<std::array<std::uint8_t, 4>> addresses;
  if (auto sessions = registry.lookup_user_sessions(target)) addresses = session_ipv4_addresses(*sessions);
  if (action.ban_minutes != 0) {
    // A user pattern is a glob: a name holding a wildcard would ban other users as well.
    if (target.find_first_of("*?") != std::string::npos) {
      flood_degraded(context, "ban-target-wildcard");
    } else {
      auto storing = store_flood_ban(context, action, target);
      co_await std::move(storing);
    }
  }
  if (context.address_window) {
    for (const auto& address : addresses) {
      (void)login::first_sighting_in_window(*context.address_window, accounts::LoginAddress::v4(address),
                                            context.address_window_enabled);
    }
  }
  if (auto signals = registry.stop_signals_of_user(target)) {
    for (auto& [handle, stop] : *signals) {
      if (stop) stop->send(true);
    }
  }
}

}  // namespace

rt::Awaitable<std::optional<protocol::Bytes>> apply_transfer_flood_action(TransferFloodContext context,
                                                                          TransferFloodAction action) {
  switch (action.kind) {
    case FloodActionKind::Demote: {
      auto demoting = demote(std::move(context), std::move(action));
      co_return co_await std::move(demoting);
    }
    case FloodActionKind::Ban: {
      auto banning = ban_and_disconnect(std::move(context), std::move(action));
      co_await std::move(banning);
      co_return std::nullopt;
    }
    case FloodActionKind::None:
    case FloodActionKind::Refuse:
      break;
  }
  co_return std::nullopt;
}

rt::Awaitable<bool> is_friend_user(std::shared_ptr<login_auth::LoginAuthService> accounts, std::string user_name) {
  if (!accounts) co_return false;
  auto finding = login_auth::find_account_for_operator(*accounts, std::move(user_name));
  const auto account = co_await std::move(finding);
  if (!account || !*account) co_return false;
  auto asking = login_auth::is_friend_account(*accounts, (*account)->id);
  const auto is_friend = co_await std::move(asking);
  co_return is_friend && *is_friend;
}

}  // namespace korvane::transfer_relays
