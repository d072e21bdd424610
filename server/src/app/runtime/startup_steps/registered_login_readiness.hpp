#pragma once
// The readiness of registered logins: the checks that start-up runs on the registered-login
// candidate before it installs the runtime. The first failing check names the stage; start-up
// drops a failure without a line and goes on without the runtime.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "protocol/text/key.hpp"
#include "app/runtime/startup_steps/registered_login_runtime.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

enum class ReadinessStage : std::uint8_t {
  SchemaVersion = 0,         // main.sqlite's schema version
  UserStateColumns = 1,      // user_state has user_id and generic_wallop_preference
  ProtocolTexts = 2,         // the unregistered rejection and wallop texts of the locale
  OperationLogLock = 3,      // the stream's lock is not poisoned
  OperationLogState = 4,     // the stream's second check, and its state 0
  OperationLogStateOne = 5,  // its state 1
  OperationLogStateTwo = 6,  // its state 2
  WallopRecipients = 7,      // the operators who receive wallops can be listed
};

struct ReadinessFailure {
  ReadinessStage stage = ReadinessStage::SchemaVersion;
  std::string error;
};

struct RegisteredLoginCandidate {
  db::MainDatabase database;
  std::shared_ptr<runtime_bootstrap::startup_steps::OperationLogStreamChecks> operation_log;
  std::uint64_t max_payload = 0;
};

// Runs the checks in stage order and stops at the first failure. Blocking (database reads): run
// it on the blocking pool.
[[nodiscard]] std::expected<std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime>, ReadinessFailure>
check_registered_login_readiness(RegisteredLoginCandidate candidate, protocol_text::ProtocolLocale locale,
                                 const session_registry::SessionRegistry& registry);

}  // namespace korvane::runtime_bootstrap::startup_steps
