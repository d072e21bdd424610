#include "bench_support.hpp"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "name_key.hpp"

namespace korvane::bench_support {

void fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::abort();
}

ScratchDatabase::ScratchDatabase() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  dir_ = pattern;
  auto opened = db::schema::open_main_database(dir_ / "main.sqlite");
  if (!opened) fail("open_main_database");
  database_.emplace(std::move(*opened));
}

ScratchDatabase::~ScratchDatabase() {
  // The handle goes first, so that no connection holds the file while it is removed.
  database_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string member_name(int i) { return "Member" + std::to_string(i); }

std::vector<std::string> store_member_accounts(const db::MainDatabase& database, int count, std::uint8_t id_tag) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    accounts::AccountWrite write;
    write.level = 1;
    write.username = member_name(i);
    write.credential = protocol::SecretBytes(protocol::Bytes::copy_of(std::string_view("pw")));
    write.created_by = "bench";
    write.last_set_by = "bench";
    write.new_id[0] = id_tag;
    write.new_id[15] = static_cast<std::uint8_t>(i + 1);
    if (!accounts::register_or_update_account(database, write)) fail("register");
    keys.push_back(encoding::lowercase_chars(write.username));
  }
  return keys;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

AlternatedRounds alternate_rounds(int rounds, const std::function<double()>& first,
                                  const std::function<double()>& second) {
  std::vector<double> firsts;
  std::vector<double> seconds;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      b = second();
      a = first();
    } else {
      a = first();
      b = second();
    }
    firsts.push_back(a);
    seconds.push_back(b);
    if (b > 0) ratios.push_back(a / b);
  }
  AlternatedRounds result;
  result.first = median(firsts);
  result.second = median(seconds);
  if (!ratios.empty()) {
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    result.low_ratio = *low;
    result.high_ratio = *high;
    result.median_ratio = median(ratios);
  }
  return result;
}

}  // namespace korvane::bench_support
