#pragma once
// The console bootstrap document (the body of /api/v1/status): the template built once at
// start-up from the host name, the time zone and the bootstrap configuration, and its JSON.
// Pure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/documents/version_banner.hpp"

namespace korvane::admin_base_router {

inline constexpr std::string_view kServerVersion = open_nap_settings::PRODUCT_VERSION;

// The console language and the log retention the bootstrap reports; locale "ja" or "en",
// retention at least 1 day.
struct ConsoleBootstrapConfig {
  std::string locale = "ja";
  std::uint32_t retention_days = 90;
  friend bool operator==(const ConsoleBootstrapConfig&, const ConsoleBootstrapConfig&) = default;
};

// Locale "ja", 90 days.
ConsoleBootstrapConfig default_console_bootstrap_config();

struct ConsoleRoute {
  std::string_view id;
  std::string_view path;
  std::string_view label_key;
};

// The console navigation, in order.
const std::vector<ConsoleRoute>& console_routes();

struct ConsoleBootstrap {
  std::string server_hostname;
  std::string server_timezone;
  std::string locale;
  std::vector<std::string> locales;
  std::map<std::string, std::string> locale_names;  // written in ascending key order
  // Only when the locale is a custom language with console texts: those texts by key.
  std::optional<std::map<std::string, std::string>> locale_entries;
  std::uint32_t retention_days = 90;
};

// A host name the console may show: non-empty UTF-8 without white space (Unicode White_Space)
// and without control characters.
bool is_presentable_host_name(std::string_view host_name);

// The template: none when the host name is not presentable. Locales "ja" and "en" with their
// native names; the locale and retention from the configuration. A configuration outside its
// rules is a programming error and ends the process.
std::optional<ConsoleBootstrap> build_console_bootstrap(std::string_view host_name, std::string_view time_zone,
                                                        const ConsoleBootstrapConfig& config);

// The document's JSON: serverHostname, serverTimezone, serverVersion, locale, locales,
// localeNames, localeEntries (when present), retentionDays, routes, listPolicy. None when a
// text is not UTF-8.
std::optional<std::string> write_console_bootstrap(const ConsoleBootstrap& bootstrap);

}  // namespace korvane::admin_base_router
