// The admin console's preview of a generated installation of 100,000 users (the folder listed,
// the files the selection of settings, users and linked servers needs read through the folder's
// reader, parsed, the configuration mapped over the target's settings, the users screened, the
// links planned and the review assembled) against the import-facenap command's plan of the same
// folder against the same target database (read, parse, map, plan, reserved-name partition), in
// turns in the same run so that a change of load falls on both alike. The goal is at most 1.2
// times the command line's plan. The users' names are two-byte (CP932) names: measured once on a
// target whose stored settings refuse two-byte names (every user is listed as not imported, with
// its name) and once on one whose settings allow them (every user is taken).

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "bench_support.hpp"
#include "facenap_installation.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace {

using korvane::bench_support::fail;
using korvane::bench_support::kInstallationUsers;

constexpr int kRounds = 7;
constexpr std::int64_t kNow = 1700000000;

double seconds_of(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timed {
  std::vector<double> cpu;
  template <class Step>
  double run(Step&& step) {
    const double wall = seconds_of(CLOCK_MONOTONIC);
    const double processor = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    step();
    cpu.push_back(seconds_of(CLOCK_PROCESS_CPUTIME_ID) - processor);
    return seconds_of(CLOCK_MONOTONIC) - wall;
  }
};

// Saved settings for the target, with two-byte user names allowed or not.
void allow_two_byte_names(const korvane::db::MainDatabase& database, bool allowed) {
  auto loaded = korvane::open_nap_settings::load_or_bootstrap_open_nap_settings(database, "korvane.example");
  if (!loaded) fail("saving the target's settings");
  auto settings = loaded->settings;
  settings.allow_two_byte_username = allowed;
  if (!korvane::open_nap_settings::save_open_nap_settings(database, static_cast<std::uint64_t>(loaded->revision),
                                                          std::move(settings), "bench")) {
    fail("saving the target's settings");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using korvane::admin::ImportTarget;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : kRounds;
  if (rounds < 1) fail("the number of rounds");
  const std::string folder = korvane::bench_support::generated_installation().string();
  const korvane::facenap_review::ImportTargets targets = {ImportTarget::Settings, ImportTarget::Users,
                                                         ImportTarget::Links};

  for (const bool two_byte_names : {false, true}) {
  const korvane::bench_support::ScratchDatabase target;
  allow_two_byte_names(target.database(), two_byte_names);
  Timed preview_times;
  Timed plan_times;
  const auto preview = [&] {
    return preview_times.run([&] {
      auto listing = korvane::facenap::list_import_folder(folder);
      if (!listing) fail("listing the folder");
      auto computed = korvane::import_preparation::compute_import_preview(folder, *listing, targets, std::nullopt,
                                                                          target.database(), kNow);
      if (!computed || !computed->prepared.preview.users ||
          computed->prepared.preview.users->imported + computed->prepared.preview.users->not_imported.size() !=
              kInstallationUsers) {
        fail("the preview");
      }
    });
  };
  const auto plan = [&] {
    return plan_times.run([&] {
      std::ostringstream diagnostics;
      auto source = korvane::facenap_import::load_facenap_source(folder, kNow, diagnostics);
      if (!source) fail("reading the installation");
      auto planned = korvane::facenap_import::plan_facenap_import(*source, target.database());
      if (!planned) fail("the plan");
    });
  };
  const auto turns = korvane::bench_support::alternate_rounds(rounds, preview, plan);
  const double users = static_cast<double>(kInstallationUsers);
  std::printf("target settings %s two-byte names\n", two_byte_names ? "allowing" : "refusing");
  std::printf("preview of %.0f users: %.3f s, %.0f users/s, %.2f us processor time per user\n", users, turns.first,
              users / turns.first, korvane::bench_support::median(preview_times.cpu) / users * 1e6);
  std::printf("command-line plan of the same folder: %.3f s, %.0f users/s, %.2f us processor time per user\n",
              turns.second, users / turns.second, korvane::bench_support::median(plan_times.cpu) / users * 1e6);
  std::printf("ratio %.2f (rounds %.2f to %.2f, medians of %d rounds; goal at most 1.2)\n\n", turns.median_ratio,
              turns.low_ratio, turns.high_ratio, rounds);
  }
  return 0;
}
