// The import-facenap sub-command: reads a FaceNap or SlavaNap installation and prints what an
// import would take over. Without a data root it compares the installation's configuration with
// this server's defaults and opens no data root at all; with one it first requires a data root
// made by init and never served (held under its lock while the command runs) and compares with
// it. With --apply it then imports: a pre-import backup, the imported database built beside
// main.sqlite and swapped in, and the apply report.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_report.hpp"
#include "app/import/import_staging.hpp"
#include "app/import/import_target_checks.hpp"
#include "app/process/command_line.hpp"
#include "app/process/data_root/data_root_layout.hpp"
#include "app/process/data_root/data_root_preparation.hpp"
#include "app/process/os_text.hpp"
#include "utf8.hpp"

namespace korvane::lib {
namespace {

using facenap_import::FaceNapImportPlan;
using facenap_import::FaceNapSource;

constexpr std::string_view kUsage =
    "unsupported arguments: use import-facenap --source <absolute-path> [--data-root <absolute-path> "
    "[--apply]] (the data root must be initialized by init and not yet served)";
constexpr std::string_view kNotInitialized = R"({"error":"data-root-not-initialized","stage":"import-facenap"})";

struct ImportRequest {
  std::string source;
  std::optional<std::string> data_root;
  bool apply = false;
};

std::optional<ImportRequest> parse_import_arguments(std::span<const std::string> args) {
  std::optional<std::string> source;
  std::optional<std::string> data_root;
  bool apply = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!encoding::is_valid_utf8(word)) return std::nullopt;
    if (word == "--apply") {
      if (apply) return std::nullopt;
      apply = true;
      continue;
    }
    std::optional<std::string>* slot = word == "--source" ? &source : word == "--data-root" ? &data_root : nullptr;
    if (slot == nullptr || slot->has_value() || i + 1 == args.size()) return std::nullopt;
    *slot = args[++i];
  }
  if (!source || !source->starts_with('/')) return std::nullopt;
  if (data_root && !data_root->starts_with('/')) return std::nullopt;
  if (apply && !data_root) return std::nullopt;
  return ImportRequest{std::move(*source), std::move(data_root), apply};
}

std::string_view layout_name(facenap::FaceNapLayout layout) {
  switch (layout) {
    case facenap::FaceNapLayout::FaceNap: return "facenap";
    case facenap::FaceNapLayout::SlavaNap: return "slavanap";
    case facenap::FaceNapLayout::None: break;
  }
  return "none";
}

std::string issue_kind_text(const facenap::FaceNapUserIssue& issue) {
  using Kind = facenap::FaceNapUserIssueKind;
  switch (issue.kind) {
    case Kind::UndecodableName: return "Undecodable";
    case Kind::BeforeVersionHeader: return "BeforeVersionHeader";
    case Kind::InvalidNumber: return "InvalidNumber { field: \"" + std::string(issue.field) + "\" }";
    case Kind::InvalidIpAddress: return "InvalidIpAddress";
    case Kind::InvalidLevel: return "InvalidLevel";
    case Kind::ConsoleLevel: return "ConsoleLevel";
    case Kind::DuplicateName: return "DuplicateName { first_line: " + std::to_string(issue.first_line.value_or(0)) + " }";
    case Kind::UnusablePassword: return "UnusablePassword";
  }
  return "Undecodable";
}

// The source's summary. Its user counts leave out the users whose lines are in `reserved`: the
// import takes them under no name.
void write_source_summary(std::ostream& out, const FaceNapSource& source, const std::set<std::uint64_t>& reserved) {
  std::array<std::uint64_t, 5> levels{};
  std::uint64_t importable = 0;
  for (const facenap::FaceNapUserRecord& user : source.users) {
    if (reserved.contains(user.line)) continue;
    ++importable;
    if (user.level < levels.size()) ++levels[user.level];
  }
  out << "users_layout=" << layout_name(source.layout) << '\n'
      << "users_sha256=" << source.users_sha256 << '\n'
      << "config_sha256=" << source.config_sha256 << '\n'
      << "servers_sha256=" << source.servers_sha256 << '\n'
      << "bans_sha256=" << source.bans_sha256.value_or("absent") << '\n'
      << "importable_bans=" << source.bans.bans.size() << '\n'
      << "expired_ban_lines=" << facenap_import::line_list(source.bans.expired_lines) << '\n'
      << "duplicate_ban_lines=" << facenap_import::line_list(source.bans.duplicate_lines) << '\n'
      << "importable_users=" << importable << '\n';
  for (std::size_t level = 0; level < levels.size(); ++level) {
    out << "importable_users_level_" << level << '=' << levels[level] << '\n';
  }
  out << "rejected_name_lines=" << facenap_import::line_list(source.rejected_name_lines) << '\n';
  for (const facenap::FaceNapUserIssue& issue : source.users_file.issues) {
    out << "issue_line=" << issue.line << "\tkind=" << issue_kind_text(issue) << '\n';
  }
}

int import_failure(const facenap::FaceNapImportError& error) {
  write_stderr_line(facenap_import::report_error_document(error));
  return kExitFailure;
}

std::uint64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// What the command writes to standard output goes there line by line as it is known, so that
// the lines before a failure stay.
void flush_lines(std::ostringstream& lines) {
  std::string text = lines.str();
  lines.str({});
  if (text.ends_with('\n')) text.pop_back();
  if (!text.empty()) write_stdout_line(text);
}

int run_import(const ImportRequest& request) {
  std::ostringstream out;
  auto source = facenap_import::load_facenap_source(request.source, unix_now(), std::cerr);
  if (!source) return import_failure(source.error());
  // The names reserved under the installation's configuration over a new data root's defaults:
  // the settings of every target the import accepts (one never served, no settings saved).
  auto plan = facenap_import::plan_facenap_import_on_defaults(*source);
  std::set<std::uint64_t> reserved;
  if (plan) {
    const std::vector<std::uint64_t> lines = facenap_import::reserved_name_lines_of(*source, *plan);
    reserved.insert(lines.begin(), lines.end());
  }
  write_source_summary(out, *source, reserved);
  flush_lines(out);

  if (!request.data_root) {
    if (!plan) return import_failure(plan.error());
    facenap_import::write_config_import_report(out, "korvane-defaults", plan->summary);
    out << "applied=false\n";
    flush_lines(out);
    return kExitSuccess;
  }

  const std::filesystem::path root(*request.data_root);
  if (!data_root_has_main_database(root)) {
    write_stderr_line(kNotInitialized);
    return kExitFailure;
  }
  if (auto apart = facenap_import::check_source_overlap(request.source, root); !apart) {
    return import_failure(apart.error());
  }
  auto prepared = prepare_data_root(root);
  if (!prepared) return print_data_root_error(prepared.error());
  auto target = facenap_import::check_import_target(prepared->data_root);
  if (!target) return import_failure(target.error());
  out << "import_target=empty\n";
  flush_lines(out);
  auto planned = facenap_import::plan_facenap_import(*source, *target);
  if (!planned) return import_failure(planned.error());
  facenap_import::write_config_import_report(out, "import-target", planned->summary);
  out << "reserved_name_lines=" << facenap_import::line_list(planned->reserved_name_lines) << '\n'
      << "cleared_leech_activity_lines=" << facenap_import::line_list(planned->cleared_leech_activity_lines) << '\n'
      << "two_byte_name_lines=" << facenap_import::line_list(planned->two_byte_name_lines) << '\n';
  if (!request.apply) {
    out << "applied=false\n";
    flush_lines(out);
    return kExitSuccess;
  }
  flush_lines(out);
  auto applied = facenap_import::apply_facenap_import(*source, *planned, *target, prepared->data_root);
  if (!applied) return import_failure(applied.error());
  facenap_import::write_import_applied_report(out, *applied);
  flush_lines(out);
  return kExitSuccess;
}

}  // namespace

int import_legacy_command(std::span<const std::string> args) {
  const auto request = parse_import_arguments(args);
  if (!request) {
    write_stderr_line(kUsage);
    return kExitUsage;
  }
  return run_import(*request);
}

}  // namespace korvane::lib
