#pragma once
// The login rejection report that every client connection attempting a login carries: the
// session fills it in and arms it on a refusal, and when the connection's state is dropped an
// armed report records the operation event login.rejected. Owned by one connection task.

#include <cstdint>
#include <expected>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::login {

inline constexpr std::string_view kLoginRejectedEventName = "login.rejected";
inline constexpr std::string_view kLoginEventCategory = "login";
inline constexpr std::string_view kLoginRejectedLogDegradedLine =
    "KORVANE_OPERATION_LOG_DEGRADED event=login.rejected";
inline constexpr std::string_view kLoginRejectionUnclassifiedPrefix =
    "KORVANE_LOGIN_REJECTION_UNCLASSIFIED ";

// The reason a session leaves unset, and the one reported in its place.
inline constexpr std::uint8_t kUnclassifiedRejectionReason = 255;
inline constexpr std::uint8_t kReportedUnclassifiedReason = 17;

// One refused login as the operation log records it (category login).
struct LoginRejectedEvent {
  std::string user;
  std::string client;
  std::string ip;  // the peer's address in its usual text form
  std::uint8_t reason = 0;

  friend bool operator==(const LoginRejectedEvent&, const LoginRejectedEvent&) = default;
};

enum class LoginRejectionLogError : std::uint8_t { WriteFailed };

// The part of the operation log the report writes to; the operation-log service implements it.
class LoginRejectionLog {
 public:
  virtual ~LoginRejectionLog() = default;
  // Stamps the event with the current time and stores it.
  [[nodiscard]] virtual std::expected<void, LoginRejectionLogError> record_operation_event(
      LoginRejectedEvent event) = 0;
};

class LoginRejectionReport {
 public:
  // `log` may be null: then nothing is recorded. The report's diagnostic lines go to
  // `diagnostics` (standard error in the server), which must outlive the report.
  LoginRejectionReport(std::shared_ptr<LoginRejectionLog> log, std::string address,
                       std::ostream& diagnostics = std::cerr);
  LoginRejectionReport(LoginRejectionReport&& other) noexcept;
  LoginRejectionReport& operator=(LoginRejectionReport&&) = delete;
  LoginRejectionReport(const LoginRejectionReport&) = delete;
  ~LoginRejectionReport();

  void set_user_name(std::string user_name) { user_name_ = std::move(user_name); }
  void set_client(std::string client) { client_ = std::move(client); }
  void set_reason(std::uint8_t reason) { reason_ = reason; }
  void arm() { armed_ = true; }
  bool armed() const { return armed_; }

 private:
  // Runs once, from the destructor of the report that still owns the state.
  void release();

  std::shared_ptr<LoginRejectionLog> log_;
  std::string address_;
  std::ostream* diagnostics_;
  std::string user_name_;
  std::string client_;
  std::uint8_t reason_ = kUnclassifiedRejectionReason;
  bool armed_ = false;
};

}  // namespace korvane::login
