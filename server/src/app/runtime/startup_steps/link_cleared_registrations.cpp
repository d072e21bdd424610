#include "app/runtime/startup_steps/link_cleared_registrations.hpp"

#include "links/persistence/link_sync_repair.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

RegistrationsRepair restore_link_cleared_registrations(const db::MainDatabase& database) {
  auto restored = server_link_persistence::restore_link_cleared_registrations(database);
  if (!restored) {
    return {std::string(kRegistrationsRestoreDegradedLine) + " error=" + restored.error().message(), std::nullopt};
  }
  if (restored->restored == 0 && restored->undecided_names.empty()) return {};
  std::string line = std::string(kRegistrationsRestoredLine) + " restored=" + std::to_string(restored->restored) +
                     " undecided=" + std::to_string(restored->undecided);
  if (!restored->undecided_names.empty()) {
    std::string_view separator = " names=";
    for (const auto& name : restored->undecided_names) {
      line += separator;
      line += name;
      separator = ",";
    }
  }
  return {std::move(line), operation_log::RegistrationsRestored{restored->restored, restored->undecided, std::move(restored->undecided_names)}};
}

}  // namespace korvane::runtime_bootstrap::startup_steps
