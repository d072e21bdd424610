#include "persistence/online_rate_time_constant.hpp"

#include <array>
#include <utility>

#include "json/record_reader.hpp"
#include "persistence/settings_sections.hpp"
#include "persistence/store_error.hpp"
#include "persistence/statement.hpp"

namespace korvane::persistence {

namespace {

constexpr std::array kFields = {
    json::field<&StoredOnlineRate::time_constant_days>("timeConstantDays",
                                                       json::Presence::optional_may_be_left_off),
};
constexpr json::RecordSpec kSpec{"StoredOnlineRate", json::UnknownKeys::skip, kFields};

}  // namespace

const json::RecordSpec& record_spec(const StoredOnlineRate*) { return kSpec; }

std::expected<std::uint32_t, StoreError> load_online_rate_time_constant(Connection& connection,
                                                                        std::ostream& diagnostics) {
  auto stored = absent_when_no_row(read_settings_section_json(connection, kOnlineRateSection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return kDefaultOnlineRateDays;
  auto document = json::read_stored<StoredOnlineRate>(***stored);
  if (!document || document->time_constant_days == 0u) {
    diagnostics << kOnlineRateSettingsInvalidLine << '\n' << std::flush;
    return kDefaultOnlineRateDays;
  }
  return document->time_constant_days.value_or(kDefaultOnlineRateDays);
}

}  // namespace korvane::persistence
