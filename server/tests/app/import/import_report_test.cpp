#include "app/import/import_report.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace korvane::facenap_import {
namespace {

using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;

TEST(ImportReport, ConfigurationReportKeepsItsLineOrder) {
  ConfigImportSummary summary;
  summary.imported_keys = 12;
  summary.listen_endpoints = 2;
  summary.max_hot_list_unlimited = true;
  summary.points_kept_target_values = {{"Share", "SearchDomShare"}, {"Share", "SearchSearchBlockShare"}};
  summary.user_mode_discarded_tokens = {"ADMIN", "ELITE"};
  summary.user_mode_discarded_state_bits = {0, 3};
  summary.meta_ports = 1;
  summary.default_ban_timeout_secs = 604800;
  std::ostringstream out;
  write_config_import_report(out, "korvane-defaults", summary);
  EXPECT_EQ(out.str(),
            "config_base=korvane-defaults\n"
            "config_imported_keys=12\n"
            "config_deferred_keys=\n"
            "config_listen_endpoints=2\n"
            "config_dropped_port_words=0\n"
            "config_max_hot_list_unlimited=true\n"
            "config_client_block_rules=0\n"
            "config_force_enter_rules=0\n"
            "config_registered_channels_to_create=0\n"
            "config_user_id_blacklist_fragments=0\n"
            "config_password_denylist_entries=0\n"
            "config_filename_block_pieces=0\n"
            "config_filename_block_rules=0\n"
            "config_filename_block_merged_rules=0\n"
            "config_points_kept_target_values=[Share] SearchDomShare,[Share] SearchSearchBlockShare\n"
            "config_hidden_notice_modes=0\n"
            "config_user_mode_discarded_tokens=ADMIN,ELITE\n"
            "config_user_mode_discarded_state_bits=0,3\n"
            "config_redirect_enabled=false\n"
            "config_meta_ports=1\n"
            "config_redirect_list_entries=0\n"
            "config_redirect_list_unmatched=0\n"
            "config_linked_servers=0\n"
            "config_linked_server_redirect_targets=0\n"
            "config_linked_server_auto_reconnect=0\n"
            "config_default_ban_timeout_secs=604800\n");

  summary.warnings = {"max-channels-total-at-most-registered-channels"};
  std::ostringstream warned;
  write_config_import_report(warned, "import-target", summary);
  EXPECT_TRUE(warned.str().ends_with(
      "config_default_ban_timeout_secs=604800\nconfig_warning=max-channels-total-at-most-registered-channels\n"));
}

TEST(ImportReport, ApplyReportWritesItsSixLines) {
  std::ostringstream out;
  write_import_applied_report(out, {{}, "/root/backups/pre-import.sqlite", 3, 1, true});
  EXPECT_EQ(out.str(),
            "applied=true\nimported_users=3\nimported_bans=1\nunusable_password_lines=[]\n"
            "backup_file=/root/backups/pre-import.sqlite\nenabled_two_byte_usernames=true\n");
  EXPECT_EQ(line_list({2, 9}), "[2, 9]");
}

FaceNapImportError config_refusal(facenap::ConfigValueRefusal refusal) {
  return FaceNapImportError::config(std::move(refusal));
}

TEST(ImportReport, ErrorDocumentsWriteTheirKeysInByteOrder) {
  facenap::ConfigValueRefusal without_line{"Server", "ReportHost", std::nullopt, "the key is missing"};
  without_line.reason = "missing";
  facenap::ConfigValueRefusal differs{"Other2", "KankinEnabled", 7, "differs from [Other] KankinEnabled"};
  differs.reason = "differs-from";
  differs.related.emplace("Other", "KankinEnabled");
  facenap::FaceNapBanLineError expiry{facenap::FaceNapBanLineErrorKind::NotANumber, 4, 0,
                                      facenap::BanNumberField::ExpiresAt};
  const facenap::FaceNapConfigError duplicate_key{facenap::FaceNapConfigErrorKind::DuplicateKey, 9, "Server", "Ports", 3};
  const facenap::ServersFileError no_field{std::nullopt, std::nullopt, facenap::ServersFileFault::MissingVersionHeader};
  struct Case {
    const char* name;
    FaceNapImportError error;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"overlapping folders", FaceNapImportError::of(Kind::OverlappingFolders),
       R"({"causes":[],"error":"overlapping-folders","message":"the FaceNap folder and the data root overlap",)"
       R"("stage":"import-facenap"})"},
      {"a users file of mixed layouts", FaceNapImportError::users({facenap::FaceNapUsersErrorKind::MixedLayout, 12, 7, 2, 9}),
       R"({"causes":[],"error":"users-mixed-layout","expected":9,"firstLine":2,"found":7,"line":12,)"
       R"("message":"FaceNap users line 12 has 7 fields but line 2 has 9","stage":"import-facenap"})"},
      {"a config value without a line", config_refusal(without_line),
       R"({"causes":[],"error":"config","key":"ReportHost","line":null,)"
       R"("message":"FaceNap config [Server] ReportHost: the key is missing","reason":"missing","section":"Server",)"
       R"("stage":"import-facenap"})"},
      {"a config value naming another key", config_refusal(differs),
       R"({"causes":[],"error":"config","key":"KankinEnabled","line":7,)"
       R"("message":"FaceNap config [Other2] KankinEnabled (line 7) differs from [Other] KankinEnabled",)"
       R"("reason":"differs-from","relatedKey":"KankinEnabled","relatedSection":"Other","section":"Other2",)"
       R"("stage":"import-facenap"})"},
      {"a duplicate config key", FaceNapImportError::config_unreadable(duplicate_key),
       R"({"causes":[")" + facenap::config_error_text(duplicate_key) +
           R"("],"error":"config-duplicate-key","firstLine":3,"key":"Ports","line":9,)"
           R"("message":"FaceNap config cannot be read","section":"Server","stage":"import-facenap"})"},
      {"a servers problem of no field", FaceNapImportError::servers(no_field),
       R"({"causes":[],"error":"servers","field":null,"line":null,"message":")" +
           facenap::facenap_servers_error_text(no_field) +
           R"(","reason":"missing-version-2-header","stage":"import-facenap"})"},
      {"a bans expiry that is no number", FaceNapImportError::bans(expiry),
       R"({"causes":[],"error":"bans","field":"expires-at","line":4,"message":"FaceNap bans line 4 )" +
           facenap::display_facenap_ban_line_error(expiry) + R"(","reason":"invalid-number","stage":"import-facenap"})"},
      {"a swap that could not be undone", FaceNapImportError::swap_unrecoverable("rename failed", "b.sqlite", {}, {}),
       R"({"backupFile":"b.sqlite","causes":[],"error":"swap-unrecoverable","failure":"rename failed",)"
       R"("message":"replacing main.sqlite failed and could not be undone: rename failed; the pre-import backup is )"
       R"(b.sqlite","stage":"import-facenap"})"},
      {"a served target", FaceNapImportError::target_not_empty(3),
       R"({"causes":[],"error":"target-not-empty","message":"the import target already has 3 user rows",)"
       R"("stage":"import-facenap","users":3})"},
      {"a failed store read", FaceNapImportError::of(Kind::Points, "points are not initialized"),
       R"({"causes":["points are not initialized"],"error":"points","message":"import target points failed",)"
       R"("stage":"import-facenap"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_error_document(c.error), c.document);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
