// The metric bucket row as written: key order, number forms, and null for numbers that are
// not finite.

#include "admin/operations/request_documents/metric_bucket_row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::admin {
namespace {

TEST(MetricBucketRow, Written) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    MetricBucketRow row;
    std::string_view json;
  };
  const std::vector<Case> cases = {
      {{1767225600, 60, 12.5, 99.0, 1048576.25, 18446744073709551615u, 12},
       R"({"bucketStartUtc":1767225600,"bucketWidthSeconds":60,"cpuAverage":12.5,"cpuMaximum":99,)"
       R"("memoryAverage":1048576.25,"memoryMaximum":18446744073709551615,"sampleCount":12})"},
      {{-60, 0, std::nan(""), kInfinity, -kInfinity, 0, 0},
       R"({"bucketStartUtc":-60,"bucketWidthSeconds":0,"cpuAverage":null,"cpuMaximum":null,)"
       R"("memoryAverage":null,"memoryMaximum":0,"sampleCount":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(serialize_metric_bucket_row(c.row).value(), c.json);
  }
}

}  // namespace
}  // namespace korvane::admin
