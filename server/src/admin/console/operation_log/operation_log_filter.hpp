#pragma once
// Which operation categories an administrator's view shows: the four switches of the log
// output settings and the diagnostic window, under which every category shows. Taken when a
// stream or a history page starts.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "settings/log_output/log_output_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_operation_log {

inline constexpr std::uint8_t kOperationCategoryCount = 11;

struct OperationLogFilter {
  bool login_logout = true;
  bool search_requests = true;
  bool browse = true;
  bool file_transfers = true;
  std::optional<std::uint64_t> diagnostic_expires_at;

  // The diagnostic window is open at `now` (Unix seconds).
  bool window_open(std::uint64_t now) const;
  // Whether the category (0 login ... 10 audit) shows at `now`.
  bool shows(std::uint8_t category, std::uint64_t now) const;
  // The categories that show at `now`, ascending.
  std::vector<std::uint8_t> allowed_categories(std::uint64_t now) const;
};

OperationLogFilter filter_of(const log_settings::LogOutputSettings& settings);

// Every switch on and no window without a database; otherwise the stored settings' switches and
// expiry, or their load error. Blocking: run on the blocking pool.
[[nodiscard]] std::expected<OperationLogFilter, log_settings::LogOutputSettingsError> load_operation_log_filter(
    const std::optional<db::MainDatabase>& database);

// Unix seconds now; 0 before 1970.
std::uint64_t unix_now();

}  // namespace korvane::admin_operation_log
