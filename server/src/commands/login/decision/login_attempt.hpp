#pragma once
// The record a login keeps while it runs, and the two diagnostic lines built from what the client
// sent before anything was checked: the aborted-login line and the login endpoint line. Their
// values come straight from the client, so each is escaped (control bytes, DEL, space, '=', '"'
// and '\' as \xNN) and cut to 64 characters: a client cannot start a new line or add a field.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "storage/accounts/login_address.hpp"

namespace korvane::login {

// The abort reasons in index order; index 255 means "not aborted".
enum class LoginAbortReason : std::uint8_t {
  WrongPassword, Banned, Level, AccessRestricted, Client, CommonPassword, InvalidUsername, Duplicate,
  ServerFull, ConnectionLimit, ReconnectCooldown, Port, AccountDisabled, DisconnectedDuringLogin,
  AccountStorageFailed, SessionRegistrationFailed, ShareActivationFailed, Other,
};
inline constexpr std::uint8_t kNotAborted = 255;

// "wrong_password", "banned", ... "other".
std::string_view abort_reason_word(LoginAbortReason reason);

struct LoginAttempt {
  std::string user;    // the login's nickname, decoded leniently
  std::string client;  // the login's client text, decoded leniently
  accounts::LoginAddress address;
  std::uint8_t abort_reason = kNotAborted;
};

LoginAttempt new_login_attempt(std::string_view user_bytes, std::string_view client_bytes, bool utf8,
                               const accounts::LoginAddress& address);

// A client-given value made safe for one field of a diagnostic line (see the file comment).
std::string escape_log_value(std::string_view text);

// "user=<user> ip=<address>".
std::string format_user_and_address(const LoginAttempt& attempt);

// Writes "KORVANE_LOGIN_ABORTED user=.. ip=.. stage=<stage> reason=<word> cause=<cause>" and keeps
// the reason in the attempt. The stage is the caller's word; the cause is an error text of the
// server, written with its control bytes escaped.
void log_login_aborted(LoginAttempt& attempt, LoginAbortReason reason, std::string_view stage,
                       std::string_view cause, std::ostream& diagnostics);

struct LoginEndpoint {
  std::string_view user;
  accounts::LoginAddress address;
  std::uint16_t peer_port = 0;
  std::uint16_t local_port = 0;
  std::string_view client;
  std::uint8_t link_speed = 0;
  std::uint16_t data_port = 0;
  std::optional<std::string_view> result;
};

// "KORVANE_LOGIN_ENDPOINT user=.. ip=.. peer_port=.. local_port=.. client=.. link_speed=..
// data_port=.." and " result=.." when one is given; no line feed.
std::string login_endpoint_line(const LoginEndpoint& endpoint);

}  // namespace korvane::login
