// The main of the test programs that hold the tests of several modules (one program per layer).
// A module's ctest entry runs the program with KORVANE_TEST_SOURCE_LIST naming a file that lists
// the module's test sources, relative to the checkout as GoogleTest records them, one a line:
// only the tests defined in those sources run, and of them those that a --gtest_filter given
// (or GTEST_FILTER) selects. Without the variable the program runs every test it holds.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// GoogleTest's pattern rules: '*' any run of characters, '?' any one.
bool matches_pattern(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) {
    return name.empty();
  }
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (matches_pattern(pattern.substr(1), name.substr(skip))) {
        return true;
      }
    }
    return false;
  }
  return !name.empty() && (pattern.front() == '?' || pattern.front() == name.front()) &&
         matches_pattern(pattern.substr(1), name.substr(1));
}

bool matches_any(std::string_view patterns, std::string_view name) {
  while (true) {
    const std::size_t end = patterns.find(':');
    if (matches_pattern(patterns.substr(0, end), name)) {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    patterns.remove_prefix(end + 1);
  }
}

// A filter as GoogleTest reads it: positive patterns, then after a '-' the negative ones.
bool selected_by(std::string_view filter, std::string_view name) {
  const std::size_t dash = filter.find('-');
  const std::string_view positive = filter.substr(0, dash);
  if (!matches_any(positive.empty() ? std::string_view("*") : positive, name)) {
    return false;
  }
  return dash == std::string_view::npos || !matches_any(filter.substr(dash + 1), name);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const char* list_path = std::getenv("KORVANE_TEST_SOURCE_LIST")) {
    std::ifstream list(list_path);
    if (!list) {
      std::cerr << "cannot read the test source list " << list_path << '\n';
      return 1;
    }
    std::set<std::string, std::less<>> sources;
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) {
        sources.insert(line);
      }
    }
    const std::string given = GTEST_FLAG_GET(filter);
    std::string filter;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (sources.contains(std::string_view(info.file())) && selected_by(given, name)) {
          filter += filter.empty() ? name : ":" + name;
        }
      }
    }
    // No test of the list is selected: a filter that matches none.
    GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
  }
  return RUN_ALL_TESTS();
}
