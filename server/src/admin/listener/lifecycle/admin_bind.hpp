#pragma once
// Binding the administration listener: at start-up (the requested address, a loopback
// substitute when the access policy does not open the requested one, or the recovery address),
// and again when the supervisor rebinds. Blocking but brief (a few socket calls); no Asio here,
// the bound socket is handed on as a descriptor.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/lifecycle/admin_access_runtime.hpp"
#include "admin/listener/server/admin_server_error.hpp"

namespace korvane::admin_lifecycle {

using admin_server::AdminServerError;

inline constexpr std::string_view kRecoveryAddress = "127.0.0.1:0";
inline constexpr std::string_view kBindHint =
    "Choose an unused loopback port or stop the process currently using this address.";
inline constexpr std::string_view kNoUsableAdministrator = "admin_no_usable_administrator";
inline constexpr std::string_view kExternalPolicyRejected = "admin_external_policy_rejected";
inline constexpr std::string_view kRequestedBindFailed = "admin_requested_bind_failed";

// Where one diagnostic line goes (without its newline); standard error in production.
using DiagnosticSink = std::function<void(std::string_view line)>;
// Writes the line and a newline to standard error in one write.
void write_stderr_diagnostic(std::string_view line);

// The recovery address: 127.0.0.1, port chosen by the system.
AdminSocketAddress recovery_address();

// The access decision made from the stored policy before binding.
struct AdminAccessDecision {
  bool password_required = false;
  AdminAccessExposure exposure = AdminAccessExposure::Loopback;  // the effective exposure
  bool no_usable_administrator = false;
};

// A listening TCP socket (close-on-exec, non-blocking) and the address it is bound to. Owns
// the descriptor; closing it releases the port.
class BoundAdminListener {
 public:
  BoundAdminListener() = default;
  BoundAdminListener(int fd, AdminSocketAddress local_address) : fd_(fd), local_address_(local_address) {}
  BoundAdminListener(BoundAdminListener&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), local_address_(other.local_address_) {}
  BoundAdminListener& operator=(BoundAdminListener&& other) noexcept;
  BoundAdminListener(const BoundAdminListener&) = delete;
  BoundAdminListener& operator=(const BoundAdminListener&) = delete;
  ~BoundAdminListener();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const AdminSocketAddress& local_address() const { return local_address_; }
  // Hands the descriptor over; the object is closed afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  AdminSocketAddress local_address_;
};

// Binds and listens on the address and reads back the address actually bound.
[[nodiscard]] std::expected<BoundAdminListener, std::error_code> bind_admin_socket(const AdminSocketAddress& address);

// The address a socket is bound to.
[[nodiscard]] std::expected<AdminSocketAddress, std::error_code> socket_local_address(int fd);

// The start-up binding: binds `requested` when it is loopback or the exposure is lan or
// external, else 127.0.0.1 with the requested port; when that fails, the recovery address.
// Whenever the decision found no usable administrator, or a substitute was bound, writes one
// JSON line (canonicalOrigin, errorId, manualRetry, recoveryAddress, requestedAddress, stage,
// state) to `diagnostics`. Fails with Bind only when the recovery address cannot be bound.
[[nodiscard]] std::expected<BoundAdminListener, AdminServerError> bind_admin_listener(
    const AdminSocketAddress& requested, const AdminAccessDecision& decision,
    const DiagnosticSink& diagnostics = write_stderr_diagnostic);

// The Bind error for an address: its text, the hint and the error.
AdminServerError bind_error(const AdminSocketAddress& address, std::error_code error);

// The start-up degraded line.
std::string admin_bind_degraded_line(std::string_view error_id, const AdminSocketAddress& bound,
                                     const AdminSocketAddress& requested);

}  // namespace korvane::admin_lifecycle
