#pragma once
// A data root for the end-to-end tests of the client listener: what "init" makes, then its
// settings saved with one client endpoint on 127.0.0.1 and the given port, no IPv6 listener and
// no trap port, after the test's own changes. Failures are test failures (wrap the call in
// ASSERT_NO_FATAL_FAILURE).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "loopback_settings.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/server_process.hpp"

namespace korvane::test_helpers {

// The settings stored in an open database, saved as above; `adjust` changes them before they are
// saved.
inline void save_loopback_settings_in(const db::MainDatabase& database, std::uint16_t port,
                                      const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust = {}) {
  auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(database, "e2e.example");
  ASSERT_TRUE(loaded) << loaded.error().message();
  open_nap_settings::OpenNapSettings settings = loaded->settings;
  serve_on_loopback(settings, port);
  if (adjust) adjust(settings);
  auto saved = open_nap_settings::save_open_nap_settings(database, static_cast<std::uint64_t>(loaded->revision),
                                                         std::move(settings), "e2e");
  ASSERT_TRUE(saved) << saved.error().message();
}

// The settings stored in an open database changed in place by `adjust` (the loopback address and
// everything else kept).
inline void adjust_stored_settings(const db::MainDatabase& database,
                                   const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust) {
  auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(database, "e2e.example");
  ASSERT_TRUE(loaded) << loaded.error().message();
  open_nap_settings::OpenNapSettings settings = loaded->settings;
  adjust(settings);
  auto saved = open_nap_settings::save_open_nap_settings(database, static_cast<std::uint64_t>(loaded->revision),
                                                         std::move(settings), "e2e");
  ASSERT_TRUE(saved) << saved.error().message();
}

// The settings of a data root that "init" made, saved as above. `with_database` stores whatever
// else the test needs in the open database afterwards.
inline void save_loopback_settings(const std::filesystem::path& root, std::uint16_t port,
                                   const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust = {},
                                   const std::function<void(const db::MainDatabase&)>& with_database = {}) {
  auto database = db::schema::open_main_database(root / "main.sqlite");
  ASSERT_TRUE(database) << database.error().message();
  ASSERT_NO_FATAL_FAILURE(save_loopback_settings_in(*database, port, adjust));
  if (with_database) with_database(*database);
}

// A data root that "init" of the server under test made, once per test program: every such root
// is the same but for the times its migrations ran, and each "init" is a whole server start (a
// sanitized one spends about a second of processor time loading and relocating its libraries).
// Removed when the program ends. The tests of "init" itself run it.
struct InitialisedDataRoot {
  ScratchDir scratch;
  std::filesystem::path root = scratch / "root";
  ProcessResult init = run_server({"init", "--data-dir", root});
};

inline const InitialisedDataRoot& initialised_data_root_once() {
  static std::map<std::string, std::unique_ptr<InitialisedDataRoot>> made_per_binary;
  auto& made = made_per_binary[server_binary()];
  if (!made) made = std::make_unique<InitialisedDataRoot>();
  return *made;
}

// A root the test has not made yet is a copy of the one above; one that exists already (the test
// put files in it first) is given to "init" as before.
inline void prepare_loopback_data_root(const std::filesystem::path& root, std::uint16_t port,
                                       const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust,
                                       const std::function<void(const db::MainDatabase&)>& with_database = {}) {
  if (std::filesystem::exists(root)) {
    ASSERT_EQ(run_server({"init", "--data-dir", root}).exit_code, 0);
  } else {
    const InitialisedDataRoot& made = initialised_data_root_once();
    ASSERT_EQ(made.init.exit_code, 0) << made.init.err;
    std::error_code copy_error;
    std::filesystem::copy(made.root, root, std::filesystem::copy_options::recursive, copy_error);
    ASSERT_FALSE(copy_error) << copy_error.message();
  }
  save_loopback_settings(root, port, adjust, with_database);
}

}  // namespace korvane::test_helpers
