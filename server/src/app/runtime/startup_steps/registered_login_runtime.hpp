#pragma once
// The registered-login runtime: what the registered-login features (the wallop on unregistered
// logins, the rejection of unregistered names) work with once start-up has checked that the
// database, the protocol texts and the operation log are ready for them. Absent when a check
// failed; those features are then unavailable.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/db/main_database.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

// What the readiness checks ask of the operation log's stream.
class OperationLogStreamChecks {
 public:
  virtual ~OperationLogStreamChecks() = default;
  // False when the stream's internal lock is poisoned.
  virtual bool lock_usable() const = 0;
  virtual bool second_check() const = 0;
  // 255: ready; 0, 1, 2: the stream's failure states.
  virtual std::uint8_t state() const = 0;
};

class RegisteredLoginRuntime {
 public:
  RegisteredLoginRuntime(db::MainDatabase main_database, std::shared_ptr<OperationLogStreamChecks> stream,
                         std::uint64_t payload_limit)
      : database(std::move(main_database)), operation_log(std::move(stream)), max_payload(payload_limit) {}

  db::MainDatabase database;
  std::shared_ptr<OperationLogStreamChecks> operation_log;
  std::uint64_t max_payload = 0;
  // A shared cell of two words, both zero at start.
  std::shared_ptr<std::array<std::atomic<std::uint64_t>, 2>> words =
      std::make_shared<std::array<std::atomic<std::uint64_t>, 2>>();
};

}  // namespace korvane::runtime_bootstrap::startup_steps
