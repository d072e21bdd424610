#pragma once
// The blocking job behind the SMTP settings route's test: picks the password (the request's, or
// else the stored one), builds the mail transport settings and hands them to the route's mail
// tester. The route runs it on the blocking pool and shows words for its one-byte result.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "secret.hpp"

namespace korvane::smtp_settings_store {

enum class SmtpTransportSecurity : std::uint8_t { None, Starttls, ImplicitTls };
enum class SmtpAuthMode : std::uint8_t { None, UsernamePassword };

// Result codes decided before any mail is tried; the tester's own codes are passed through.
inline constexpr std::uint8_t kSmtpTestHostMissing = 0;
inline constexpr std::uint8_t kSmtpTestUsernameMissing = 1;
inline constexpr std::uint8_t kSmtpTestPasswordMissing = 2;
inline constexpr std::uint8_t kSmtpTestStoreFailed = 255;

inline constexpr std::chrono::seconds kSmtpConnectionTimeout{30};

// The settings of one test request.
struct SmtpTestRequest {
  std::string host;
  std::uint16_t port = 0;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::None;
  SmtpAuthMode auth_mode = SmtpAuthMode::None;
  std::string username;
};

// What the mail transport is built from: host and username trimmed of white space.
struct SmtpTransportSettings {
  std::string host;
  std::uint16_t port = 0;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::None;
  SmtpAuthMode auth_mode = SmtpAuthMode::None;
  std::string username;
  std::chrono::seconds connection_timeout = kSmtpConnectionTimeout;

  friend bool operator==(const SmtpTransportSettings&, const SmtpTransportSettings&) = default;
};

// The transport settings, or kSmtpTestHostMissing (host empty after trimming), and with
// username-password authentication kSmtpTestUsernameMissing (username empty after trimming) or
// kSmtpTestPasswordMissing (no password).
[[nodiscard]] std::expected<SmtpTransportSettings, std::uint8_t> build_smtp_transport_settings(
    const SmtpTestRequest& request, bool password_present);

// The route's mail tester: tries the settings (and the password, when there is one) and
// answers a one-byte result code.
class MailTester {
 public:
  virtual ~MailTester() = default;
  virtual std::uint8_t test(const SmtpTransportSettings& settings,
                            const std::optional<protocol::SecretBytes>& password) = 0;
};

// With an empty request password the stored one is used (none stored: the test goes on
// without one; a store failure ends the test with kSmtpTestStoreFailed, nothing sent). A
// non-empty request password is used as it is.
std::uint8_t run_smtp_test_task(const db::MainDatabase& database, const SmtpTestRequest& request,
                                const protocol::SecretBytes& request_password, MailTester& tester);

}  // namespace korvane::smtp_settings_store
