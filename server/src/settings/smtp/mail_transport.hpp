#pragma once
// The server's side of its SMTP client: the connection a test or a mail uses, what it may
// answer, and the interface the routes and the password-reissue worker call (one
// implementation over libcurl; tests give fakes). Calls block for up to the connection
// time-out: run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret.hpp"

namespace korvane::smtp_settings_store {

enum class SmtpTransportSecurity : std::uint8_t { None, Starttls, ImplicitTls };
enum class SmtpAuthMode : std::uint8_t { None, UsernamePassword };

inline constexpr std::chrono::seconds kSmtpConnectionTimeout{30};

// Host and username trimmed of white space; the username is used only with username/password.
struct SmtpTransportSettings {
  std::string host;
  std::uint16_t port = 0;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::None;
  SmtpAuthMode auth_mode = SmtpAuthMode::None;
  std::string username;
  std::chrono::seconds connection_timeout = kSmtpConnectionTimeout;

  friend bool operator==(const SmtpTransportSettings&, const SmtpTransportSettings&) = default;
};

enum class SmtpOutcome : std::uint8_t { Success, Incomplete, Unreachable, AuthenticationRejected, Refused };
// "success", "incomplete", "unreachable", "authentication_rejected", "refused".
std::string_view smtp_outcome_word(SmtpOutcome outcome);

// One plain-text message; the body carries a secret for the reissue mail.
struct MailMessage {
  std::string sender;
  std::string recipient;
  std::string subject;
  protocol::SecretBytes body;
};

class MailTransport {
 public:
  virtual ~MailTransport() = default;
  // Opens a session (TLS and authentication as the settings say), checks that it answers and
  // closes it; no mail is sent.
  virtual SmtpOutcome test_connection(const SmtpTransportSettings& settings,
                                      const std::optional<protocol::SecretBytes>& password) = 0;
  virtual SmtpOutcome send_message(const SmtpTransportSettings& settings,
                                   const std::optional<protocol::SecretBytes>& password,
                                   const MailMessage& message) = 0;
};

}  // namespace korvane::smtp_settings_store
