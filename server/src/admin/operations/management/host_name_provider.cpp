#include "admin/operations/management/host_name_provider.hpp"

#include <unistd.h>

#include <array>

#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::admin_management {

std::string_view host_info_error_text(HostInfoError error) {
  switch (error) {
    case HostInfoError::TimeZoneUnavailable: return "server timezone is unavailable";
    case HostInfoError::TimeZoneIdentifierInvalid: return "server timezone identifier is invalid";
    case HostInfoError::HostNameUnavailable: return "server hostname is unavailable";
  }
  return "server hostname is unavailable";
}

HostInfoError time_zone_host_info_error(open_nap_settings::TimeZoneLookupError error) {
  return error == open_nap_settings::TimeZoneLookupError::InvalidIdentifier ? HostInfoError::TimeZoneIdentifierInvalid
                                                                             : HostInfoError::TimeZoneUnavailable;
}

std::optional<std::string> presentable_system_host_name(std::string_view reported) {
  if (!encoding::is_valid_utf8(reported) || encoding::trim_unicode_space(reported).empty()) return std::nullopt;
  return std::string(reported);
}

std::optional<std::string> server_hostname_provider() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return presentable_system_host_name(std::string_view(buffer.data()));
}

std::expected<HostInformation, HostInfoError> server_host_information() {
  auto host_name = server_hostname_provider();
  if (!host_name) return std::unexpected(HostInfoError::HostNameUnavailable);
  auto zone = open_nap_settings::local_time_zone_name();
  if (zone) zone = open_nap_settings::check_time_zone_name(std::move(*zone));
  if (!zone) return std::unexpected(time_zone_host_info_error(zone.error()));
  return HostInformation{std::move(*host_name), std::move(*zone)};
}

}  // namespace korvane::admin_management
