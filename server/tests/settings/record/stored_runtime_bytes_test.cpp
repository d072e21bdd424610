// The stored runtime document byte for byte: fixed texts of the default document, the default
// record and a record with every stored value away from its default, each written by the
// encoder exactly as kept, and each read back and written again without a byte changing.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "storage/bans/ban_target_address.hpp"
#include "settings_sections_fixture.hpp"
#include "stored_runtime_fixtures.hpp"

namespace korvane::open_nap_settings {
namespace {

using testing::base_record;
using testing::kAcceptedHash;

// A record whose stored values all differ from the defaults and still load without a fallback:
// escapes and non-ASCII text, present optionals, non-empty lists and tuning records.
OpenNapSettings representative_record() {
  OpenNapSettings r = base_record();
  r.endpoints = {{bans::parse_ip_address("192.0.2.1").value(), 8899},
                 {bans::parse_ip_address("2001:db8::7").value(), 7777}};
  r.max_sessions = 2500;
  r.login_timeout = {45, 250000000};
  r.max_connections_per_ip = 7;
  r.max_new_logins_per_minute = 120;
  r.reconnect_cooldown_enabled = false;
  r.allow_unregistered = true;
  r.unregistered_level = 0;
  r.common_password = kAcceptedHash;
  r.retained_common_password_hash = kAcceptedHash;
  r.password_minimum_length_enabled = false;
  r.password_minimum_length = 9;
  r.allow_register = true;
  r.allow_two_byte_username = true;
  r.user_id_blacklist_enabled = false;
  r.remote_admin_ok = true;
  r.remote_admin_password_hash = kAcceptedHash;
  r.login_notice_enabled = true;
  r.login_message_sender = "Greeter";
  r.login_notice_body = "Welcome \"back\"\n\t\\ caf\xC3\xA9 \xE3\x81\x82";
  r.consent = {true, "House rules\nbe kind", "I agree", false, true, false, 3, 12, 30};
  r.console_username = "Operator";
  r.console_speed = 4;
  r.protocol_language_name = "en-GB";
  r.display_name = "Nap_Example";
  r.motd = "line one\r\nline two \xE2\x80\x94 %USER%";
  r.show_operators = true;
  r.old_op_say = true;
  r.prevent_shouting = false;
  r.max_ignore_list_entries = 40;
  r.max_hotlist_entries = 256;
  r.private_message_byte_limit = 4000;
  r.enable_msgserv = false;
  r.invite_alias = "summon";
  r.client_block_rules = {{true, "BadClient", ClientBlockMatchMode::prefix, "go away", "old"},
                          {false, "x/y", ClientBlockMatchMode::contains, "", ""}};
  r.role_display_names = {"Guest", "Member", "Mod", "Boss", "Star", "Root"};
  r.search_default_results = 500;
  r.search_owner_result_cap = std::nullopt;
  r.remote_search_enabled = false;
  r.remote_search_max_results = 250;
  r.combined_query_rate_limit = std::nullopt;
  r.browse_max_results = 300;
  r.remote_browse_max_results = 200;
  r.listall_for_users = true;
  r.drop_search_results = false;
  r.drop_search_requests = false;
  r.drop_browse_results = false;
  r.drop_browse_requests = false;
  r.share_per_user_cap = 5000;
  r.share_server_total_cap = 18446744073709551615ull;
  r.share_search_paused = true;
  r.min_share_ban_files = 1;
  r.min_share_ban_bytes = 1048576;
  r.min_share_leech_files = 10;
  r.min_share_leech_bytes = 0;
  r.min_share_grace_secs = 600;
  r.min_share_ban_combination = MinShareCombination::both;
  r.min_share_leech_combination = MinShareCombination::both;
  r.block_allow_share = true;
  r.block_allow_share_admins = true;
  r.filename_blocklist_enabled = false;
  r.leech_history_persistence = true;
  r.transfer_request_limit_enabled = true;
  r.transfer_request_window_minutes = 5;
  r.transfer_request_count = 30;
  r.transfer_request_block_duration = 2;
  r.transfer_request_block_unit = TransferRequestBlockUnit::days;
  r.transfer_request_block_method = TransferRequestBlockMethod::ban;
  r.transfer_request_ban_minutes = 90;
  r.block_transfer_port = true;
  r.blocked_transfer_ports = {6699, 0, 65535};
  r.enable_trap_port = true;
  r.trap_ports = {8875};
  r.channel_rtf_enabled = true;
  r.prepend_channel_hash = false;
  r.keyword_file_autojoin_enabled = false;
  r.keyword_file_autojoin_prefix = "kw_";
  r.force_enter = {true, false, true, true,
                   {{"#lobby", {ForceEnterLevel::leech, ForceEnterLevel::user}},
                    {"#help", {ForceEnterLevel::elite}}},
                   25};
  r.chat_flood_enabled = false;
  r.chat_flood_window_seconds = 30;
  r.chat_flood_same_message_count = 4;
  r.chat_flood_total_message_count = 40;
  r.chat_flood_mute_minutes = 15;
  r.chat_timestamp = false;
  r.channel_log_enabled = false;
  r.channel_log_retention_days = 14;
  r.retention_days = 365;
  r.local2global_moderator_only = true;
  r.local2global_external_address = json::Ipv4Address{{203, 0, 113, 9}};
  r.announcement_enabled = true;
  r.announcement_interval_days = 2;
  r.announcement_max_deliveries = 3;
  r.announcement_sender = "Herald";
  r.announcement_body = "Maintenance tonight";
  r.announcement_revision = 17;
  r.default_ban_timeout_secs = 86400;
  r.extended_report_enabled = true;
  r.extended_report_port = 1300;
  r.extended_report_hide_small_or_hub = false;
  r.extended_report_true_stats = true;
  r.update_check_enabled = false;
  r.update_check_endpoint = "https://updates.example/check";
  r.startup_browser_enabled = true;
  r.upnp_enabled = true;
  r.stats_push_secs = 120;
  r.tcp_keepalive = {90, 15};
  r.server_liveness_probe_reply_timeout_ms = 2500;
  r.ncp_hash_proof = {120, 20};
  r.ncp_compression_min_bytes = 1024;
  r.client_payload_limits = {4096, 32768};
  return r;
}

std::string runtime_text_of(const OpenNapSettings& record) {
  return encode_open_nap_settings_sections(record).value().runtime;
}

// The representative text with the two keys only an older writer put there, each at its place.
std::string with_read_only_keys() {
  std::string text(testing::kRepresentativeRecordDocument);
  const auto insert_after = [&text](std::string_view member, std::string_view inserted) {
    text.insert(text.find(member) + member.size(), inserted);
  };
  insert_after(R"("maxNewLoginsPerMinute":120,)", R"("maxNewLoginsPerSecond":3,)");
  insert_after(R"("oldOpSay":true,)", R"("forceInviteCommand":"fetch",)");
  return text;
}

// Read as a document and written again: the same bytes.
TEST(StoredRuntimeBytes, EveryKeptTextReadsAndWritesBackUnchanged) {
  const std::string read_only_keys = with_read_only_keys();
  for (std::string_view text : {testing::kDefaultDocument, testing::kBaseRecordDocument,
                                testing::kRepresentativeRecordDocument,
                                std::string_view(read_only_keys)}) {
    const auto document = parse_runtime_document(text);
    ASSERT_TRUE(document.has_value()) << document.error().text() << "\n" << text;
    EXPECT_EQ(serialize_runtime_document(*document).value(), text);
  }
}

TEST(StoredRuntimeBytes, TheDefaultDocumentIsWrittenAsKept) {
  EXPECT_EQ(serialize_runtime_document(RuntimeDocument{}).value(), testing::kDefaultDocument);
}

// The encoder writes each record as kept; the kept text loads without a fallback into the same
// record, and that record is written back to the same bytes.
TEST(StoredRuntimeBytes, RecordsAreWrittenAsKeptAndLoadBackToTheSameBytes) {
  const struct {
    const char* name;
    OpenNapSettings record;
    std::string_view text;
  } cases[] = {
      {"default", base_record(), testing::kBaseRecordDocument},
      {"representative", representative_record(), testing::kRepresentativeRecordDocument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_text_of(c.record), c.text) << c.name;
    testing::Sections sections = testing::sections_of(c.record);
    sections.runtime.json = std::string(c.text);
    std::ostringstream diagnostics;
    const auto loaded = sections.decode(diagnostics);
    ASSERT_TRUE(loaded.has_value()) << c.name;
    EXPECT_EQ(diagnostics.str(), "") << c.name;
    EXPECT_EQ(loaded->settings, c.record) << c.name;
    EXPECT_EQ(runtime_text_of(loaded->settings), c.text) << c.name;
  }
}

// The two keys the encoder no longer writes are read with their effect and then left out.
TEST(StoredRuntimeBytes, KeysOnlyReadAreDroppedWhenTheRecordIsWrittenAgain) {
  testing::Sections sections = testing::sections_of(representative_record());
  sections.runtime.json = with_read_only_keys();
  std::ostringstream diagnostics;
  const auto loaded = sections.decode(diagnostics);
  ASSERT_TRUE(loaded.has_value());
  OpenNapSettings expected = representative_record();
  expected.max_new_logins_per_minute = 180;
  EXPECT_EQ(loaded->settings, expected);
  std::string rewritten(testing::kRepresentativeRecordDocument);
  rewritten.replace(rewritten.find("\"maxNewLoginsPerMinute\":120"), 27,
                    "\"maxNewLoginsPerMinute\":180");
  EXPECT_EQ(runtime_text_of(loaded->settings), rewritten);
}

}  // namespace
}  // namespace korvane::open_nap_settings
