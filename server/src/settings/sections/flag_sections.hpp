#pragma once
// The app_settings sections that each hold one switch in a JSON object (IPv6 listening,
// multi-login, the OpenNap TLS switch) and the upsert that writes small sections without a
// revision check. Each section is one FlagSection declaration read and written by the same two
// functions. All of it runs on the caller's connection, inside the caller's transaction.

#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string_view>

#include "base/json/record.hpp"
#include "base/json/record_reader.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::app_settings_sections {

struct FlagSection {
  std::string_view section;
  std::string_view key;
  bool fallback = false;           // the switch without a row, a key or a readable text
  std::string_view degraded_line;  // written when the stored text does not read
  // The section's declared record, read into the switch; without one, the key alone is read
  // with other keys skipped.
  bool (*read_record)(std::string_view text, bool& flag) = nullptr;
};

// A read_record: the text read as `Record`, whose member `Switch` is the section's switch.
template <json::DeclaredRecord Record, bool Record::*Switch>
bool read_declared_flag(std::string_view text, bool& flag) {
  auto record = json::read_stored<Record>(text);
  if (!record) return false;
  flag = (*record).*Switch;
  return true;
}

// INSERT at revision 1, or raise the stored revision by 1, with the text and the updater;
// answers SQLite's change count.
[[nodiscard]] std::expected<std::int64_t, db::SqliteError> upsert_app_settings_section(
    db::Connection& connection, std::string_view section, std::string_view json,
    std::string_view updater);

// The switch: the fallback without a row or a key; the stored boolean; the fallback after the
// degraded line when the text is not a JSON object whose key (given once) holds a boolean, or
// has more than white space after it (or, with a declared record, when the record does not read
// from it). Other keys are ignored. Database errors are returned.
[[nodiscard]] std::expected<bool, db::StoreError> read_flag_section(
    db::Connection& connection, const FlagSection& section,
    std::ostream& diagnostics = std::cerr);

// Sets the key in the stored object (a new object when there is none or the text is not an
// object), keeps its other keys, and upserts the compact text.
[[nodiscard]] std::expected<std::int64_t, db::StoreError> store_flag_section(
    db::Connection& connection, const FlagSection& section, bool flag,
    std::string_view updater);

}  // namespace korvane::app_settings_sections
