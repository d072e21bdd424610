#include "runtime_bootstrap/login_auth_step.hpp"

#include <algorithm>

#include "login_auth/login_auth_service.hpp"
#include "runtime_bootstrap/runtime_start.hpp"
#include "runtime_bootstrap/session_context/context_installers.hpp"

namespace korvane::runtime_bootstrap {

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> install_login_auth_service(
    std::shared_ptr<RuntimeStartState> start) {
  OpenNapService& service = start->service;
  const std::uint64_t password_jobs = std::max<std::uint64_t>(service.context.io_limits.worker_count, 1);
  auto created = login_auth::LoginAuthService::create(start->inputs.database, password_jobs,
                                                       start->inputs.processor_count);
  if (!created) co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});
  service.context = with_late_command_handle(std::move(service.context), std::move(*created));
  co_return std::expected<void, OpenNapRuntimeError>{};
}

}  // namespace korvane::runtime_bootstrap
