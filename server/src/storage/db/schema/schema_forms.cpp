#include "storage/db/schema/schema_forms.hpp"

namespace korvane::db::schema::forms {
namespace {

// user_link_sync after step 63: last_ip renamed to last_ipv4 (SQLite rewrites the name inside its
// CHECK too) and last_ipv6 added.
constexpr std::string_view kUserLinkSyncV63 =
    R"sql(CREATE TABLE user_link_sync (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, password_ciphertext BLOB, downloads INTEGER NOT NULL DEFAULT 0 CHECK(downloads >= 0), uploads INTEGER NOT NULL DEFAULT 0 CHECK(uploads >= 0), last_ipv4 INTEGER NOT NULL DEFAULT 0 CHECK(last_ipv4 >= 0), last_seen INTEGER NOT NULL DEFAULT 0 CHECK(last_seen >= 0), state_bits INTEGER NOT NULL DEFAULT 0 CHECK(state_bits >= 0), created INTEGER NOT NULL CHECK(created >= 0), created_by TEXT NOT NULL, last_set_by TEXT NOT NULL, credential_encoding TEXT NOT NULL DEFAULT 'raw' CHECK (credential_encoding IN ('raw','slavanap_encoded')), last_ipv6 TEXT))sql";

// admin_access_policy after step 62: the rebuilt table renamed back, its name now in quotes.
constexpr std::string_view kAdminAccessPolicyV62 =
    R"sql(CREATE TABLE "admin_access_policy" (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), exposure TEXT NOT NULL CHECK(exposure IN ('loopback','lan','external')), password_configured INTEGER NOT NULL CHECK(password_configured IN (0,1))))sql";

constexpr std::string_view kLinkedServersConstraints = ", PRIMARY KEY(hostname, port))";
constexpr std::string_view kClosingParenthesis = ")";
constexpr std::string_view kMetricBucketsConstraints = ",\n  CHECK(bucket_start_utc";

}  // namespace

std::string with_added_columns(std::string_view create, std::string_view constraints,
                               std::initializer_list<std::string_view> definitions) {
  const std::size_t at = create.rfind(constraints);
  std::string form(create.substr(0, at));
  for (std::string_view definition : definitions) form.append(", ").append(definition);
  form.append(create.substr(at));
  return form;
}

const std::string& user_link_sync_v16() {
  static const std::string form(sql::v16_s1.text);
  return form;
}
const std::string& user_link_sync_v30() {
  static const std::string form =
      with_added_columns(user_link_sync_v16(), kClosingParenthesis, {added_column(sql::v30_s1)});
  return form;
}
const std::string& user_link_sync_v63() {
  static const std::string form(kUserLinkSyncV63);
  return form;
}

const std::string& linked_servers_v18() {
  static const std::string form = with_added_columns(
      sql::v14_s1.text, kLinkedServersConstraints,
      {added_column(sql::v18_s1), added_column(sql::v18_s2), added_column(sql::v18_s3),
       added_column(sql::v18_s4), added_column(sql::v18_s5)});
  return form;
}
const std::string& linked_servers_v29() {
  static const std::string form(sql::v29_s2.text);
  return form;
}
const std::string& linked_servers_v54() {
  static const std::string form =
      with_added_columns(linked_servers_v29(), kLinkedServersConstraints,
                         {added_column(sql::v54_s1), added_column(sql::v54_s2)});
  return form;
}
const std::string& linked_servers_v55() {
  static const std::string form = with_added_columns(
      linked_servers_v54(), kLinkedServersConstraints, {added_column(sql::v55_s1)});
  return form;
}
const std::string& linked_servers_v59() {
  static const std::string form = with_added_columns(
      linked_servers_v55(), kLinkedServersConstraints, {added_column(sql::v59_s1)});
  return form;
}

const std::string& server_link_settings_v18() {
  static const std::string form(sql::v18_s6.text);
  return form;
}
const std::string& server_link_settings_v29() {
  static const std::string form(sql::v29_s9.text);
  return form;
}
const std::string& server_link_settings_v31() {
  static const std::string form = with_added_columns(
      server_link_settings_v29(), kClosingParenthesis, {added_column(sql::v31_s1)});
  return form;
}
const std::string& server_link_settings_v39() {
  static const std::string form = with_added_columns(
      server_link_settings_v31(), kClosingParenthesis, {added_column(sql::v39_s1)});
  return form;
}
const std::string& server_link_settings_v40() {
  static const std::string form = with_added_columns(
      server_link_settings_v39(), kClosingParenthesis, {added_column(sql::v40_s1)});
  return form;
}
const std::string& server_link_settings_v53() {
  static const std::string form = with_added_columns(
      server_link_settings_v40(), kClosingParenthesis, {added_column(sql::v53_s1)});
  return form;
}

const std::string& metric_buckets_v10() {
  static const std::string form(sql::v10_s1.text);
  return form;
}
const std::string& metric_buckets_v64() {
  static const std::string form = [] {
    std::string text = metric_buckets_v10();
    for (const auto& column : kMetricIndicatorColumns) {
      text = with_added_columns(text, kMetricBucketsConstraints, {added_column(column)});
    }
    return text;
  }();
  return form;
}

const std::string& admin_access_policy_v62() {
  static const std::string form(kAdminAccessPolicyV62);
  return form;
}

}  // namespace korvane::db::schema::forms
