#pragma once
// What the import-facenap command prints about an import: the configuration report (one
// "key=value" line per count, in a fixed order, then one line per warning), the apply report,
// and the error document of a failed run (one JSON object with its keys in byte order: the
// error id and its details, the stage, the message and the texts of its causes). The writers
// only format. Pure.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/config_keys/config_value_error.hpp"
#include "app/import/facenap/import_error.hpp"

namespace korvane::facenap_import {

struct ConfigImportSummary {
  std::uint64_t imported_keys = 0;
  std::uint64_t listen_endpoints = 0;
  std::uint64_t dropped_port_words = 0;
  bool max_hot_list_unlimited = false;
  std::uint64_t client_block_rules = 0;
  std::uint64_t force_enter_rules = 0;
  std::uint64_t registered_channels_to_create = 0;
  std::uint64_t user_id_blacklist_fragments = 0;
  std::uint64_t password_denylist_entries = 0;
  std::uint64_t filename_block_pieces = 0;
  std::uint64_t filename_block_rules = 0;
  std::uint64_t filename_block_merged_rules = 0;
  std::vector<facenap::IniKeyRef> points_kept_target_values;
  std::uint64_t hidden_notice_modes = 0;
  std::vector<std::string> user_mode_discarded_tokens;
  std::vector<std::uint32_t> user_mode_discarded_state_bits;
  bool redirect_enabled = false;
  std::uint64_t meta_ports = 0;
  std::uint64_t redirect_list_entries = 0;
  std::uint64_t redirect_list_unmatched = 0;
  std::uint64_t linked_servers = 0;
  std::uint64_t linked_server_redirect_targets = 0;
  std::uint64_t linked_server_auto_reconnect = 0;
  std::uint64_t default_ban_timeout_secs = 0;
  std::vector<std::string> warnings;
  friend bool operator==(const ConfigImportSummary&, const ConfigImportSummary&) = default;
};

// The base is "korvane-defaults" for a dry run without a data root, "import-target" with one.
void write_config_import_report(std::ostream& out, std::string_view base, const ConfigImportSummary& summary);

struct ImportApplyOutcome {
  std::vector<std::uint64_t> unusable_password_lines;
  std::string backup_file;
  std::uint64_t imported_users = 0;
  std::uint64_t imported_bans = 0;
  bool two_byte_user_names_enabled = false;
};

void write_import_applied_report(std::ostream& out, const ImportApplyOutcome& outcome);

// "[1, 4, 9]", "[]".
std::string line_list(const std::vector<std::uint64_t>& lines);

// The compact JSON text of the error's document.
std::string report_error_document(const facenap::FaceNapImportError& error);

}  // namespace korvane::facenap_import
