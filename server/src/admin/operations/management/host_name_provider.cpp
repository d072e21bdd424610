#include "admin/operations/management/host_name_provider.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::admin_management {
namespace {

constexpr std::string_view kZoneInfo = "zoneinfo/";

// A zone name as the console shows it: visible ASCII without spaces.
bool is_zone_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> presentable_system_host_name(std::string_view reported) {
  if (!encoding::is_valid_utf8(reported) || encoding::trim_unicode_space(reported).empty()) return std::nullopt;
  return std::string(reported);
}

std::optional<std::string> server_hostname_provider() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return presentable_system_host_name(std::string_view(buffer.data()));
}

std::string server_time_zone_name() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (is_zone_name(name) && !name.starts_with('/')) return std::string(name);
  }
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    const std::string text = target.string();
    const auto at = text.rfind(kZoneInfo);
    if (at != std::string::npos && is_zone_name(text.substr(at + kZoneInfo.size()))) {
      return text.substr(at + kZoneInfo.size());
    }
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && is_zone_name(line)) return line;
  return "UTC";
}

}  // namespace korvane::admin_management
