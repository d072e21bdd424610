#pragma once
// The replies of refused logins and the notice to a nickname's holder that somebody else tried
// it. Each refusal renders its text for the client, frames it as message 0 and hands the outcome
// to the waiting session; when the reply cannot be built the outcome goes without a reply and
// with the reason Infrastructure. A refusal with a reply also enters the client's address in the
// reconnect window while the reconnect cooldown is on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "storage/accounts/login_address.hpp"
#include "bytes.hpp"
#include "commands/login/decision/login_attempt.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::login_handlers {

// The outcome a refused login's session receives: the message-0 frame when there is one.
struct LoginRejectionOutcome {
  std::optional<protocol::Bytes> reply;
  LoginRejectReason reason = LoginRejectReason::InvalidLogin;
};

// Hands the outcome to the waiting session, waiting for room; false when the session is gone.
using LoginOutcomeSink = std::function<rt::Awaitable<bool>(LoginRejectionOutcome)>;

// What a refusal handler answers when the waiting session was gone.
inline constexpr std::uint8_t kRejectionUndelivered = 255;

struct RefusedLogin {
  LoginOutcomeSink outcome;
  accounts::LoginAddress address;
  bool utf8 = false;  // the client's text encoding; CP932 otherwise
};

// Each answers the reason delivered, or kRejectionUndelivered.
rt::Awaitable<std::uint8_t> reject_login_access_denied(const LoginHandlerContext& context, RefusedLogin login);
rt::Awaitable<std::uint8_t> reject_login_server_full(const LoginHandlerContext& context, RefusedLogin login,
                                                     std::uint64_t local_users);
rt::Awaitable<std::uint8_t> reject_login_duplicate_username(const LoginHandlerContext& context, RefusedLogin login);
rt::Awaitable<std::uint8_t> reject_login_unusable_username(const LoginHandlerContext& context, RefusedLogin login,
                                                           std::string user_name);

// Records the address (cooldown on), then delivers the frame with the reason.
rt::Awaitable<std::uint8_t> finish_login_rejection(const LoginHandlerContext& context, RefusedLogin login,
                                                   protocol::Bytes frame, LoginRejectReason reason);
// Delivers the reason alone; the reconnect window is left as it is.
rt::Awaitable<std::uint8_t> finish_login_rejection_without_reply(RefusedLogin login, LoginRejectReason reason);

// The login endpoint line of a login refused as a duplicate (its result word "duplicate"),
// written on the context's diagnostic stream.
void log_duplicate_login_endpoint(const LoginHandlerContext& context, login::LoginEndpoint endpoint);

// The user holding a nickname, as the duplicate-attempt notice sees it. For a terminal that is a
// registry session its own same-nickname choice and encoding count; the record's values serve a
// terminal known only from here (a remote user). No encoding: the text notice is not sent.
struct NickHolder {
  std::uint8_t level = 1;
  bool hides_same_nick = false;
  std::optional<bool> utf8;
  user_lookup::UserTerminal terminal;
};

// The user-mode bit with which a user hides the same-nickname notice.
inline constexpr std::uint64_t kHideSameNickBit = 0x8000000;

// Every terminal of the holder, in turn: Leech and User get an empty message 748, Moderators and
// above "Someone (<client>,<address>) is trying to use your nic" as message 404 unless they hide
// it. Anything that cannot be encoded or delivered is dropped without a line.
rt::Awaitable<void> notify_duplicate_login_attempt(const LoginHandlerContext& context, NickHolder holder,
                                                   std::string client_info, accounts::LoginAddress address);

}  // namespace korvane::login_handlers
