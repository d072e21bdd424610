#pragma once
// The set-up the micro benchmarks share: a scratch main.sqlite made with the server's own schema
// and removed with its directory at exit, member accounts stored in it, and the abort that ends a
// run whose set-up or whose checked result went wrong.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/db/main_database.hpp"

namespace korvane::bench_support {

// Names the benchmark and what failed on standard error, then aborts: a figure taken on a broken
// set-up would measure something else.
[[noreturn]] void fail(const char* what);

// A main.sqlite with the current schema in a temporary directory of its own.
class ScratchDatabase {
 public:
  ScratchDatabase();
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const db::MainDatabase& database() const { return *database_; }

 private:
  std::filesystem::path dir_;
  std::optional<db::MainDatabase> database_;
};

// The name of member account `i`: "Member<i>".
std::string member_name(int i);

// Stores `count` accounts of level User named by member_name, each with the password "pw";
// `id_tag` is the first byte of their ids (the last byte is i + 1), so that the benchmarks' ids
// stay apart. Returns the name keys in order.
std::vector<std::string> store_member_accounts(const db::MainDatabase& database, int count, std::uint8_t id_tag);

// The middle value (the upper of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// Two timed steps measured in turn, each returning its own time, the order swapped every round so
// that a change of load or clock speed falls on both alike: the medians of each and the range and
// median of the rounds' own ratios (first over second).
struct AlternatedRounds {
  double first = 0;
  double second = 0;
  double low_ratio = 0;
  double high_ratio = 0;
  double median_ratio = 0;
};
AlternatedRounds alternate_rounds(int rounds, const std::function<double()>& first,
                                  const std::function<double()>& second);

}  // namespace korvane::bench_support
