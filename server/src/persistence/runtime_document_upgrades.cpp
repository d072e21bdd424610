#include "persistence/runtime_document_upgrades.hpp"

namespace korvane::persistence {

std::optional<std::string> upgrade_runtime_document_v3(std::string_view) { return std::nullopt; }

std::optional<std::string> upgrade_runtime_document_v7(std::string_view) { return std::nullopt; }

std::optional<std::string> drop_winmx_runtime_keys(std::string_view) { return std::nullopt; }

std::optional<ClampedRuntimeDocument> clamp_runtime_max_sessions(std::string_view) {
  return std::nullopt;
}

}  // namespace korvane::persistence
