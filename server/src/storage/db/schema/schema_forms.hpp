#pragma once
// The stored CREATE TABLE texts of the tables that later steps changed, one per schema level at
// which the text changes. SQLite stores an ADD COLUMN by inserting ", definition" after the last
// column definition, so most forms are built here from the step statements; the forms that a
// rename produced are kept as they stand. Used by the schema verifications.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "storage/db/schema/migration_statements.hpp"

namespace korvane::db::schema::forms {

// The column definition that an "ALTER TABLE t ADD COLUMN <definition>" statement adds.
constexpr std::string_view added_column(sql::StepStatement alter) {
  constexpr std::string_view marker = " ADD COLUMN ";
  return alter.text.substr(alter.text.find(marker) + marker.size());
}

// The name of the column that such a statement adds.
constexpr std::string_view added_column_name(sql::StepStatement alter) {
  const std::string_view definition = added_column(alter);
  return definition.substr(0, definition.find(' '));
}

// `create` with ", definition" inserted for each added column before `constraints`, the text at
// which the table constraints (or the closing parenthesis) begin, searched from the end.
std::string with_added_columns(std::string_view create, std::string_view constraints,
                               std::initializer_list<std::string_view> definitions);

const std::string& user_link_sync_v16();
const std::string& user_link_sync_v30();
const std::string& user_link_sync_v63();

const std::string& linked_servers_v18();
const std::string& linked_servers_v29();
const std::string& linked_servers_v54();
const std::string& linked_servers_v55();
const std::string& linked_servers_v59();

const std::string& server_link_settings_v18();
const std::string& server_link_settings_v29();
const std::string& server_link_settings_v31();
const std::string& server_link_settings_v39();
const std::string& server_link_settings_v40();
const std::string& server_link_settings_v53();

const std::string& metric_buckets_v10();
const std::string& metric_buckets_v64();

const std::string& admin_access_policy_v62();

// The eleven indicator columns that step 64 adds to metric_buckets, in their order.
inline constexpr std::array<sql::StepStatement, 11> kMetricIndicatorColumns{
    sql::v64_s1, sql::v64_s2, sql::v64_s3, sql::v64_s4,  sql::v64_s5, sql::v64_s6,
    sql::v64_s7, sql::v64_s8, sql::v64_s9, sql::v64_s10, sql::v64_s11,
};

}  // namespace korvane::db::schema::forms
