#pragma once
// A data root for the end-to-end tests of the client listener: "init" run on it, then its
// settings saved with one client endpoint on 127.0.0.1 and the given port, no IPv6 listener and
// no trap port, after the test's own changes. Failures are test failures (wrap the call in
// ASSERT_NO_FATAL_FAILURE).

#include <cstdint>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "loopback_settings.hpp"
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

inline void prepare_loopback_data_root(const std::filesystem::path& root, std::uint16_t port,
                                       const std::function<void(open_nap_settings::OpenNapSettings&)>& adjust,
                                       const std::function<void(const db::MainDatabase&)>& with_database = {}) {
  ASSERT_EQ(run_server({"init", "--data-dir", root}).exit_code, 0);
  save_loopback_settings(root, port, adjust, with_database);
}

}  // namespace korvane::test_helpers
