#include "commands/login/decision/login_attempt.hpp"

#include <array>

#include <fmt/format.h>

#include "utf8_lossy.hpp"

namespace korvane::login {
namespace {

constexpr std::array<std::string_view, 18> kAbortReasonWords = {
    "wrong_password",   "banned",
    "level",            "access_restricted",
    "client",           "common_password",
    "invalid_username", "duplicate",
    "server_full",      "connection_limit",
    "reconnect_cooldown", "port",
    "account_disabled", "disconnected_during_login",
    "account_storage_failed", "session_registration_failed",
    "share_activation_failed", "other",
};

constexpr std::size_t kMaxLoggedCharacters = 64;

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Appends the text with the bytes `escaped` says so written as \xNN, stopping after `max_chars`
// characters (a UTF-8 continuation byte belongs to the character before it).
template <class Escaped>
void append_escaped(std::string& out, std::string_view text, std::size_t max_chars, Escaped escaped) {
  std::size_t characters = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (!continuation && characters++ == max_chars) break;
    if (escaped(byte)) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string_view abort_reason_word(LoginAbortReason reason) {
  return kAbortReasonWords.at(static_cast<std::size_t>(reason));
}

LoginAttempt new_login_attempt(std::string_view user_bytes, std::string_view client_bytes, bool utf8,
                               const accounts::LoginAddress& address) {
  return {encoding::decode_leniently(user_bytes, utf8), encoding::decode_leniently(client_bytes, utf8), address,
          kNotAborted};
}

std::string escape_log_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, kMaxLoggedCharacters, [](unsigned char byte) {
    return is_control(byte) || byte == ' ' || byte == '=' || byte == '"' || byte == '\\';
  });
  return out;
}

std::string format_user_and_address(const LoginAttempt& attempt) {
  return "user=" + escape_log_value(attempt.user) + " ip=" + attempt.address.text();
}

void log_login_aborted(LoginAttempt& attempt, LoginAbortReason reason, std::string_view stage,
                       std::string_view cause, std::ostream& diagnostics) {
  std::string line = "KORVANE_LOGIN_ABORTED " + format_user_and_address(attempt);
  line += " stage=";
  line += stage;
  line += " reason=";
  line += abort_reason_word(reason);
  line += " cause=";
  append_escaped(line, cause, std::string_view::npos,
                 [](unsigned char byte) { return is_control(byte) || byte == '\\'; });
  line += '\n';
  diagnostics << line;
  attempt.abort_reason = static_cast<std::uint8_t>(reason);
}

std::string login_endpoint_line(const LoginEndpoint& endpoint) {
  std::string line = fmt::format("KORVANE_LOGIN_ENDPOINT user={} ip={} peer_port={} local_port={} client={} "
                                 "link_speed={} data_port={}",
                                 escape_log_value(endpoint.user), endpoint.address.text(), endpoint.peer_port,
                                 endpoint.local_port, escape_log_value(endpoint.client), endpoint.link_speed,
                                 endpoint.data_port);
  if (endpoint.result) line += " result=" + escape_log_value(*endpoint.result);
  return line;
}

}  // namespace korvane::login
