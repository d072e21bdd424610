#include "settings/documents/local_time_zone.hpp"

#include <unicode/uchar.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "utf8.hpp"

namespace korvane::open_nap_settings {

namespace {

constexpr std::string_view kZoneInfoDirectory = "zoneinfo/";

bool is_refused_character(std::int32_t cp) {
  return cp == encoding::kInvalidUtf8 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
         u_isUWhiteSpace(cp);
}

}  // namespace

std::expected<std::string, TimeZoneLookupError> check_time_zone_name(std::string name) {
  if (name.empty()) return std::unexpected(TimeZoneLookupError::InvalidIdentifier);
  // White space anywhere is refused, which covers white space at either end as well.
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_refused_character(encoding::next_code_point(name, pos))) {
      return std::unexpected(TimeZoneLookupError::InvalidIdentifier);
    }
  }
  return name;
}

std::expected<std::string, TimeZoneLookupError> local_time_zone_name_at(
    const std::filesystem::path& localtime_link) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(localtime_link, error);
  if (error) return std::unexpected(TimeZoneLookupError::Unavailable);
  const std::string text = target.string();
  const std::size_t at = text.rfind(kZoneInfoDirectory);
  if (at == std::string::npos) return std::unexpected(TimeZoneLookupError::Unavailable);
  return check_time_zone_name(text.substr(at + kZoneInfoDirectory.size()));
}

std::expected<std::string, TimeZoneLookupError> local_time_zone_name_from(const TimeZoneSources& sources) {
  if (sources.tz) {
    std::string_view name(*sources.tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (!name.empty() && !name.starts_with('/')) return check_time_zone_name(std::string(name));
  }
  auto linked = local_time_zone_name_at(sources.localtime_link);
  if (linked || linked.error() != TimeZoneLookupError::Unavailable) return linked;
  std::ifstream file(sources.timezone_file);
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return check_time_zone_name(std::move(line));
  return std::unexpected(TimeZoneLookupError::Unavailable);
}

std::expected<std::string, TimeZoneLookupError> local_time_zone_name() {
  TimeZoneSources sources{.tz = std::nullopt,
                          .localtime_link = std::filesystem::path(kLocalTimeLink),
                          .timezone_file = std::filesystem::path(kTimeZoneFile)};
  if (const char* tz = std::getenv("TZ")) sources.tz = std::string(tz);
  return local_time_zone_name_from(sources);
}

}  // namespace korvane::open_nap_settings
