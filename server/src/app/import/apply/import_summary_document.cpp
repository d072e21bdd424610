#include "app/import/apply/import_summary_document.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json/writer.hpp"

namespace korvane::import_apply {
namespace {

using facenap_review::AdminImportError;
using facenap_review::AdminImportErrorKind;

void summary_lines(json::Writer& writer, std::string_view key, const std::vector<std::uint64_t>& lines) {
  writer.key(key);
  writer.begin_array();
  for (const std::uint64_t line : lines) writer.unsigned_int(line);
  writer.end_array();
}

void summary_texts(json::Writer& writer, std::string_view key, const std::vector<std::string>& texts) {
  writer.key(key);
  writer.begin_array();
  for (const auto& text : texts) writer.string(text);
  writer.end_array();
}

void summary_count(json::Writer& writer, std::string_view key, std::uint64_t count) {
  writer.key(key);
  writer.unsigned_int(count);
}

void summary_layout(json::Writer& writer, const std::optional<std::string>& layout) {
  writer.key("layout");
  if (layout) {
    writer.string(*layout);
  } else {
    writer.null();
  }
}

// The taken users that have no usable password, in file order.
std::vector<std::uint64_t> password_reissue_lines(const facenap::FaceNapUsersFile& file,
                                                  const facenap_review::UserScreening& screening) {
  std::vector<std::uint64_t> lines;
  for (const std::size_t position : screening.accepted) {
    if (position >= file.users.size()) continue;
    const auto& user = file.users[position];
    if (!file.password_of(user)) lines.push_back(user.line);
  }
  return lines;
}

void write_users(json::Writer& writer, const import_review::UsersPreview& users, const facenap::FaceNapUsersFile& file,
                 const facenap_review::UserScreening& screening) {
  writer.key("users");
  writer.begin_object();
  summary_count(writer, "added", users.added);
  summary_count(writer, "clearedLeechActivity", users.cleared_leech_activity);
  summary_count(writer, "imported", users.imported);
  summary_layout(writer, users.layout);
  std::vector<std::uint64_t> not_imported;
  not_imported.reserve(users.not_imported.size());
  for (const auto& row : users.not_imported) not_imported.push_back(row.line);
  summary_lines(writer, "notImportedLines", not_imported);
  summary_count(writer, "overwritten", users.overwritten.size());
  summary_lines(writer, "passwordReissueLines", password_reissue_lines(file, screening));
  writer.end_object();
}

void write_bans(json::Writer& writer, const import_review::RecordsPreview& bans, const facenap::FaceNapBansFile& file) {
  writer.key("bans");
  writer.begin_object();
  summary_count(writer, "added", bans.added);
  summary_lines(writer, "duplicateLines", file.duplicate_lines);
  summary_lines(writer, "expiredLines", file.expired_lines);
  summary_count(writer, "imported", bans.imported);
  summary_count(writer, "overwritten", bans.overwritten.size());
  writer.end_object();
}

}  // namespace

std::expected<std::string, AdminImportError> build_import_summary(const import_preparation::PreparedImport& prepared,
                                                                  std::string_view backup_file) {
  const auto& preview = prepared.preview;
  const auto& selection = prepared.selection;
  const bool with_users = preview.users && prepared.users;
  if (with_users && !selection.users) return std::unexpected(AdminImportError::of(AdminImportErrorKind::Changed));

  json::Writer writer;
  writer.begin_object();
  writer.key("backupFile");
  writer.string(backup_file);
  if (preview.bans && selection.bans) write_bans(writer, *preview.bans, *selection.bans);
  if (preview.channels) {
    writer.key("channels");
    writer.begin_object();
    summary_count(writer, "added", preview.channels->added);
    summary_count(writer, "imported", preview.channels->imported);
    summary_layout(writer, preview.channels->layout);
    summary_count(writer, "overwritten", preview.channels->overwritten.size());
    writer.end_object();
  }
  writer.key("fileSha256");
  writer.begin_object();
  for (const auto& [name, digest] : selection.file_digests) {
    writer.key(name);
    writer.string(digest);
  }
  writer.end_object();
  if (preview.links) {
    writer.key("links");
    writer.begin_object();
    summary_count(writer, "added", preview.links->added);
    summary_count(writer, "imported", preview.links->imported);
    summary_count(writer, "overwritten", preview.links->overwritten.size());
    writer.end_object();
  }
  if (preview.settings) {
    writer.key("settings");
    writer.begin_object();
    summary_count(writer, "channelsToCreate", preview.settings->channels_to_create);
    summary_texts(writer, "overwritten", preview.settings->overwritten);
    summary_texts(writer, "warnings", preview.settings->warnings);
    writer.end_object();
  }
  writer.key("targets");
  writer.begin_array();
  const auto names = admin::variant_names(admin::ImportTarget{});
  for (const auto target : selection.targets) writer.string(names[static_cast<std::size_t>(target)]);
  writer.end_array();
  if (with_users) write_users(writer, *preview.users, *selection.users, *prepared.users);
  writer.end_object();
  auto written = writer.finish();
  // Plain counts, lines and texts always write.
  if (!written) return std::unexpected(AdminImportError::of(AdminImportErrorKind::RequestFormat));
  return std::move(*written);
}

}  // namespace korvane::import_apply
