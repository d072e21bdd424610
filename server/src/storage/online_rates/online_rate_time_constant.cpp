#include "storage/online_rates/online_rate_time_constant.hpp"

#include <array>
#include <utility>

#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::online_rates {

namespace {

constexpr std::array kFields = {
    json::field<&StoredOnlineRate::time_constant_days>("timeConstantDays",
                                                       json::Presence::optional_may_be_left_off),
};
constexpr json::RecordSpec kSpec{"StoredOnlineRate", json::UnknownKeys::skip, kFields};

}  // namespace

const json::RecordSpec& record_spec(const StoredOnlineRate*) { return kSpec; }

std::expected<std::uint32_t, db::StoreError> load_online_rate_time_constant(
    db::Connection& connection, std::ostream& diagnostics) {
  auto stored =
      db::absent_when_no_row(db::read_settings_section_json(connection, kOnlineRateSection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return kDefaultOnlineRateDays;
  auto document = json::read_stored<StoredOnlineRate>(***stored);
  if (!document || document->time_constant_days == 0u) {
    diagnostics << kOnlineRateSettingsInvalidLine << '\n' << std::flush;
    return kDefaultOnlineRateDays;
  }
  return document->time_constant_days.value_or(kDefaultOnlineRateDays);
}

}  // namespace korvane::online_rates
