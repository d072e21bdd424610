#pragma once
// What the console's bootstrap is told about the machine: its host name as the system reports
// it, and the name of the local time zone. Keep no state; any thread (each reads the system
// once, without waiting).

#include <optional>
#include <string>
#include <string_view>

namespace korvane::admin_management {

// The host name exactly as the system gives it; none when there is none, it is not UTF-8, or it
// is only white space (Unicode White_Space). Never trimmed.
std::optional<std::string> server_hostname_provider();

// The host name judged by the same rules (for tests and the provider).
std::optional<std::string> presentable_system_host_name(std::string_view reported);

// The local time zone's name: TZ when it names a zone ("Area/City", a leading ':' dropped), else
// the zone /etc/localtime links to, else /etc/timezone's first line, else "UTC".
std::string server_time_zone_name();

}  // namespace korvane::admin_management
