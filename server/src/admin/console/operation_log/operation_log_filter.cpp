#include "admin/console/operation_log/operation_log_filter.hpp"

#include "base/os_datetime/local_time.hpp"

namespace korvane::admin_operation_log {

bool OperationLogFilter::window_open(std::uint64_t now) const {
  return diagnostic_expires_at && now < *diagnostic_expires_at;
}

bool OperationLogFilter::shows(std::uint8_t category, std::uint64_t now) const {
  if (window_open(now)) return category < kOperationCategoryCount;
  switch (category) {
    case 0:
    case 1: return login_logout;
    case 2: return search_requests;
    case 3: return browse;
    case 4: return file_transfers;
    default: return category < kOperationCategoryCount;
  }
}

std::vector<std::uint8_t> OperationLogFilter::allowed_categories(std::uint64_t now) const {
  std::vector<std::uint8_t> allowed;
  for (std::uint8_t category = 0; category < kOperationCategoryCount; ++category) {
    if (shows(category, now)) allowed.push_back(category);
  }
  return allowed;
}

OperationLogFilter filter_of(const log_settings::LogOutputSettings& settings) {
  return OperationLogFilter{settings.login_logout, settings.search_requests, settings.browse, settings.file_transfers,
                            settings.diagnostic_expires_at};
}

std::expected<OperationLogFilter, log_settings::LogOutputSettingsError> load_operation_log_filter(
    const std::optional<db::MainDatabase>& database) {
  if (!database) return OperationLogFilter{};
  auto loaded = log_settings::load_log_output_settings(*database);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return filter_of(*loaded);
}

std::uint64_t unix_now() {
  const auto seconds = os_datetime::unix_time_now_seconds();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace korvane::admin_operation_log
