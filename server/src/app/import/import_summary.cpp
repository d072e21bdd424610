#include "app/import/import_summary.hpp"

#include "base/json/writer.hpp"

namespace korvane::facenap_import {
namespace {

template <class Number>
void numbers(json::Writer& writer, std::string_view key, const std::vector<Number>& values) {
  writer.key(key);
  writer.begin_array();
  for (const Number value : values) writer.unsigned_int(value);
  writer.end_array();
}

}  // namespace

std::vector<std::uint64_t> skipped_user_lines(const facenap::FaceNapUsersFile& users) {
  std::vector<std::uint64_t> lines;
  for (const facenap::FaceNapUserIssue& issue : users.issues) {
    if (issue.kind != facenap::FaceNapUserIssueKind::UnusablePassword) lines.push_back(issue.line);
  }
  return lines;
}

std::string import_summary_json(const FaceNapSource& source, const FaceNapImportPlan& plan,
                                const ImportSummaryCounts& counts) {
  const facenap::LogKeys& log = source.settings.log;
  json::Writer writer;
  // The members in byte order of their keys.
  writer.begin_object();
  json::write_text(writer, "backupFile", counts.backup_file);
  json::write_optional_text(writer, "bansSha256", source.bans_sha256);
  numbers(writer, "clearedLeechActivityLines", plan.cleared_leech_activity_lines);
  json::write_text(writer, "configSha256", source.config_sha256);
  json::write_texts(writer, "deferredConfigKeys", {});
  numbers(writer, "discardedUserModeStateBits", log.discarded_user_mode_state_bits);
  json::write_texts(writer, "discardedUserModeTokens", log.discarded_user_mode_tokens);
  numbers(writer, "duplicateBanLines", source.bans.duplicate_lines);
  json::write_bool(writer, "enabledTwoByteUsernames", plan.assembly.settings.allow_two_byte_username);
  numbers(writer, "expiredBanLines", source.bans.expired_lines);
  json::write_number(writer, "importedBans", counts.imported_bans);
  json::write_number(writer, "importedConfigKeys", plan.summary.imported_keys);
  json::write_number(writer, "importedLinkedServers", source.linked_servers.size());
  json::write_number(writer, "importedUsers", counts.imported_users);
  json::write_optional_text(writer, "motdSha256", source.motd_sha256);
  numbers(writer, "rejectedNameLines", source.rejected_name_lines);
  numbers(writer, "reservedNameLines", plan.reserved_name_lines);
  json::write_text(writer, "serversSha256", source.servers_sha256);
  numbers(writer, "skippedLines", skipped_user_lines(source.users_file));
  numbers(writer, "unusablePasswordLines", counts.unusable_password_lines);
  writer.key("usersLayout");
  switch (source.layout) {
    case facenap::FaceNapLayout::FaceNap: writer.string("facenap"); break;
    case facenap::FaceNapLayout::SlavaNap: writer.string("slavanap"); break;
    case facenap::FaceNapLayout::None: writer.null(); break;
  }
  json::write_text(writer, "usersSha256", source.users_sha256);
  writer.end_object();
  // Every text is a fingerprint, a generated file name or one of the fixed words above.
  return writer.finish().value_or("{}");
}

}  // namespace korvane::facenap_import
