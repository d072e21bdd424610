#pragma once
// The start of the client-facing service, as far as its subsystems are wired in: it reads the
// stored settings (storing the first-run settings under the host name when there are none
// yet), derives the client I/O limits and the session admission, and builds the service record
// with the members every later step fills; the install hooks of the wired subsystems run at
// their steps. Members of subsystems not wired in stay absent.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/main_database.hpp"
#include "open_nap_settings/record/open_nap_settings.hpp"
#include "rt/awaitable.hpp"
#include "runtime_bootstrap/runtime_bindings.hpp"
#include "runtime_bootstrap/runtime_error.hpp"
#include "runtime_bootstrap/service_record.hpp"
#include "runtime_bootstrap/startup_steps/host_name_source.hpp"

namespace korvane::runtime_bootstrap {

using startup_steps::HostNameSource;

struct RuntimeStartInputs {
  explicit RuntimeStartInputs(db::MainDatabase main_database) : database(std::move(main_database)) {}

  db::MainDatabase database;
  std::filesystem::path temp_base;              // "/var/tmp" in production
  HostNameSource host_name;                     // asked only when no settings are stored yet
  std::optional<std::filesystem::path> logs_dir;  // the data root's "logs"; none: no logs
  std::uint64_t processor_count = 1;
  std::uint64_t total_memory_bytes = 0;         // read from the system by the serve sequence
};

// The start in progress, as the install hooks see it.
struct RuntimeStartState {
  RuntimeStartState(RuntimeStartInputs start_inputs, open_nap_settings::LoadedOpenNapSettings loaded)
      : inputs(std::move(start_inputs)),
        settings(std::move(loaded)),
        service(SessionRuntimeContext{}) {}

  RuntimeStartInputs inputs;
  open_nap_settings::LoadedOpenNapSettings settings;
  OpenNapService service;
};

rt::Awaitable<std::expected<OpenNapService, OpenNapRuntimeError>> start_server_runtime(RuntimeStartInputs inputs,
                                                                                       RuntimeBindings bindings);

}  // namespace korvane::runtime_bootstrap
