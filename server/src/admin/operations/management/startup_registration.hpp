#pragma once
// Starting the server when the user logs in: GET and PUT /api/v1/admin/startup-registration over
// an optional platform provider. The Linux build has none, so both answer {"supported":false}
// and nothing is recorded; with a provider the route reads or changes the registration on the
// blocking pool, audits each change and answers 503 "startup_registration_unavailable" (with one
// diagnostic line, never the error's text in the reply) when the provider fails with an error.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kRouteStartupRegistration = "/api/v1/admin/startup-registration";

// A provider failure: with an I/O error's text, or without one (the platform cannot do it).
struct StartupRegistrationFailure {
  std::optional<std::string> io_error;
};

struct StartupRegistrationStatus {
  bool enabled = false;      // a registration exists
  bool points_here = false;  // it starts this server's program
  std::optional<std::string> registered_command;
};

// Shared and called from several requests at once; every call may block.
class StartupRegistrationProvider {
 public:
  virtual ~StartupRegistrationProvider() = default;
  [[nodiscard]] virtual std::expected<StartupRegistrationStatus, StartupRegistrationFailure> read_state() = 0;
  [[nodiscard]] virtual std::expected<void, StartupRegistrationFailure> set_enabled(bool enabled) = 0;
  virtual std::string command_line() = 0;
  virtual bool starts_this_data_root() = 0;
};

struct StartupRegistrationState {
  std::shared_ptr<StartupRegistrationProvider> provider;  // none: not supported here
  admin_session_auth::AdminAuditContext audit;
  // Where the degraded line goes (standard error when unset).
  std::function<void(std::string_view)> diagnostic;
};

admin_http::Router startup_registration_router(std::shared_ptr<const StartupRegistrationState> state);

}  // namespace korvane::admin_management
