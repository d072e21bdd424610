#include "admin/listener/base_router/console_bootstrap.hpp"

#include <unicode/uchar.h>

#include "base/json/writer.hpp"
#include "rt/fatal.hpp"
#include "utf8.hpp"

namespace korvane::admin_base_router {

ConsoleBootstrapConfig default_console_bootstrap_config() { return ConsoleBootstrapConfig{}; }

const std::vector<ConsoleRoute>& console_routes() {
  static const std::vector<ConsoleRoute> routes{
      {"operations", "/admin/operations", "views.operations"},
      {"online_users", "/admin/users/online", "views.onlineUsers"},
      {"registered_users", "/admin/users/registered", "views.registeredUsers"},
      {"channels", "/admin/channels", "views.channels"},
      {"ban_list", "/admin/bans", "views.banList"},
      {"link_servers", "/admin/linked-servers", "views.linkServers"},
      {"guild", "/admin/guild", "views.guild"},
  };
  return routes;
}

bool is_presentable_host_name(std::string_view host_name) {
  if (host_name.empty()) return false;
  std::size_t pos = 0;
  while (pos < host_name.size()) {
    const std::int32_t c = encoding::next_code_point(host_name, pos);
    if (c == encoding::kInvalidUtf8) return false;
    if (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR) return false;
  }
  return true;
}

std::optional<ConsoleBootstrap> build_console_bootstrap(std::string_view host_name, std::string_view time_zone,
                                                        const ConsoleBootstrapConfig& config) {
  if ((config.locale != "ja" && config.locale != "en") || config.retention_days == 0) {
    rt::fatal("default administration bootstrap configuration is valid");
  }
  if (!is_presentable_host_name(host_name)) return std::nullopt;
  ConsoleBootstrap bootstrap;
  bootstrap.server_hostname = std::string(host_name);
  bootstrap.server_timezone = std::string(time_zone);
  bootstrap.locale = config.locale;
  bootstrap.locales = {"ja", "en"};
  bootstrap.locale_names = {{"ja", "日本語"}, {"en", "English"}};
  bootstrap.retention_days = config.retention_days;
  return bootstrap;
}

std::optional<std::string> write_console_bootstrap(const ConsoleBootstrap& bootstrap) {
  json::Writer writer;
  const auto text_map = [&](const std::map<std::string, std::string>& map) {
    writer.begin_object();
    for (const auto& [key, value] : map) {
      writer.key(key);
      writer.string(value);
    }
    writer.end_object();
  };
  writer.begin_object();
  writer.key("serverHostname");
  writer.string(bootstrap.server_hostname);
  writer.key("serverTimezone");
  writer.string(bootstrap.server_timezone);
  writer.key("serverVersion");
  writer.string(kServerVersion);
  writer.key("locale");
  writer.string(bootstrap.locale);
  writer.key("locales");
  writer.begin_array();
  for (const auto& locale : bootstrap.locales) writer.string(locale);
  writer.end_array();
  writer.key("localeNames");
  text_map(bootstrap.locale_names);
  if (bootstrap.locale_entries) {
    writer.key("localeEntries");
    text_map(*bootstrap.locale_entries);
  }
  writer.key("retentionDays");
  writer.unsigned_int(bootstrap.retention_days);
  writer.key("routes");
  writer.begin_array();
  for (const auto& route : console_routes()) {
    writer.begin_object();
    writer.key("id");
    writer.string(route.id);
    writer.key("path");
    writer.string(route.path);
    writer.key("labelKey");
    writer.string(route.label_key);
    writer.end_object();
  }
  writer.end_array();
  writer.key("listPolicy");
  writer.begin_object();
  writer.key("defaultPageSize");
  writer.unsigned_int(200);
  writer.key("allowedPageSizes");
  writer.begin_array();
  for (const unsigned size : {100u, 200u, 500u}) writer.unsigned_int(size);
  writer.end_array();
  writer.key("refreshIntervalsSeconds");
  writer.begin_array();
  writer.unsigned_int(5);
  writer.end_array();
  writer.key("operationLogDisplayLimit");
  writer.unsigned_int(1000);
  writer.end_object();
  writer.end_object();
  auto text = writer.finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace korvane::admin_base_router
