#include "commands/login/handlers/login_rejection.hpp"

#include <fmt/format.h>

#include "frame.hpp"
#include "messages/operator_commands/friends.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::login_handlers {
namespace {

using protocol_text::Key;

constexpr std::uint16_t kDuplicateAttemptLowLevelType = 748;
constexpr std::uint8_t kLowestNoticedLevel = 2;

// The rendered text as message 0 for the client; none when it cannot be encoded or framed.
std::optional<protocol::Bytes> rejection_login_error_frame(const LoginHandlerContext& context, std::string_view text,
                                                           bool utf8) {
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_login_error(encoded->view(), context.notices.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

rt::Awaitable<std::uint8_t> reject_with_text(const LoginHandlerContext& context, RefusedLogin login,
                                             std::string text, LoginRejectReason reason) {
  auto frame = rejection_login_error_frame(context, text, login.utf8);
  if (!frame) {
    auto finishing = finish_login_rejection_without_reply(std::move(login), LoginRejectReason::Infrastructure);
    co_return co_await std::move(finishing);
  }
  auto finishing = finish_login_rejection(context, std::move(login), std::move(*frame), reason);
  co_return co_await std::move(finishing);
}

bool reconnect_cooldown_on(const LoginHandlerContext& context) {
  if (!context.login_rate_limits) return live_settings::AddressWindowSwitches{}.reconnect_cooldown;
  return live_settings::read_address_window_switches(*context.login_rate_limits).reconnect_cooldown;
}

}  // namespace

rt::Awaitable<std::uint8_t> reject_login_access_denied(const LoginHandlerContext& context, RefusedLogin login) {
  std::string text(protocol_text::lookup_protocol_text(Key::LOGIN_ACCESS_DENIED, context.notices.locale));
  auto rejecting = reject_with_text(context, std::move(login), std::move(text), LoginRejectReason::InvalidLogin);
  co_return co_await std::move(rejecting);
}

rt::Awaitable<std::uint8_t> reject_login_server_full(const LoginHandlerContext& context, RefusedLogin login,
                                                     std::uint64_t local_users) {
  const std::string count = std::to_string(local_users);
  std::string text =
      protocol_text::render_protocol_text(Key::NEW_LOGIN_RATE_LIMIT, context.notices.locale, {{"local_users", count}});
  auto rejecting = reject_with_text(context, std::move(login), std::move(text), LoginRejectReason::Infrastructure);
  co_return co_await std::move(rejecting);
}

rt::Awaitable<std::uint8_t> reject_login_duplicate_username(const LoginHandlerContext& context, RefusedLogin login) {
  std::string text(protocol_text::lookup_protocol_text(Key::DUPLICATE_USERNAME_REJECTION, context.notices.locale));
  auto rejecting =
      reject_with_text(context, std::move(login), std::move(text), LoginRejectReason::DuplicateUsername);
  co_return co_await std::move(rejecting);
}

rt::Awaitable<std::uint8_t> reject_login_unusable_username(const LoginHandlerContext& context, RefusedLogin login,
                                                           std::string user_name) {
  std::string text = protocol_text::render_protocol_text(Key::UNUSABLE_USERNAME_LOGIN_REJECTION,
                                                         context.notices.locale, {{"username", user_name}});
  auto rejecting = reject_with_text(context, std::move(login), std::move(text), LoginRejectReason::InvalidLogin);
  co_return co_await std::move(rejecting);
}

rt::Awaitable<std::uint8_t> finish_login_rejection(const LoginHandlerContext& context, RefusedLogin login,
                                                   protocol::Bytes frame, LoginRejectReason reason) {
  if (context.reconnect_window) {
    login::first_sighting_in_window(*context.reconnect_window, login.address, reconnect_cooldown_on(context));
  }
  LoginRejectionOutcome outcome{std::move(frame), reason};
  auto delivering = login.outcome(std::move(outcome));
  const bool delivered = co_await std::move(delivering);
  co_return delivered ? static_cast<std::uint8_t>(reason) : kRejectionUndelivered;
}

rt::Awaitable<std::uint8_t> finish_login_rejection_without_reply(RefusedLogin login, LoginRejectReason reason) {
  LoginRejectionOutcome outcome{std::nullopt, reason};
  auto delivering = login.outcome(std::move(outcome));
  const bool delivered = co_await std::move(delivering);
  co_return delivered ? static_cast<std::uint8_t>(reason) : kRejectionUndelivered;
}

rt::Awaitable<void> notify_duplicate_login_attempt(const LoginHandlerContext& context, NickHolder holder,
                                                   std::string client_info, accounts::LoginAddress address) {
  const auto terminals = user_lookup::collect_user_terminals(context.lookup, holder.terminal);
  const std::string address_text = address.text();
  const auto delivery = context.lookup.delivery();
  for (const auto& terminal : terminals) {
    protocol::WireMessage message;
    if (holder.level < kLowestNoticedLevel) {
      message.type = kDuplicateAttemptLowLevelType;
    } else {
      bool hides = holder.hides_same_nick;
      std::optional<bool> utf8 = holder.utf8;
      if (const auto* local = std::get_if<session_registry::LocalTarget>(&terminal)) {
        hides = (local->snapshot.identity.hidden_categories & kHideSameNickBit) != 0;
        utf8 = local->snapshot.identity.utf8_text;
      }
      if (hides || !utf8) continue;
      const std::string text = protocol_text::render_protocol_text(
          Key::DUPLICATE_LOGIN_ATTEMPT, context.notices.locale,
          {{"client_info", client_info}, {"source_ip", address_text}});
      auto encoded = protocol::encode_wire_text(text, *utf8);
      if (!encoded) continue;
      message = protocol::new_error_message(std::move(*encoded));
    }
    auto delivering =
        session_registry::deliver_message_to_session(delivery, user_lookup::delivery_target_of(terminal), std::move(message));
    (void)co_await std::move(delivering);
  }
}

void log_duplicate_login_endpoint(const LoginHandlerContext& context, login::LoginEndpoint endpoint) {
  endpoint.result = "duplicate";
  write_handler_line(context, login::login_endpoint_line(endpoint));
}

}  // namespace korvane::login_handlers
