#pragma once
// The login auth service of the running server, installed into the session runtime context
// once the context is equipped: its password jobs are limited to the handler-slot count, its
// plain jobs to the machine's parallelism.

#include <expected>
#include <memory>

#include "rt/awaitable.hpp"
#include "runtime_bootstrap/runtime_error.hpp"

namespace korvane::runtime_bootstrap {

struct RuntimeStartState;

// Right after the installers of step 25.
inline constexpr int kLoginAuthStep = 25;

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> install_login_auth_service(
    std::shared_ptr<RuntimeStartState> start);

}  // namespace korvane::runtime_bootstrap
