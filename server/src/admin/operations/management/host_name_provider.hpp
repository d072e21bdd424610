#pragma once
// What the console's bootstrap is told about the machine: its host name as the system reports
// it, and the name of the local time zone. Keep no state; any thread (each reads the system
// once, without waiting).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "settings/documents/local_time_zone.hpp"

namespace korvane::admin_management {

// The host name exactly as the system gives it; none when there is none, it is not UTF-8, or it
// is only white space (Unicode White_Space). Never trimmed.
std::optional<std::string> server_hostname_provider();

// The host name judged by the same rules (for tests and the provider).
std::optional<std::string> presentable_system_host_name(std::string_view reported);

// Why the machine's host information cannot be told, in this order.
enum class HostInfoError : std::uint8_t { TimeZoneUnavailable, TimeZoneIdentifierInvalid, HostNameUnavailable };

// "server timezone is unavailable", "server timezone identifier is invalid", "server hostname
// is unavailable".
std::string_view host_info_error_text(HostInfoError error);

// The time zone lookup's failure as the host information tells it.
HostInfoError time_zone_host_info_error(open_nap_settings::TimeZoneLookupError error);

struct HostInformation {
  std::string host_name;
  std::string time_zone;
};

// The host name (server_hostname_provider) and the local time zone's name
// (local_time_zone_name, checked once more), the host name first.
std::expected<HostInformation, HostInfoError> server_host_information();

}  // namespace korvane::admin_management
