#include "app/runtime/link_runtime_step.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "app/runtime/runtime_start.hpp"
#include "links/runtime/link_runtime_assembly.hpp"
#include "settings/control/full_settings_record.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::runtime_bootstrap {

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> assemble_link_runtime_step(
    std::shared_ptr<RuntimeStartState> start) {
  if (!start->link_settings) co_return std::expected<void, OpenNapRuntimeError>{};
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  server_link::LinkTopologyInputs inputs{.database = start->inputs.database};
  inputs.server_fqdn = settings.server_fqdn;
  if (!settings.endpoints.empty()) inputs.client_port = settings.endpoints.front().port;
  // Read per message from the record each settings save replaces.
  inputs.server_name = [full = start->service.context.full_settings, fallback = settings.server_fqdn] {
    const auto current = full ? full->current() : nullptr;
    return current ? current->server_fqdn : fallback;
  };
  inputs.max_payload = settings.max_payload;
  inputs.notice_locale = open_nap_settings::to_catalog_locale(settings.protocol_locale);
  inputs.log = [write = start->inputs.write_line](std::string_view line) {
    if (!write) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      return;
    }
    if (line.ends_with('\n')) line.remove_suffix(1);
    write(line);
  };
  auto assemble = [inputs = std::move(inputs)] { return server_link::server_link_topology(inputs); };
  auto assembled = co_await rt::run_blocking(std::move(assemble));
  start->link_runtime = std::move(assembled.runtime);
  co_return std::expected<void, OpenNapRuntimeError>{};
}

}  // namespace korvane::runtime_bootstrap
