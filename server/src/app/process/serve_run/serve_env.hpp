#pragma once
// What the serve sequence takes from its surroundings besides the command line, so that tests
// can run it in-process: the base of the share temp root, the host name, the processor count,
// the memory size and the backup ticks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "admin/operations/backup_restore/periodic_backup.hpp"
#include "app/process/serve_services/startup_browser.hpp"
#include "state/context/client_limits.hpp"
#include "app/runtime/ordered_shutdown.hpp"
#include "app/runtime/runtime_start.hpp"
#include "rt/runtime/processors.hpp"

namespace korvane::lib {

struct ServeEnv {
  std::filesystem::path temp_base = "/var/tmp";
  runtime_bootstrap::HostNameSource host_name = runtime_bootstrap::startup_steps::os_host_name;
  // 0 means the system does not tell.
  std::function<std::uint64_t()> processor_count = [] { return std::uint64_t{rt::usable_processors()}; };
  std::function<std::uint64_t()> total_memory = runtime_bootstrap::read_total_memory_bytes;
  backup_restore::TickSource backup_ticks;  // empty: every hour
  std::shared_ptr<BrowserOpener> browser = std::make_shared<XdgOpenBrowser>();
  std::chrono::steady_clock::duration configured_links_limit = runtime_bootstrap::kConfiguredLinksDeadline;
};

}  // namespace korvane::lib
