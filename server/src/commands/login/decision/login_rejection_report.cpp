#include "commands/login/decision/login_rejection_report.hpp"

#include <utility>

namespace korvane::login {

LoginRejectionReport::LoginRejectionReport(std::shared_ptr<LoginRejectionLog> log,
                                           std::string address, std::ostream& diagnostics)
    : log_(std::move(log)),
      address_(std::move(address)),
      diagnostics_(&diagnostics) {}

LoginRejectionReport::LoginRejectionReport(LoginRejectionReport&& other) noexcept
    : log_(std::move(other.log_)),
      address_(std::move(other.address_)),
      diagnostics_(other.diagnostics_),
      user_name_(std::move(other.user_name_)),
      client_(std::move(other.client_)),
      reason_(other.reason_),
      armed_(other.armed_) {
  // The moved-from report no longer speaks for the connection.
  other.armed_ = false;
}

LoginRejectionReport::~LoginRejectionReport() { release(); }

void LoginRejectionReport::release() {
  if (!armed_) return;
  armed_ = false;
  if (reason_ == kUnclassifiedRejectionReason) {
    std::string line(kLoginRejectionUnclassifiedPrefix);
    line.append("user=").append(user_name_).append(" ip=").append(address_);
    *diagnostics_ << line << '\n' << std::flush;
    reason_ = kReportedUnclassifiedReason;
  }
  if (!log_) return;
  LoginRejectedEvent event{std::exchange(user_name_, {}), std::exchange(client_, {}), address_,
                           reason_};
  if (!log_->record_operation_event(std::move(event))) {
    *diagnostics_ << kLoginRejectedLogDegradedLine << '\n' << std::flush;
  }
}

}  // namespace korvane::login
