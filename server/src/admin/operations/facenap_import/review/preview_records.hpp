#pragma once
// The records of an import review as the admin console and the staged import request carry
// them: the import preview (one section per selected target; written as a generic JSON value, so
// the keys of every object come out in byte order and an absent section or optional key is left
// out), the confirmed preview that an apply is compared with (six lists written compactly in
// their declared order), and the staged passwords of a staged import (sealed password texts and
// hashes by users-file line, in ascending line order). Pure.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "admin/operations/request_documents/import_records.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::import_review {

struct SettingsPreview {
  std::vector<std::string> overwritten;  // the setting items the import changes
  std::uint64_t channels_to_create = 0;
  std::vector<std::string> warnings;
  friend bool operator==(const SettingsPreview&, const SettingsPreview&) = default;
};
const json::RecordSpec& record_spec(const SettingsPreview*);

// A stored account an imported user overwrites: its name and level as stored, and as imported.
struct UserOverwrite {
  std::string name;
  std::string new_name;
  std::uint8_t level = 0;
  std::uint8_t new_level = 0;
  friend bool operator==(const UserOverwrite&, const UserOverwrite&) = default;
};
const json::RecordSpec& record_spec(const UserOverwrite*);

// A users-file line the import does not take: its line, the name read from it (null when the
// line gives none) and the reason id.
struct NotImportedUser {
  std::uint64_t line = 0;
  std::optional<std::string> name;
  std::string reason;
  friend bool operator==(const NotImportedUser&, const NotImportedUser&) = default;
};
const json::RecordSpec& record_spec(const NotImportedUser*);

struct UsersPreview {
  std::optional<std::string> layout;  // "facenap" or "slavanap"; absent when no line fixed it
  std::uint64_t imported = 0;
  std::uint64_t added = 0;
  std::vector<UserOverwrite> overwritten;
  std::vector<NotImportedUser> not_imported;
  std::vector<std::string> password_reissue;
  std::uint64_t cleared_leech_activity = 0;
  friend bool operator==(const UsersPreview&, const UsersPreview&) = default;
};
const json::RecordSpec& record_spec(const UsersPreview*);

// The bans section (with the skipped lines) and the links section (without).
struct RecordsPreview {
  std::uint64_t imported = 0;
  std::uint64_t added = 0;
  std::vector<std::string> overwritten;
  std::optional<std::uint64_t> skipped;
  friend bool operator==(const RecordsPreview&, const RecordsPreview&) = default;
};
const json::RecordSpec& record_spec(const RecordsPreview*);

struct ChannelsPreview {
  std::optional<std::string> layout;
  std::uint64_t imported = 0;
  std::uint64_t added = 0;
  std::vector<std::string> overwritten;
  std::vector<std::string> unused_motd_files;
  friend bool operator==(const ChannelsPreview&, const ChannelsPreview&) = default;
};
const json::RecordSpec& record_spec(const ChannelsPreview*);

struct ImportPreview {
  std::vector<admin::ImportTarget> targets;
  bool restart_required = false;
  std::optional<SettingsPreview> settings;
  std::optional<UsersPreview> users;
  std::optional<RecordsPreview> bans;
  std::optional<ChannelsPreview> channels;
  std::optional<RecordsPreview> links;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};
const json::RecordSpec& record_spec(const ImportPreview*);

// The compact text of the preview, its keys in byte order at every level.
[[nodiscard]] std::expected<std::string, json::WriteError> write_import_preview(const ImportPreview& preview);

// A taken user as the confirmed preview lists it; written as the pair [name, level].
struct ConfirmedUser {
  std::string name;
  std::uint8_t level = 0;
  friend bool operator==(const ConfirmedUser&, const ConfirmedUser&) = default;
};

struct ConfirmedPreview {
  std::vector<std::string> settings;
  std::vector<ConfirmedUser> users;
  std::vector<std::uint64_t> not_imported_users;  // users-file lines
  std::vector<std::string> bans;
  std::vector<std::string> channels;
  std::vector<std::string> links;
  friend bool operator==(const ConfirmedPreview&, const ConfirmedPreview&) = default;
};
const json::RecordSpec& record_spec(const ConfirmedPreview*);

// One users-file line of a staged import: the password text the import keeps, as sealed text
// under the application key, and its hash.
struct StagedPassword {
  std::string stored;
  std::string hash;
  friend bool operator==(const StagedPassword&, const StagedPassword&) = default;
};
const json::RecordSpec& record_spec(const StagedPassword*);

struct StagedPasswords {
  std::map<std::uint64_t, StagedPassword> by_line;
  friend bool operator==(const StagedPasswords&, const StagedPasswords&) = default;
};
const json::RecordSpec& record_spec(const StagedPasswords*);

}  // namespace korvane::import_review

namespace korvane::json {

// [name, level]; reading wants exactly these two values.
template <>
struct Codec<import_review::ConfirmedUser> {
  static bool read(Source& source, import_review::ConfirmedUser& out);
  static void write(Writer& writer, const import_review::ConfirmedUser& value);
};

// An object keyed by the decimal line number, in ascending line order.
template <>
struct Codec<std::map<std::uint64_t, import_review::StagedPassword>> {
  static bool read(Source& source, std::map<std::uint64_t, import_review::StagedPassword>& out);
  static void write(Writer& writer, const std::map<std::uint64_t, import_review::StagedPassword>& value);
};

}  // namespace korvane::json
