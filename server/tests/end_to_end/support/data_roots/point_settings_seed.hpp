#pragma once
// The point settings of a data root before its server starts: the stored ones, as `change`
// leaves them, saved under their revision. Failures are test failures.

#include <functional>

#include <gtest/gtest.h>

#include "storage/db/main_database.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::test_helpers {

inline void change_point_settings(const db::MainDatabase& database,
                                  const std::function<void(open_nap_settings::PointSettings&)>& change) {
  auto current = points::read_point_settings(database);
  ASSERT_TRUE(current.has_value());
  auto settings = current->settings;
  change(settings);
  ASSERT_TRUE(points::save_point_settings(database, current->revision, settings).has_value());
}

}  // namespace korvane::test_helpers
