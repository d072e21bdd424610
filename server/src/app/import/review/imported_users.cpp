#include "app/import/review/imported_users.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/import_selection.hpp"
#include "cp932.hpp"
#include "name_key.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::facenap_review {
namespace {

using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;

FaceNapImportError blacklist_error(std::string_view text) {
  return FaceNapImportError::of(FaceNapImportErrorKind::UserIdBlacklist, std::string(text));
}

// The list the imported fragments make (repeats dropped, first kept), or the stored one.
std::expected<policy_lists::UserIdBlacklist, FaceNapImportError> blacklist_in_force(
    const std::optional<std::vector<std::string>>& imported, const db::MainDatabase& database) {
  if (imported) return facenap_import::build_import_user_id_blacklist(database, *imported);
  auto stored = policy_lists::load_user_id_blacklist(database);
  if (!stored) return std::unexpected(blacklist_error(policy_lists::user_id_blacklist_message(stored.error())));
  return std::move(*stored);
}

std::expected<std::vector<std::string>, FaceNapImportError> blacklist_fragments(
    const std::optional<std::vector<std::string>>& imported, const db::MainDatabase& database) {
  auto list = blacklist_in_force(imported, database);
  if (!list) return std::unexpected(std::move(list.error()));
  auto entries = policy_lists::user_id_blacklist_entries(*list);
  if (!entries) return std::unexpected(blacklist_error(policy_lists::user_id_blacklist_message(entries.error())));
  return std::move(*entries);
}

// Rows of the users file each listed in line order, put into one list by line; rows of one line
// keep the order of their lists and, within a list, their own. The lists are merged as they
// come, and sorted first only when one is out of order.
std::vector<NotImportedUser> in_line_order(std::vector<NotImportedUser> first,
                                           std::span<std::vector<NotImportedUser>> rest) {
  const auto ordered = [](const std::vector<NotImportedUser>& rows) {
    return std::ranges::is_sorted(rows, {}, &NotImportedUser::line);
  };
  bool merge = ordered(first);
  std::size_t total = first.size();
  for (const std::vector<NotImportedUser>& rows : rest) {
    merge = merge && ordered(rows);
    total += rows.size();
  }
  std::vector<NotImportedUser> rows = std::move(first);
  for (std::vector<NotImportedUser>& more : rest) {
    if (more.empty()) continue;
    if (rows.empty()) {
      rows = std::move(more);
      continue;
    }
    rows.reserve(total);
    const auto middle = static_cast<std::ptrdiff_t>(rows.size());
    const bool after = rows.empty() || rows.back().line <= more.front().line;
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    if (merge && !after) std::ranges::inplace_merge(rows, rows.begin() + middle, {}, &NotImportedUser::line);
  }
  if (!merge) std::ranges::stable_sort(rows, {}, &NotImportedUser::line);
  return rows;
}

}  // namespace

UsersFileLines::UsersFileLines(std::string_view bytes) : bytes_(bytes) {
  starts_.reserve(facenap::count_line_feeds(bytes) + 1);
  starts_.push_back(0);
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

UsersFileLines UsersFileLines::of(const FaceNapSelection& selection) {
  const auto file = selection.used_files.find(std::string(facenap::kUsersFileName));
  if (file == selection.used_files.end()) {
    UsersFileLines none{std::string_view()};
    none.starts_.clear();
    return none;
  }
  return UsersFileLines(file->second);
}

std::optional<std::string> UsersFileLines::name_on_line(std::uint64_t line) const {
  if (line == 0 || line > starts_.size()) return std::nullopt;
  const std::size_t start = starts_[line - 1];
  const std::size_t end = line < starts_.size() ? starts_[line] - 1 : bytes_.size();
  std::string_view text = bytes_.substr(start, end - start);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::vector<std::string_view> fields = facenap::split_facenap_fields(text);
  if (fields.empty()) return std::nullopt;
  auto name = encoding::decode_cp932_text(fields.front());
  if (!name || name->empty()) return std::nullopt;
  return std::move(*name);
}

std::optional<std::string> users_line_name(const UsersFileLines& lines, std::uint64_t line) {
  return lines.name_on_line(line);
}

std::expected<UserScreening, FaceNapImportError> screen_imported_users(
    const FaceNapSelection& selection, const open_nap_settings::OpenNapSettings& effective,
    const std::optional<std::vector<std::string>>& imported_blacklist, const db::MainDatabase& database,
    std::span<const facenap_import::PresentAccountRow> registered) {
  UserScreening screening;
  if (!selection.users) return screening;
  const facenap::FaceNapUsersFile& users = *selection.users;

  auto fragments = blacklist_fragments(imported_blacklist, database);
  if (!fragments) return std::unexpected(std::move(fragments.error()));

  // The line table is built once, and only for a file with refused lines.
  std::optional<UsersFileLines> lines;
  for (const facenap::FaceNapUserIssue& issue : users.issues) {
    if (issue.kind == facenap::FaceNapUserIssueKind::UnusablePassword) continue;
    if (!lines) lines.emplace(UsersFileLines::of(selection));
    screening.not_imported.push_back(
        {issue.line, users_line_name(*lines, issue.line), std::string(facenap::user_issue_reason_id(issue.kind))});
  }

  const accounts::UserNameMode mode =
      effective.allow_two_byte_username ? accounts::UserNameMode::Extended : accounts::UserNameMode::Ascii;
  std::vector<NotImportedUser> refused_names;  // by the name rules, in line order
  std::vector<facenap::FaceNapUserRecord> kept;
  std::vector<std::size_t> kept_positions;
  std::vector<std::string> kept_keys;
  kept.reserve(users.users.size());
  kept_positions.reserve(users.users.size());
  kept_keys.reserve(users.users.size());
  for (std::size_t position = 0; position < users.users.size(); ++position) {
    const facenap::FaceNapUserRecord& user = users.users[position];
    const std::string_view name = users.name_of(user);
    if (accounts::validate_user_name(name, mode)) {
      kept.push_back(user);
      kept_positions.push_back(position);
      kept_keys.push_back(encoding::lowercase_chars(name));
      continue;
    }
    const bool valid_with_two_byte_names =
        mode == accounts::UserNameMode::Ascii &&
        accounts::validate_user_name(name, accounts::UserNameMode::Extended).has_value();
    refused_names.push_back(
        {user.line, std::string(name), std::string(valid_with_two_byte_names ? kTwoByteNameNotAllowed : "invalid-name")});
  }

  auto partitioned =
      facenap_import::partition_reserved_import_users(users, kept, kept_keys, effective, *fragments);
  if (!partitioned) return std::unexpected(std::move(partitioned.error()));
  const std::set<std::uint64_t> reserved(partitioned->reserved_name_lines.begin(),
                                         partitioned->reserved_name_lines.end());

  std::unordered_map<std::string_view, const facenap_import::PresentAccountRow*> stored;
  stored.reserve(registered.size());
  for (const facenap_import::PresentAccountRow& row : registered) stored.emplace(row.name_key, &row);

  std::vector<NotImportedUser> reserved_names;  // in line order
  screening.accepted.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const facenap::FaceNapUserRecord& user = kept[i];
    if (reserved.contains(user.line)) {
      reserved_names.push_back({user.line, std::string(users.name_of(user)), "reserved-name"});
      continue;
    }
    if (const auto met = stored.find(kept_keys[i]); met != stored.end()) {
      screening.met_accounts.insert_or_assign(
          std::move(kept_keys[i]),
          MetAccount{static_cast<std::uint8_t>(met->second->level), met->second->name, kept_positions[i]});
    }
    screening.accepted.push_back(kept_positions[i]);
  }

  std::array later_rows{std::move(refused_names), std::move(reserved_names)};
  screening.not_imported = in_line_order(std::move(screening.not_imported), later_rows);
  screening.leech_lines.insert(partitioned->cleared_leech_activity_lines.begin(),
                               partitioned->cleared_leech_activity_lines.end());
  return screening;
}

std::optional<std::string> layout_label(facenap::FaceNapLayout layout) {
  switch (layout) {
    case facenap::FaceNapLayout::FaceNap: return "facenap";
    case facenap::FaceNapLayout::SlavaNap: return "slavanap";
    case facenap::FaceNapLayout::None: break;
  }
  return std::nullopt;
}

UsersPreview build_users_preview(const facenap::FaceNapUsersFile& users, const UserScreening& screening) {
  UsersPreview preview;
  preview.layout = layout_label(users.layout);
  preview.imported = screening.accepted.size();
  for (const std::size_t position : screening.accepted) {
    const facenap::FaceNapUserRecord& user = users.users[position];
    if (!user.has_password()) preview.password_reissue.emplace_back(users.name_of(user));
    if (screening.leech_lines.contains(user.line)) ++preview.cleared_leech_activity;
  }
  // The met accounts are kept by name key: the order of the section.
  preview.overwritten.reserve(screening.met_accounts.size());
  for (const auto& [key, met] : screening.met_accounts) {
    const facenap::FaceNapUserRecord& user = users.users[met.record];
    preview.overwritten.push_back({met.name, std::string(users.name_of(user)), met.level, user.level});
  }
  preview.added = preview.imported - preview.overwritten.size();
  preview.not_imported = screening.not_imported;
  return preview;
}

}  // namespace korvane::facenap_review
